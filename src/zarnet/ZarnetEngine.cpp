// The engine's block: its settings' targets and glides, its tail, start and
// reset, the memory kept clean, and run(), which takes a slice through its
// phases (glides, modulation, circuits, publishing the live values).

#include "zarnet/ZarnetEngine.h"
#include "zarnet/ZarnetEngineShared.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarnet
{

using namespace engine;

template <bool Plain>
EngineT<Plain>::EngineT() : bm::fx::Processor (fxp::COUNT, fxp::MIX, fxp::OUT, fxp::BYPASS)
{
    specList();  // build the shared list outside the audio thread
    if constexpr (! Plain)
    {
        laneState = std::make_unique<simd::LaneState>();
        laneState->hb = bm::fx::os::HB().data();
        laneState->hb2 = bm::fx::os::HB2().data();
        laneState->hb3 = bm::fx::os::HB3().data();
        laneState->clear();
        lanes = &simd::kernels (simd::chosen());
    }
    else lanes = &simd::kernels (simd::baseline());
}

template <bool Plain>
void EngineT<Plain>::targets (const float* s, double* t)
{
    const auto& specs = specList();
    const double r = settingIn (s, fxp::RES, specs) / 100.0;
    const double d = settingIn (s, fxp::DRIVE, specs) / 100.0;
    const int type = (int) choiceOf<fxp::Response> (s[fxp::TYPE]);
    const int slope = (int) choiceOf<fxp::Slope> (s[fxp::SLOPE]);
    const auto circuit = choiceOf<fxp::Circuit> (s[fxp::CIRCUIT]);

    const double q = Q_MIN * std::pow (Q_SPAN, r);
    const bool steep = slope == (int) fxp::Slope::db24;
    t[K_] = steep ? 1.0 / std::sqrt (q) : 1.0 / q;
    t[MH] = SMIX[type][0];
    t[MB] = SMIX[type][1] * t[K_] + SMIX[type][2] * (steep ? DAMP24_AT_RES0 : DAMP12_AT_RES0);
    t[ML] = SMIX[type][3];
    t[W24] = steep ? 1.0 : 0.0;
    t[KIN] = 4.0 * d;
    if (circuit == fxp::Circuit::clean) t[BT] = 0.0;
    if (circuit == fxp::Circuit::bite) t[BT] = 1.0;  // the Ladder leaves Bite's share where it was
    t[LK] = K_MAX * (1.0 - (1.0 - r) * (1.0 - r));
    for (int m = 0; m < 6; ++m)
        t[M0 + m] = LMIX[type][slope][m];
    const double inGain = 1.0 + 16.0 * d * d;
    t[LGI] = inGain;
    t[LGO] = std::pow (1.0 + t[LK], MAKEUP[type]) / std::sqrt (inGain);
    t[XF] = circuit == fxp::Circuit::ladder ? 1.0 : 0.0;

    t[LNF] = std::log (settingIn (s, fxp::FREQ, specs));
    t[DEP] = settingIn (s, fxp::DEPTH, specs);
    t[AMT] = settingIn (s, fxp::AMOUNT, specs);
    t[OFF] = settingIn (s, fxp::PHASE, specs) / 360.0;
    t[SENS] = std::pow (10.0, settingIn (s, fxp::SENS, specs) / 20.0);
}

// The slowest-decaying mode of the circuit at the lowest cutoff the LFO and
// the follower can reach, worked out from the analogue prototypes: a section
// of quality Q rings down at w / 2Q; the Ladder's resonant poles sit at
// w (k^(1/4) cos(pi/4) - 1) from the axis. The tail lasts until that mode has
// fallen by 120 dB, enough for a resonance that lifted the input by 32 dB to
// end below -80 dBFS.
template <bool Plain>
double EngineT<Plain>::tailSeconds (const float* s) const
{
    const auto& specs = specList();
    const double r = settingIn (s, fxp::RES, specs) / 100.0;
    const double swing = settingIn (s, fxp::DEPTH, specs) + std::abs (settingIn (s, fxp::AMOUNT, specs));
    const double lowest = std::max (CutoffScale::LOW_HZ, settingIn (s, fxp::FREQ, specs) * std::exp2 (-swing));
    const double w = 2.0 * 3.141592653589793 * lowest;
    double decay = 0.0;  // per second
    if (choiceOf<fxp::Circuit> (s[fxp::CIRCUIT]) == fxp::Circuit::ladder)
    {
        const double k = K_MAX * (1.0 - (1.0 - r) * (1.0 - r));
        decay = w * std::max (0.002, 1.0 - std::sqrt (std::sqrt (k)) * 0.7071067811865476);
    }
    else
    {
        const double q = Q_MIN * std::pow (Q_SPAN, r);
        decay = w / (2.0 * (choiceOf<fxp::Slope> (s[fxp::SLOPE]) == fxp::Slope::db24 ? std::sqrt (q) : q));
    }
    const double ringSeconds = std::log (1e6) / decay;
    return LATENCY / sampleRate + ringSeconds;
}

template <bool Plain>
void EngineT<Plain>::start()
{
    std::fill (cv, cv + GLIDES, 0.0);
    std::fill (tv, tv + GLIDES, 0.0);
    scale.build (sampleRate);
    snap = true;
    lfoCyc = 0;
    si = 0;
    lo0 = lo1 = 0.0;
    envPk = 0.0;
    lfoPh = 0.0;
    envRaw = envNow = 0.0;
    hard.build (hardCurve, -32.0, 32.0, 32768);
    ph = 0.0;
    inc = 0.0;
    locked = false;
    rw = 0;
    std::fill (ring, ring + 64, 0.0);
    svfOn = true;
    ladOn = two = nl = lowOnly = secondOnly = false;
}

template <bool Plain>
void EngineT<Plain>::reset()
{
    envRaw = envNow = envPk = 0.0;
    lo0 = lo1 = 0.0;
    snap = true;
    if (! std::isfinite (lfoPh)) lfoPh = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        os[c].reset();
        osMore[c].reset();
    }
    if (laneState != nullptr) laneState->clear();
    std::memset (mem, 0, sizeof (mem));
    xp[0] = xp[1] = 0.0;
    std::fill (ring, ring + 64, 0.0);
    kk[0] = kk[1] = 0;
}

