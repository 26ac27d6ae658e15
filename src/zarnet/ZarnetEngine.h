#pragma once
// The filter engine: per-sample cutoff from the FREQUENCY setting, an LFO
// (free or locked to the song) and an envelope follower, separately for left
// and right, driving one of three zero-delay-feedback circuits at eight times
// the sample rate. Built on the effect frame, which owns mix, output level,
// bypass, dry alignment and meters.

#include "fx/FxProcessor.h"
#include "fx/Oversampler.h"
#include "fx/StereoOversampler.h"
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

/** The engine. EngineT<false> is the one the product runs: both channels
    travel together through the oversampler and the circuits in SSE2 pairs.
    EngineT<true> is the same engine in its plain one-channel-at-a-time form,
    kept so tests can require that both give the same bits. */
template <bool Plain>
class EngineT : public bm::fx::Processor
{
public:
    EngineT();

    void start() override;
    void reset() override;
    int latencyFor() override { return LATENCY; }
    /** How long the filter may ring on after the input stops, plus the delay. */
    double tailSeconds (const float* settings) const override;
    void run (double* L, double* R, int n) override;
    void extra (juce::DynamicObject& out) override;

    /** Targets of the gliding values for a settings array (used per block). */
    static void targets (const float* settings, double* tv);

    /** One oversampled sample of one side (0 left, 1 right) through the circuits. */
    double core (int ch, double x) noexcept;
    /** The same for both sides and two consecutive oversampled steps at once
        (lane 0 left, lane 1 right). */
    void coreStereo (__m128d first, __m128d second, __m128d& outFirst, __m128d& outSecond) noexcept;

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
    alignas (16) double gNow[2] {};
    alignas (16) double svfDen[2] {}; // 1 + g (g + K), per sample
    double hardGain = 1.0;            // (1 + kd^4)^(1/4) / kd, per sample
    alignas (16) double ladG[2] {};  // the Ladder's stage gain g / (1 + g), per sample
    alignas (16) double ladA[2] {};  // and its loop solution 1 / (1 + k G^4)

    bool snap = true;

    std::atomic<int> snapLock { 0 };
    Snapshot snapshot;
    bool fresh = false;

    // Filter memory, the two sides interleaved: mem[copy][slot][side].
    alignas (16) double mem[COPIES][SLOTS][2] {};
    alignas (16) double xp[2] {};
    int kk[2] {};

    bm::fx::Oversampler os[2];              // plain form
    bm::fx::OversamplerMore osMore[2];
    bm::fx::StereoOversampler osPair;       // paired form
    bm::fx::StereoOversamplerMore osMorePair;

    Antiderivative hard;
    bool svfOn = true, ladOn = false, two = false, nl = false;

private:
    // The circuits, written once for one side (double) or both (lanes::Pair).
    // s points at slot 0 of one copy of a side; a side's slots lie 2 doubles apart.
    template <typename V, typename S> V circuits (V x, V xPrev, V g, V den, V G, V a, S s) noexcept;
    template <typename V, typename S> V section (V u, S s, V g, V den) noexcept;
    template <typename V, typename S> V ladder (V x, V xPrev, V G, V a, S s) noexcept;
    double hardInput (double x, double xPrev, double soft) const noexcept;
    double hardLanes (double x, double xPrev, double soft) const noexcept { return hardInput (x, xPrev, soft); }
    bm::fx::lanes::Pair hardLanes (bm::fx::lanes::Pair x, bm::fx::lanes::Pair xPrev, bm::fx::lanes::Pair soft) const noexcept;
    bm::fx::lanes::Quad hardLanes (bm::fx::lanes::Quad x, bm::fx::lanes::Quad xPrev, bm::fx::lanes::Quad soft) const noexcept
    {
        return { hardLanes (x.a, xPrev.a, soft.a), hardLanes (x.b, xPrev.b, soft.b) };
    }
    void sampleGains() noexcept;
    void clearUnused() noexcept;
    void sanitise() noexcept;
    /** The LFO's block work; returns the block's start phase. */
    double lfoBlock (int n, bool snapped, double& w, double& rate);
};

extern template class EngineT<false>;
extern template class EngineT<true>;
using Engine = EngineT<false>;

} // namespace zarnet
