#pragma once
// A Lite shows the host a few parameters but runs the full engine: `Lite` says
// how host values become the full settings array (a fixed base plus ordered
// links), and `LiteEngine` assembles that array before every call.

#include "core/BmEngine.h"

#include <functional>
#include <memory>
#include <vector>

namespace bm
{

struct Lite
{
    struct Link
    {
        int param = 0;                              // host parameter index
        std::function<void (float, float*)> apply;  // writes into the settings array
    };

    std::vector<float> base;
    std::vector<Link> links;

    Lite& link (int param, std::function<void (float, float*)> apply);
    /** The common case: store the host value unchanged at `setting`. */
    Lite& link (int param, int setting);

    /** Base, then every link in order (a later link on the same setting wins). */
    void assemble (const float* params, float* settings) const;
};

class LiteEngine final : public Engine
{
public:
    LiteEngine (Lite lite, std::unique_ptr<Engine> full);
    ~LiteEngine() override;

    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) BM_NONBLOCKING override;
    double tailSeconds (const float* params) const override;
    int latencySamples() const override;
    int latencyHint (const float* params) override;
    void idle (const float* params) override;
    void report (juce::DynamicObject& out) override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;
    juce::String saveState() override;
    void restoreState (const juce::String& state) override;

    const Lite& description() const { return lite; }
    Engine& fullEngine() { return *full; }

private:
    Lite lite;
    std::unique_ptr<Engine> full;
    std::vector<float> work;      // audio thread
    std::vector<float> idleWork;  // message thread (timer)

    JUCE_DECLARE_NON_COPYABLE (LiteEngine)
};

}  // namespace bm