template <bool Plain>
void EngineT<Plain>::clearUnused() noexcept
{
    for (int o = 0; o < COPIES; ++o)
        for (int c = 0; c < 2; ++c)
        {
            auto m = [this, o, c] (int slot) -> double&
            {
                return mem[slot][c][o];
            };
            if (! svfOn)
                for (int k = SVF1_IC1; k <= SVF2_DAMP; ++k)
                    m (k) = 0.0;
            else if (! two)
            {
                m (SVF2_IC1) = m (SVF2_IC2) = 0.0;
                m (SVF2_DAMP) = cv[K_];
            }
            if (! nl) m (SVF1_DAMP) = m (SVF2_DAMP) = cv[K_];
            if (! ladOn)
                for (int k = LAD_S1; k <= LAD_S4; ++k)
                    m (k) = 0.0;
        }
}

template <bool Plain>
void EngineT<Plain>::sanitise() noexcept
{
    static constexpr int states[] = { SVF1_IC1, SVF1_IC2, SVF2_IC1, SVF2_IC2, LAD_S1, LAD_S2, LAD_S3, LAD_S4 };
    for (int o = 0; o < COPIES; ++o)
        for (int c = 0; c < 2; ++c)
        {
            auto m = [this, o, c] (int slot) -> double&
            {
                return mem[slot][c][o];
            };
            for (int k : states)
                if (! (std::abs (m (k)) < MEMORY_LIMIT) || std::abs (m (k)) < TINY) m (k) = 0.0;
            for (int k : { SVF1_DAMP, SVF2_DAMP })
                if (! (std::abs (m (k)) < MEMORY_LIMIT)) m (k) = cv[K_];
        }
    finiteOrZero (xp[0]);
    finiteOrZero (xp[1]);
    if (laneState != nullptr)
        for (auto& side : laneState->side)
            finiteOrZero (side.x8[simd::H8 - 1]);  // the wide form's previous input
}

template <bool Plain>
bool EngineT<Plain>::glideSetUp (int n)
{
    targets (settings, tv);
    const bool snapped = snap;
    if (snap)
    {
        std::copy (tv, tv + GLIDES, cv);
        si = (int) choiceOf<fxp::Shape> (settings[fxp::SHAPE]);
        snap = false;
    }
    const double k = 1.0 - std::exp (-n / (SETTING_GLIDE_SECONDS * sampleRate));
    gliding = false;
    for (int j = 0; j < GLIDES; ++j)
    {
        double e = cv[j] + (tv[j] - cv[j]) * k;
        if (std::abs (tv[j] - e) < SETTING_SNAP) e = tv[j];
        glideEnd[j] = e;
        glideStep[j] = (e - cv[j]) / n;
        gliding = gliding || glideStep[j] != 0.0;
    }

    // Circuits in use, and no memory kept for the others.
    svfOn = cv[XF] < 1.0 || tv[XF] < 1.0;
    ladOn = cv[XF] > 0.0 || tv[XF] > 0.0;
    two = cv[W24] > 0.0 || tv[W24] > 0.0;
    nl = cv[KIN] > 0.0 || tv[KIN] > 0.0 || cv[BT] > 0.0 || tv[BT] > 0.0;
    // A weight that starts and ends the glide at the same value stays there.
    lowOnly = cv[MH] == 0.0 && tv[MH] == 0.0 && cv[MB] == 0.0 && tv[MB] == 0.0;
    secondOnly = cv[W24] == 1.0 && tv[W24] == 1.0;
    clearUnused();
    return snapped;
}

