// The circuits, run once per oversampled sample, in the plain one-side form:
// drive shaping, the state-variable sections (Clean and Bite) and the Ladder,
// from the templates every form shares (ZarnetCircuitLanes.h); and the wide
// form's circuit pass, which hands the same work to the level's kernels.

#include "zarnet/ZarnetEngine.h"

#include <cmath>

namespace zarnet
{

// Bite's hard curve u / (1 + u^4)^(1/4), averaged over the line from the
// previous oversampled input through its tabled antiderivative, then blended
// with the soft curve by Bite's share.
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
void EngineT<Plain>::sampleGains() noexcept
{
    if (svfOn && cv[KIN] > 0.0) hardGain = biteGainOf (cv[KIN]);
    sampleGainsOf (cv, gNow, svfOn && ! nl, ladOn, svfDen, ladG, ladA);
}

template <bool Plain>
double EngineT<Plain>::core (int ch, double x) noexcept
{
    const int k = kk[ch];
    kk[ch] = (k + 1) & (COPIES - 1);
    const double xPrev = xp[ch];
    xp[ch] = x;
    const CircuitStep step { cv, svfOn, ladOn, two, nl, lowOnly, secondOnly };
    return runCircuits (step, x, xPrev, gNow[ch], svfDen[ch], ladG[ch], ladA[ch], &mem[0][ch][k],
                        [this] (double v, double vPrev, double soft)
                        {
                            return hardInput (v, vPrev, soft);
                        });
}

template <bool Plain>
void EngineT<Plain>::circuitPass (const double* cvStart, const double* stepBy, bool moving, int n) noexcept
{
    simd::CircuitPass pass { cvStart,
                             stepBy,
                             moving,
                             svfOn,
                             ladOn,
                             two,
                             nl,
                             lowOnly,
                             secondOnly,
                             gSlice[0],
                             gSlice[1],
                             hardGain,
                             { hard.lo, hard.hi, hard.h, hard.invH, hard.zero, hard.cells, hard.S.data(),
                               hard.T.data() },
                             &mem[0][0][0] };
    lanes->circuits (*laneState, pass, n);
    hardGain = pass.hardGain;
}

#define ZARNET_CORE_MEMBERS(P)                                                                                         \
    template double EngineT<P>::hardInput (double, double, double) const noexcept;                                     \
    template void EngineT<P>::sampleGains() noexcept;                                                                  \
    template double EngineT<P>::core (int, double) noexcept;                                                           \
    template void EngineT<P>::circuitPass (const double*, const double*, bool, int) noexcept;

ZARNET_CORE_MEMBERS (false)
ZARNET_CORE_MEMBERS (true)

}  // namespace zarnet
