#pragma once
// The frame every effect engine is built on. It implements the Engine
// operations once: settings are copied and compared, input is cleaned, the dry
// signal is kept aligned with the engine's delay, mix/gain/bypass glide, a
// delay change happens behind a fade, broken output is silenced and the engine
// reset, and levels and load are collected for the editor. A derived engine
// only supplies the sound through the hooks below.

#include "core/BmEngine.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace bm::fx
{

constexpr int SLICE = 128;       // samples per engine call
constexpr int DRY_LEN = 131072;  // dry delay line length (power of two)
constexpr int DRY_MASK = DRY_LEN - 1;
constexpr int MAX_DELAY = DRY_LEN - 4096;  // largest engine delay, samples
constexpr double INPUT_LIMIT = 64.0;       // input is clamped to +-64
constexpr double TINY = 1e-20;             // smaller magnitudes are flushed to 0
constexpr double OUTPUT_LIMIT = 1e9;       // output at or beyond this is broken
constexpr double GLIDE_SECONDS = 0.020;    // mix/gain/bypass glide time constant
constexpr double GLIDE_SNAP = 1e-5;
constexpr double FADE_SECONDS = 0.010;  // delay-change fade ramp

/** Input cleaning: NaN and tiny values become 0, the rest is limited to +-64. */
inline double cleanSample (float x) noexcept
{
    // The tests are on the magnitude, so that the processor can guess them:
    // a test on the sign would go either way from one sample to the next.
    if (x != x) return 0.0;
    const double v = x;
    const double size = std::abs (v);
    if (size < TINY) return 0.0;
    if (size > INPUT_LIMIT) return v > 0.0 ? INPUT_LIMIT : -INPUT_LIMIT;
    return v;
}

/** One step of an exponential glide with snap: where `now` ends up after a
    slice with coefficient k. */
inline double glideTowards (double now, double target, double k) noexcept
{
    const double next = now + (target - now) * k;
    return std::abs (target - next) < GLIDE_SNAP ? target : next;
}

class Processor : public Engine
{
public:
    Processor (int settingCount, int mixIndex, int outIndex, int bypassIndex);
    ~Processor() override = default;

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) BM_NONBLOCKING override;
    int latencySamples() const override { return reportedLatency.load (std::memory_order_relaxed); }
    int latencyHint (const float* params) override;
    void report (juce::DynamicObject& out) override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;

    // Hooks for the derived engine.
    virtual void start() {}
    virtual void reset() {}
    virtual int latencyFor() { return 0; }
    virtual void changed() {}
    virtual void run (double* left, double* right, int n) = 0;
    virtual void extra (juce::DynamicObject& out) { juce::ignoreUnused (out); }
    virtual void after (const float* left, const float* right, int n) { juce::ignoreUnused (left, right, n); }
    virtual void faceSetting (const juce::String& key, const juce::var& value) { juce::ignoreUnused (key, value); }
    virtual void other (const juce::var& msg) { juce::ignoreUnused (msg); }

protected:
    const int settingCount, mixIndex, outIndex, bypassIndex;

    double sampleRate = 48000.0;
    const float* settings = nullptr;
    HostInfo host;
    double dryL[SLICE] {}, dryR[SLICE] {};
    double sideL[SLICE] {}, sideR[SLICE] {};
    bool hasSide = false;

private:
    void render (float* left, float* right, int n, int offset);
    double mixTarget() const;
    double gainTarget() const;
    double bypassTarget() const;

    std::vector<float> workSettings, lastSettings;
    bool ready = false, started = false;
    double mix = 1.0, gain = 1.0, byp = 0.0, gate = 1.0;
    int lat = 0, wait = 0;
    std::vector<float> dryLineL, dryLineR;
    unsigned dpos = 0;
    double blockInPeak = 0.0, blockOutPeak = 0.0;
    std::atomic<float> heldInPeak { 0.0f }, heldOutPeak { 0.0f };
    double busySeconds = 0.0, spanSeconds = 0.0;
    std::atomic<float> load { 0.0f };
    std::atomic<double> reportedRate { 48000.0 };  // sampleRate, as the report thread reads it
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> liveSlices { 0 }, liveSamples { 0 };
    const float* sidePtrL = nullptr;
    const float* sidePtrR = nullptr;
    double L[SLICE] {}, R[SLICE] {};
};

}  // namespace bm::fx
