// The circuits, run once per oversampled sample: drive shaping, the
// state-variable sections (Clean and Bite) and the Ladder. They are written
// once, templated on the lane type: core() runs them for one side, the plain
// form; coreStereo() for both sides at once in SSE2 pairs. Every lane does the
// same operations in the same order, so both forms give the same bits.

#include "zarnet/ZarnetEngine.h"

#include <cmath>

namespace zarnet
{

using bm::fx::lanes::Pair;
using namespace bm::fx::lanes;

namespace
{
    constexpr int STRIDE = 2;  // a side's slots lie two doubles apart (mem[copy][slot][side])
}

// Bite's hard curve u / (1 + u^4)^(1/4), averaged over the line from the
// previous oversampled input through its tabled antiderivative, then blended
// with the soft curve by Bite's share. The table look-up is per side.
template <bool Plain>
double EngineT<Plain>::hardInput (double x, double xPrev, double soft) const noexcept
{
    const double kd = cv[KIN];
    const double bt = cv[BT];
    const double a = kd * xPrev, b = kd * x;
    const double m = std::abs (b - a) > 1e-4 ? (hard (b) - hard (a)) / (b - a) : hardCurve ((a + b) / 2.0);
    const double hardOut = hardGain * m;
    return bt >= 1.0 ? hardOut : soft + bt * (hardOut - soft);
}

template <bool Plain>
Pair EngineT<Plain>::hardLanes (Pair x, Pair xPrev, Pair soft) const noexcept
{
    return _mm_set_pd (hardInput (x.lane1(), xPrev.lane1(), soft.lane1()),
                       hardInput (x.lane0(), xPrev.lane0(), soft.lane0()));
}

// One trapezoidal state-variable section (zero-delay feedback). Slots: ic1,
// ic2 and the damping used last. With drive or Bite the damping gives way as
// the band-pass level rises: first estimated with the last damping, then
// solved with the one that level asks for.
template <bool Plain>
template <typename V, typename S>
[[gnu::always_inline]] inline V EngineT<Plain>::section (V u, S s, V g, V den) noexcept
{
    V ic1, ic2;
    loadLanes (s, ic1);
    loadLanes (s + STRIDE, ic2);
    const double K = cv[K_];
    const V e = u - ic2;
    const V ge = ic1 + g * e;
    V keff = K;
    if (nl)
    {
        const double bt = cv[BT];
        const double kd = cv[KIN];
        V last;
        loadLanes (s + 2 * STRIDE, last);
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
        storeLanes (s + 2 * STRIDE, keff);
    }
    // Without drive the denominator is the sample's own, worked out once.
    const V bp = ge / (nl ? 1.0 + g * (g + keff) : den);
    const V lp = ic2 + g * bp;
    storeLanes (s, 2.0 * bp - ic1);
    storeLanes (s + STRIDE, 2.0 * lp - ic2);
    return cv[MH] * (u - keff * bp - lp) + cv[MB] * bp + cv[ML] * lp;
}

// The Ladder: four one-pole stages in one loop, each bending. The feedback is
// first worked out as if no stage bent (zero-delay feedback); the loop's input
// node is averaged over the line from the previous oversampled input with the
// loop's own part held, so the average does not delay the loop.
template <bool Plain>
template <typename V, typename S>
[[gnu::always_inline]] inline V EngineT<Plain>::ladder (V x, V xPrev, V G, V a, S s) noexcept
{
    V s1, s2, s3, s4;
    loadLanes (s + 6 * STRIDE, s1);
    loadLanes (s + 7 * STRIDE, s2);
    loadLanes (s + 8 * STRIDE, s3);
    loadLanes (s + 9 * STRIDE, s4);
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
    storeLanes (s + 6 * STRIDE, s1);
    storeLanes (s + 7 * STRIDE, s2);
    storeLanes (s + 8 * STRIDE, s3);
    storeLanes (s + 9 * STRIDE, s4);

    V xm = 0.0;
    if (cv[MX] != 0.0)
        xm = cv[MX] * bendMeanT (xinp, xin);
    return (cv[M0] * y0 + cv[M1] * y1 + cv[M2] * y2 + cv[M3] * y3 + cv[M4] * y4 + xm) * cv[LGO];
}

template <bool Plain>
template <typename V, typename S>
[[gnu::always_inline]] inline V EngineT<Plain>::circuits (V x, V xPrev, V g, V den, V G, V a, S s) noexcept
{
    V y = 0.0;
    if (svfOn)
    {
        // Drive: the soft curve x sqrt((1 + kd^2) / (1 + kd^2 x^2)), averaged
        // exactly over the line from the previous input (the plain mean
        // without drive).
        const double kd = cv[KIN];
        V u;
        if (kd == 0.0)
            u = (x + xPrev) * 0.5;
        else
        {
            const double kd2 = kd * kd;
            u = (x + xPrev) * std::sqrt (1.0 + kd2) / (squareRoot (1.0 + kd2 * x * x) + squareRoot (1.0 + kd2 * xPrev * xPrev));
            if (cv[BT] > 0.0)
                u = hardLanes (x, xPrev, u);
        }
        y = section (u, s, g, den);
        if (two)
        {
            const V ys = section (y, s + 3 * STRIDE, g, den);
            y = y + cv[W24] * (ys - y);
        }
    }
    if (ladOn)
    {
        const V yl = ladder (x, xPrev, G, a, s);
        y = y + cv[XF] * (yl - y);
    }
    return y;
}

// What depends only on the sample's cutoff is worked out once for all eight
// oversampled steps: the state-variable denominator without drive, and the
// Ladder's stage gain and loop solution.
template <bool Plain>
void EngineT<Plain>::sampleGains() noexcept
{
    // Bite's hard curve has slope (1 + kd^4)^(1/4) at rest; dividing by kd
    // turns the averaged curve of kd x back into the input's scale.
    // Only what the circuits in use this block will read.
    const double kd = cv[KIN];
    if (svfOn && kd > 0.0)
    {
        const double kd2 = kd * kd;
        hardGain = std::sqrt (std::sqrt (1.0 + kd2 * kd2)) / kd;
    }
    if (svfOn)
        for (int c = 0; c < 2; ++c)
            svfDen[c] = 1.0 + gNow[c] * (gNow[c] + cv[K_]);
    if (ladOn)
    {
        const double kf = cv[LK];
        for (int c = 0; c < 2; ++c)
        {
            const double G = gNow[c] / (1.0 + gNow[c]);
            const double G2 = G * G;
            ladG[c] = G;
            ladA[c] = 1.0 / (1.0 + kf * (G2 * G2));
        }
    }
}

template <bool Plain>
double EngineT<Plain>::core (int ch, double x) noexcept
{
    const int k = kk[ch];
    kk[ch] = (k + 1) & (COPIES - 1);
    const double xPrev = xp[ch];
    xp[ch] = x;
    return circuits<double, double*> (x, xPrev, gNow[ch], svfDen[ch], ladG[ch], ladA[ch], &mem[k][0][ch]);
}

// Two consecutive oversampled steps use two different copies of the filter
// and only each other's input, so both sides of both steps run at once.
template <bool Plain>
void EngineT<Plain>::coreStereo (__m128d first, __m128d second, __m128d& outFirst, __m128d& outSecond) noexcept
{
    const int k = kk[0];
    kk[0] = kk[1] = (k + 2) & (COPIES - 1);
    Pair before, g, den, G, a;
    loadLanes (xp, before);
    storeLanes (xp, Pair (second));
    loadLanes (gNow, g);
    loadLanes (svfDen, den);
    loadLanes (ladG, G);
    loadLanes (ladA, a);
    const Quad x (first, second), xPrev (before, first);
    const QuadRef s { &mem[k][0][0], &mem[(k + 1) & (COPIES - 1)][0][0] };
    const Quad y = circuits<Quad, QuadRef> (x, xPrev, Quad (g, g), Quad (den, den), Quad (G, G), Quad (a, a), s);
    outFirst = y.a.v;
    outSecond = y.b.v;
}

#define ZARNET_CORE_MEMBERS(P)                                                           \
    template double EngineT<P>::hardInput (double, double, double) const noexcept;       \
    template Pair EngineT<P>::hardLanes (Pair, Pair, Pair) const noexcept;               \
    template void EngineT<P>::sampleGains() noexcept;                                    \
    template double EngineT<P>::core (int, double) noexcept;                             \
    template void EngineT<P>::coreStereo (__m128d, __m128d, __m128d&, __m128d&) noexcept;

ZARNET_CORE_MEMBERS (false)
ZARNET_CORE_MEMBERS (true)

} // namespace zarnet
