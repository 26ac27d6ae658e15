#pragma once
// The filter engine: per-sample cutoff from the FREQUENCY setting, an LFO
// (free or locked to the song) and an envelope follower, separately for left
// and right, driving one of three zero-delay-feedback circuits at eight times
// the sample rate. Built on the effect frame, which owns mix, output level,
// bypass, dry alignment and meters.

#include "fx/FxProcessor.h"
#include "fx/Oversampler.h"
#include "zarnet/ZarnetCircuits.h"
#include "zarnet/ZarnetModulation.h"
#include "zarnet/ZarnetParams.h"

#include <atomic>

namespace zarnet
{

/** Names of the 22 gliding values (indices into cv and tv). */
enum Glide : int
{
    K_ = 0, MH, MB, ML, W24, KIN, BT, LK, M0, M1, M2, M3, M4, MX, LGI, LGO, XF,
    LNF, DEP, AMT, OFF, SENS,
    GLIDES
};

constexpr int LATENCY = bm::fx::OS_LATENCY + bm::fx::OS_MORE_LATENCY;  // 83 samples
constexpr int COPIES = 8;   // filter copies per side, one per oversampled phase
constexpr int SLOTS = 10;   // doubles of memory per copy

/** The values the engine leaves for the editor after each block. */
struct Snapshot
{
    float cutL = 0, cutR = 0, env = 0, lfoPh = 0, lfoN = 0, lfoL = 0, lfoR = 0, keyed = 0, rate = 0, circ = 0;
};

template <bool Preview>
class EngineT : public bm::fx::Processor
{
public:
    EngineT();

    void start() override;
    void reset() override;
    int latencyFor() override { return LATENCY; }
    void run (double* L, double* R, int n) override;
    void extra (juce::DynamicObject& out) override;

    /** Targets of the gliding values for a settings array (used per block). */
    static void targets (const float* settings, double* tv);

    // Exposed for tests: one oversampled sample of one side through the circuits.
    double core (int ch, double x) noexcept;

protected:
    double cv[GLIDES] {}, tv[GLIDES] {};

    CutoffScale scale;
    double envRaw = 0, envNow = 0, envPk = 0;
    double ring[64] {};
    int rw = 0;

    double ph = 0, inc = 0;
    bool locked = false;
    double lfoPh = 0;
    int lfoCyc = 0, si = 0;
    double lo0 = 0, lo1 = 0;
    double gNow[2] {};

    bool snap = true;

    std::atomic<int> snapLock { 0 };
    Snapshot snapshot;
    bool fresh = false;

    double mem[2][COPIES][SLOTS] {};
    double xp[2] {};
    int kk[2] {};

    bm::fx::Oversampler os[2];
    bm::fx::OversamplerMore osMore[2];

    Antiderivative hard;
    bool svfOn = true, ladOn = false, two = false, nl = false;

private:
    double section (double u, double* s, double kd, double g) noexcept;
    double ladder (double x, double xPrev, double g, double* s) noexcept;
    void clearUnused() noexcept;
    void sanitise() noexcept;
    /** The LFO's block work; returns the block's start phase. */
    double lfoBlock (int n, bool snapped, double& w, double& rate);
};

extern template class EngineT<false>;
using Engine = EngineT<false>;

} // namespace zarnet
