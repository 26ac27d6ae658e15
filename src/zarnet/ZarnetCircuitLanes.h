#pragma once
// The circuits for one oversampled step, written once and templated on the
// lane type V: a double for the plain one-side form, a bundle of vector
// registers for the wide forms. Every lane performs the same IEEE operations
// in the same order whatever V is, so every form gives the same bits.
//
// V needs +, -, *, / (with doubles broadcast), construction from a double,
// and the lane functions squareRoot, loadLanes and storeLanes found for it.
// S is where one copy of the memory starts: slot k of that copy lies
// k * SLOT_STRIDE doubles further on.

#include "zarnet/ZarnetCircuits.h"

namespace zarnet
{

/** Names of the 22 gliding values (indices into cv and tv). The circuits
    read the first 17 (up to XF); the rest belong to the modulation. */
enum Glide : int
{
    K_ = 0,  // state-variable damping, 1/Q (12 dB) or 1/sqrt(Q) (24 dB): 0.025..1.41
    MH,      // state-variable output weight of the high-pass, 0 or 1
    MB,      // weight of the band-pass (its damping folded in), 0..1.41
    ML,      // weight of the low-pass, 0 or 1
    W24,     // share of the second section's output: 0 at 12 dB, 1 at 24 dB
    KIN,     // drive into the circuits, 4 x DRIVE: 0..4
    BT,      // Bite's share of the hard curve against the soft one, 0..1
    LK,      // Ladder feedback, 0..3.9
    M0,      // Ladder output weight of the loop's input node
    M1,      // ... of stage 1
    M2,      // ... of stage 2
    M3,      // ... of stage 3
    M4,      // ... of stage 4
    MX,      // ... of the plain (bent) input
    LGI,     // Ladder input gain, 1 + 16 DRIVE^2: 1..17
    LGO,     // Ladder output gain: bass make-up over the input gain's root
    XF,      // crossfade to the Ladder: 0 state-variable, 1 Ladder
    LNF,     // natural log of FREQUENCY in Hz
    DEP,     // LFO depth in octaves, 0..5
    AMT,     // follower amount in octaves, -6..6
    OFF,     // the right side's LFO phase offset in turns, 0..0.5
    SENS,    // follower input gain, linear (ENV SENS of -24..24 dB)
    GLIDES
};
constexpr int CIRCUIT_GLIDES = XF + 1;

constexpr int COPIES = 8;  // filter copies per side, one per oversampled phase
constexpr int SLOTS = 10;  // doubles of memory per copy, slots below

/** The memory slots of one copy: each state-variable section's two
    integrator states and the damping it used last, then the Ladder's stages. */
enum Slot : int
{
    SVF1_IC1 = 0,
    SVF1_IC2,
    SVF1_DAMP,
    SVF2_IC1,
    SVF2_IC2,
    SVF2_DAMP,
    LAD_S1,
    LAD_S2,
    LAD_S3,
    LAD_S4,
};
static_assert (LAD_S4 + 1 == SLOTS);
/** Memory is laid out [slot][side][copy], so one slot of every copy of both
    sides is 16 doubles side by side: whole registers at every width. */
constexpr int SLOT_STRIDE = 2 * COPIES;

/** What the circuits read for one base-rate sample besides the signal. */
struct CircuitStep
{
    const double* cv;  // the gliding values now
    bool svfOn, ladOn, two, nl;
    bool lowOnly = false;     // the state-variable mix is the low-pass alone (MH, MB zero throughout)
    bool secondOnly = false;  // the 24 dB output is the second section's alone (W24 one throughout)
};

/** Bite's gain for the drive kd (> 0): its hard curve has slope
    (1 + kd^4)^(1/4) at rest, and dividing by kd turns the averaged curve of
    kd x back into the input's scale. Unit lets a wide form's unit keep its
    instantiation to itself. */
template <typename Unit = void>
[[gnu::always_inline]] inline double biteGainOf (double kd) noexcept
{
    const double kd2 = kd * kd;
    return __builtin_sqrt (__builtin_sqrt (1.0 + kd2 * kd2)) / kd;
}

/** What depends only on each side's cutoff coefficient g for a sample,
    worked out once for all eight oversampled steps: the reciprocal of the
    state-variable denominator without drive (svfPlain: the state-variable
    runs and nothing bends it), and the Ladder's stage gain and loop
    solution. Only what the circuits in use will read. */
template <typename Unit = void>
[[gnu::always_inline]] inline void sampleGainsOf (const double* cv, const double* g, bool svfPlain, bool ladOn,
                                                  double* den, double* gain, double* loop) noexcept
{
    if (svfPlain)
        for (int c = 0; c < 2; ++c)
            den[c] = 1.0 / (1.0 + g[c] * (g[c] + cv[K_]));
    if (ladOn)
    {
        const double kf = cv[LK];
        for (int c = 0; c < 2; ++c)
        {
            const double G = g[c] / (1.0 + g[c]);
            const double G2 = G * G;
            gain[c] = G;
            loop[c] = 1.0 / (1.0 + kf * (G2 * G2));
        }
    }
}

// One trapezoidal state-variable section (zero-delay feedback). Slots: ic1,
// ic2 and the damping used last (the second section's sit three slots on, so
// s points at the section's own first slot and the SVF1_ names count from
// it). With drive or Bite the damping gives way as the band-pass level rises:
// first estimated with the last damping, then solved with the one that level
// asks for.
template <typename V, typename S>
[[gnu::always_inline]] inline V svfSection (const CircuitStep& c, V u, S s, V g, V invDen) noexcept
{
    using namespace bm::fx::lanes;
    const double* cv = c.cv;
    V ic1, ic2;
    loadLanes (s + SVF1_IC1 * SLOT_STRIDE, ic1);
    loadLanes (s + SVF1_IC2 * SLOT_STRIDE, ic2);
    const double K = cv[K_];
    const V e = u - ic2;
    const V ge = ic1 + g * e;
    V keff = K;
    if (c.nl)
    {
        const double bt = cv[BT];
        const double kd = cv[KIN];
        V last;
        loadLanes (s + SVF1_DAMP * SLOT_STRIDE, last);
        const V bpPrev = ge / (1.0 + g * (g + last));
        V rr = 0.0;
        if (bt < 1.0)
        {
            const V t = kd * 0.5 * bpPrev;
            rr = (1.0 - bt) / squareRoot (1.0 + t * t);
        }
        if (bt > 0.0)
        {
            const V t = BITE_CLIP * bpPrev;
            const V t2 = t * t;
            rr = rr + bt / squareRoot (squareRoot (1.0 + t2 * t2));
        }
        keff = 2.0 - (2.0 - K) * rr;
        storeLanes (s + SVF1_DAMP * SLOT_STRIDE, keff);
    }
    // Without drive the denominator is the sample's own: its reciprocal is
    // worked out once per sample and side, and each lane multiplies.
    const V bp = c.nl ? ge / (1.0 + g * (g + keff)) : ge * invDen;
    const V lp = ic2 + g * bp;
    storeLanes (s + SVF1_IC1 * SLOT_STRIDE, 2.0 * bp - ic1);
    storeLanes (s + SVF1_IC2 * SLOT_STRIDE, 2.0 * lp - ic2);
    // The low-pass alone (the common case) skips the other weights' work: with
    // them zero the full sum is the same but for the sign of a zero (or the
    // NaN an infinite term would bring, which the memory's check clears).
    if (c.lowOnly) return cv[ML] * lp;
    return cv[MH] * (u - keff * bp - lp) + cv[MB] * bp + cv[ML] * lp;
}

// The Ladder: four one-pole stages in one loop, each bending. The feedback is
// first worked out as if no stage bent (zero-delay feedback); the loop's input
// node is averaged over the line from the previous oversampled input with the
// loop's own part held, so the average does not delay the loop.
template <typename V, typename S>
[[gnu::always_inline]] inline V ladderStages (const CircuitStep& c, V x, V xPrev, V G, V a, S s) noexcept
{
    using namespace bm::fx::lanes;
    const double* cv = c.cv;
    V s1, s2, s3, s4;
    loadLanes (s + LAD_S1 * SLOT_STRIDE, s1);
    loadLanes (s + LAD_S2 * SLOT_STRIDE, s2);
    loadLanes (s + LAD_S3 * SLOT_STRIDE, s3);
    loadLanes (s + LAD_S4 * SLOT_STRIDE, s4);
    const double kf = cv[LK];
    const V xin = x * cv[LGI];
    const V xinp = xPrev * cv[LGI];
    const V fb = a * kf * (1.0 - G) * (((s1 * G + s2) * G + s3) * G + s4);
    const V y0 = bendMeanT (a * xinp - fb, a * xin - fb);

    V v = (y0 - s1) * G;
    const V y1 = v + s1;
    s1 = y1 + v;
    v = (bendT (y1) - s2) * G;
    const V y2 = v + s2;
    s2 = y2 + v;
    v = (bendT (y2) - s3) * G;
    const V y3 = v + s3;
    s3 = y3 + v;
    v = (bendT (y3) - s4) * G;
    const V y4 = v + s4;
    s4 = y4 + v;
    storeLanes (s + LAD_S1 * SLOT_STRIDE, s1);
    storeLanes (s + LAD_S2 * SLOT_STRIDE, s2);
    storeLanes (s + LAD_S3 * SLOT_STRIDE, s3);
    storeLanes (s + LAD_S4 * SLOT_STRIDE, s4);

    V xm = 0.0;
    if (cv[MX] != 0.0) xm = cv[MX] * bendMeanT (xinp, xin);
    return (cv[M0] * y0 + cv[M1] * y1 + cv[M2] * y2 + cv[M3] * y3 + cv[M4] * y4 + xm) * cv[LGO];
}

/** One oversampled step through the circuits in use. hardIn(x, xPrev, soft)
    gives Bite's averaged hard curve blended with the soft one. */
template <typename V, typename S, typename HardIn>
[[gnu::always_inline]] inline V runCircuits (const CircuitStep& c, V x, V xPrev, V g, V invDen, V G, V a, S s,
                                             HardIn&& hardIn) noexcept
{
    using namespace bm::fx::lanes;
    const double* cv = c.cv;
    V y = 0.0;
    if (c.svfOn)
    {
        // Drive: the soft curve x sqrt((1 + kd^2) / (1 + kd^2 x^2)), averaged
        // exactly over the line from the previous input (the plain mean
        // without drive).
        // Bite at its full share takes the hard curve alone.
        // Without drive or Bite in the slice (nl false) kd is 0 throughout.
        const double kd = cv[KIN];
        V u;
        if (! c.nl || kd == 0.0) u = (x + xPrev) * 0.5;
        else if (cv[BT] >= 1.0) u = hardIn (x, xPrev, V (0.0));
        else
        {
            const double kd2 = kd * kd;
            u = (x + xPrev) * __builtin_sqrt (1.0 + kd2)
              / (squareRoot (1.0 + kd2 * x * x) + squareRoot (1.0 + kd2 * xPrev * xPrev));
            if (cv[BT] > 0.0) u = hardIn (x, xPrev, u);
        }
        y = svfSection (c, u, s, g, invDen);
        if (c.two)
        {
            const V ys = svfSection (c, y, s + SVF2_IC1 * SLOT_STRIDE, g, invDen);
            // At 24 dB, not gliding, the second section's output is taken as it
            // is (the blend's arithmetic would round it).
            y = c.secondOnly ? ys : y + cv[W24] * (ys - y);
        }
    }
    if (c.ladOn)
    {
        const V yl = ladderStages (c, x, xPrev, G, a, s);
        y = y + cv[XF] * (yl - y);
    }
    return y;
}

}  // namespace zarnet
