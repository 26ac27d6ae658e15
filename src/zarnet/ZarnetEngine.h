#pragma once
// The filter engine: per-sample cutoff from the FREQUENCY setting, an LFO
// (free or locked to the song) and an envelope follower, separately for left
// and right, driving one of three zero-delay-feedback circuits at eight times
// the sample rate. Built on the effect frame, which owns mix, output level,
// bypass, dry alignment and meters.

#include "fx/FxProcessor.h"
#include "fx/Oversampler.h"
#include "zarnet/ZarnetCircuitLanes.h"
#include "zarnet/ZarnetLanes.h"
#include "zarnet/ZarnetModulation.h"
#include "zarnet/ZarnetParams.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>

namespace zarnet
{

constexpr int LATENCY = bm::fx::OS_LATENCY + bm::fx::OS_MORE_LATENCY;  // 83 samples

/** The values the engine leaves for the editor after each block. */
struct Snapshot
{
    float cutL = 0, cutR = 0, env = 0, lfoPh = 0, lfoN = 0, lfoL = 0, lfoR = 0, keyed = 0, rate = 0, circ = 0;
};

/** The engine. EngineT<false> is the one the product runs: the oversampler
    and the circuits run in the wide form (ZarnetLanes.h) at the widest level
    the processor has. EngineT<true> is the same engine in its plain
    one-channel-at-a-time form, kept so tests can require that every level
    gives the same bits. */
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
    /** The wide form's level (tests and benchmarks; the default is
        simd::chosen()). An unavailable level gives the widest available. */
    void setLevel (simd::Level level) noexcept { lanes = &simd::kernels (level); }
    simd::Level level() const noexcept { return lanes->level; }

protected:
    double cv[GLIDES] {}, tv[GLIDES] {};  // gliding values now and their targets (Glide names them)

    CutoffScale scale;
    double envRaw = 0, envNow = 0, envPk = 0;  // follower: after attack/release, smoothed, held peak (linear)
    double ring[64] {};                        // follower input peaks, for the look-back
    int rw = 0;                                // where the next peak goes in ring, 0..63

    double ph = 0, inc = 0;   // LFO phase in turns (0..1) and its step per sample
    bool locked = false;      // the LFO follows the song position
    double lfoPh = 0;         // the phase after the last block, for the editor
    int lfoCyc = 0, si = 0;   // LFO cycle number (wraps at 2^20) and the shape in use (0..6)
    double lo0 = 0, lo1 = 0;  // left and right LFO offsets, fading to 0 after a shape change or song lock
    double gNow[2] {};
    double svfDen[2] {};    // 1 / (1 + g (g + K)), per sample
    double hardGain = 1.0;  // (1 + kd^4)^(1/4) / kd, per sample
    double ladG[2] {};      // the Ladder's stage gain g / (1 + g), per sample
    double ladA[2] {};      // and its loop solution 1 / (1 + k G^4)

    bool snap = true;

    std::atomic<int> snapLock { 0 };
    Snapshot snapshot;
    bool fresh = false;

    // Filter memory: mem[slot][side][copy], so a slot of all sixteen copies
    // fills whole registers in the wide form.
    alignas (64) double mem[SLOTS][2][COPIES] {};
    double xp[2] {};  // plain form: each side's previous oversampled input
    int kk[2] {};     // plain form: each side's copy (0..7) for its next oversampled step

    bm::fx::Oversampler os[2];  // plain form
    bm::fx::OversamplerMore osMore[2];

    // Wide form: its streams and the level's kernels. Both forms: each
    // sample's cutoff coefficient per side, worked out a slice at a time.
    std::unique_ptr<simd::LaneState> laneState;
    const simd::Kernels* lanes = nullptr;
    double gSlice[2][simd::MAX_SLICE] {};
    simd::CutoffPass cutoffs;  // the modulation's per-sample values for the cutoff kernel

    Antiderivative hard;
    // Circuits in use this block: state-variable, Ladder, the second
    // state-variable section (24 dB), drive or Bite (nl: not linear).
    bool svfOn = true, ladOn = false, two = false, nl = false;
    // The state-variable output is its low-pass alone, and the 24 dB output
    // the second section's alone, for the whole block (neither gliding).
    bool lowOnly = false, secondOnly = false;

private:
    double hardInput (double x, double xPrev, double soft) const noexcept;
    void sampleGains() noexcept;
    /** The wide form's circuit pass for a slice of n samples. */
    void circuitPass (const double* cvStart, const double* stepBy, bool moving, int n) noexcept;
    void clearUnused() noexcept;
    void sanitise() noexcept;
    /** The LFO's block work; returns the block's start phase. */
    double lfoBlock (int n, bool snapped, double& w, double& rate);

    // The phases of run(), in order.
    /** Targets, snap, each glide's end and per-sample step, circuits in use;
        returns whether the values snapped. */
    bool glideSetUp (int n);
    /** The envelope follower for one block: its sources, coefficients and state. */
    struct Follower
    {
        const double* srcL;
        const double* srcR;
        double pkDec, sm, attackCoef, releaseCoef;  // per-sample coefficients
        double sens;                                // the input gain, gliding
        double pk, raw, now;                        // held peak, after attack/release, smoothed (linear)
        int w;                                      // where the next peak goes in ring
    };
    Follower follower (const double* srcL, const double* srcR) const;
    void keepFollower (const Follower& f) noexcept;
    /** The follower, the LFO and the cutoff into gSlice for one LFO shape, a
        sample at a time; returns the end phase. */
    template <int Shape>
    double modulate (int n, double p, double w, Follower& f, bool stereo);
    using Modulate = double (EngineT::*) (int, double, double, Follower&, bool);
    template <size_t... Shapes>
    static constexpr std::array<Modulate, sizeof...(Shapes)> modulateFor (std::index_sequence<Shapes...>)
    {
        return { &EngineT::modulate<(int) Shapes>... };
    }
    /** modulate for each LFO shape, by the shape's value. */
    static const std::array<Modulate, LFO_SHAPES> modulateByShape;
    void plainCircuits (double* L, double* R, int n);
    void publish (bool keyed, double rate) noexcept;

    double glideEnd[GLIDES] {}, glideStep[GLIDES] {};  // this block's glide ends and per-sample steps
    bool gliding = false;                              // whether any value glides in this block
    double lastPlace[2] {}, lastLfo[2] {};             // each side's last cutoff place and LFO value
};

extern template class EngineT<false>;
extern template class EngineT<true>;
using Engine = EngineT<false>;

}  // namespace zarnet