// The plain form: one sample of both sides at a time through the
// one-channel oversamplers, every gliding value stepped per sample.
template <bool Plain>
void EngineT<Plain>::plainCircuits (double* L, double* R, int n)
{
    auto coreL = [this] (double v, int)
    {
        return core (0, v);
    };
    auto coreR = [this] (double v, int)
    {
        return core (1, v);
    };
    for (int i = 0; i < n; ++i)
    {
        if (gliding)
            for (int j = 0; j < GLIDES; ++j)
                cv[j] += glideStep[j];
        gNow[0] = gSlice[0][i];
        gNow[1] = gSlice[1][i];
        sampleGains();
        L[i] = os[0].step (L[i],
                           [this, &coreL] (double v, int)
                           {
                               return osMore[0].step (v, coreL);
                           });
        R[i] = os[1].step (R[i],
                           [this, &coreR] (double v, int)
                           {
                               return osMore[1].step (v, coreR);
                           });
    }
}

template <bool Plain>
void EngineT<Plain>::run (double* L, double* R, int n)
{
    static_assert (bm::fx::SLICE <= simd::MAX_SLICE);
    const bool snapped = glideSetUp (n);

    // The follower's source: the side-chain when keyed.
    const bool keyed = settings[fxp::KEY] > 0.5f && hasSide;
    Follower f = follower (keyed ? sideL : L, keyed ? sideR : R);

    double w = 0.0, rate = 0.0;
    const double p0 = lfoBlock (n, snapped, w, rate);
    const bool stereo = cv[OFF] > 0.0 || tv[OFF] > 0.0;
    double p = (this->*modulateByShape[std::clamp (si, 0, LFO_SHAPES - 1)]) (n, p0, w, f, stereo);
    keepFollower (f);

    if constexpr (Plain) plainCircuits (L, R, n);
    else
    {
        // The up-sampling chain needs only the input, so it runs for the
        // whole slice first; the circuits replay the glide steps from the
        // values at the slice's start.
        lanes->upsample (*laneState, L, R, n);
        circuitPass (cv, glideStep, gliding, n);
        lanes->downsample (*laneState, L, R, n);
    }

    // Settle the block: exact glide ends, clean memory and state.
    std::copy (glideEnd, glideEnd + GLIDES, cv);
    sanitise();
    for (int j = 0; j < GLIDES; ++j)
        if (! std::isfinite (cv[j]))
        {
            cv[j] = tv[j];
            snap = true;
        }
    if (! (std::isfinite (p) && p >= 0.0 && p < 1.0)) p = 0.0;
    lfoPh = ph = p;
    finiteOrZero (lo0);
    finiteOrZero (lo1);
    flushState (envRaw);
    flushState (envNow);
    flushState (envPk);
    publish (keyed, rate);
}

// Live values for the editor: one try, never wait.
template <bool Plain>
void EngineT<Plain>::publish (bool keyed, double rate) noexcept
{
    int expected = 0;
    if (snapLock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
    {
        snapshot.cutL = (float) scale.hz (lastPlace[0]);
        snapshot.cutR = (float) scale.hz (lastPlace[1]);
        snapshot.env = (float) std::min (1.0, envNow);
        snapshot.lfoPh = (float) lfoPh;
        snapshot.lfoN = (float) lfoCyc;
        snapshot.lfoL = (float) lastLfo[0];
        snapshot.lfoR = (float) lastLfo[1];
        snapshot.keyed = keyed ? 1.0f : 0.0f;
        snapshot.rate = (float) rate;
        snapshot.circ = cv[XF] >= 1.0 ? 1.0f
                      : cv[XF] > 0.0  ? -1.0f
                      : cv[BT] >= 1.0 ? 2.0f
                      : cv[BT] > 0.0  ? -1.0f
                                      : 0.0f;
        fresh = true;
        snapLock.store (0, std::memory_order_release);
    }
}

template <bool Plain>
void EngineT<Plain>::extra (juce::DynamicObject& out)
{
    int expected = 0;
    while (! snapLock.compare_exchange_weak (expected, 1, std::memory_order_acquire))
        expected = 0;
    const bool had = fresh;
    const Snapshot v = snapshot;
    fresh = false;
    snapLock.store (0, std::memory_order_release);
    if (! had) return;

    out.setProperty ("cutL", (double) v.cutL);
    out.setProperty ("cutR", (double) v.cutR);
    out.setProperty ("env", (double) v.env);
    out.setProperty ("lfoPh", (double) v.lfoPh);
    out.setProperty ("lfoN", (int) v.lfoN);
    out.setProperty ("lfoL", (double) v.lfoL);
    out.setProperty ("lfoR", (double) v.lfoR);
    out.setProperty ("keyed", (int) v.keyed);
    out.setProperty ("rate", (double) v.rate);
    out.setProperty ("circ", (int) v.circ);
}

template class EngineT<false>;
template class EngineT<true>;

}  // namespace zarnet
