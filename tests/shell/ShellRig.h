/*
 * Puts a bm::ShellProcessor around an engine whose calls can be inspected. fakeShell gives the
 * shell a factory for the description, the description's makeEngine builds a FakeEngine, and that
 * engine writes into the Seen record the test also holds. Control runs the other way through the
 * same record: the test sets output and latency there and the engine obeys them. Apart from
 * latency the fields are plain, so they must not be read while another thread is inside the
 * engine.
 */
#pragma once
// Shell processors on descriptions of the tests' own, with an engine that
// records what the shell hands it, and a play head the tests control.

#include "shell/ShellProcessor.h"
#include "support/RealtimeExempt.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace shelltest
{

/** What a FakeEngine saw, shared with the test (the shell owns the engine). */
struct Seen
{
    int prepares = 0;
    double rate = 0.0;
    int maxBlock = 0;
    int channels = -1;
    int processes = 0;
    int processChannels = 0;
    int processSamples = 0;
    std::vector<float> params;
    bm::HostInfo host;
    int sidechains = 0;
    // Address 1 is neither null nor a real buffer, so a test can tell that setSidechain was never
    // called from a call that passed null. Compare it only; never dereference it.
    const float* sideLeft = reinterpret_cast<const float*> (1);
    const float* sideRight = reinterpret_cast<const float*> (1);
    std::vector<float> sideCopyLeft, sideCopyRight;
    std::vector<float> inputLeft, inputRight;  // what process() received
    int idles = 0;
    int midiCalls = 0;
    std::atomic<int> latency { 0 };
    std::string restored = "(never)";
    // What process() writes: keep the input, silence, or NaN at one sample.
    enum class Output
    {
        keep,
        silence,
        // Written at index 3 of every channel, so the block needs at least four samples.
        nanAt3
    } output = Output::keep;
};

class FakeEngine : public bm::Engine
{
public:
    explicit FakeEngine (std::shared_ptr<Seen> s) : seen (std::move (s)) {}

    void prepare (double rate, int maxBlock, int channels) override
    {
        ++seen->prepares;
        seen->rate = rate;
        seen->maxBlock = maxBlock;
        seen->channels = channels;
    }
    void process (juce::AudioBuffer<float>& b, const float* params, const bm::HostInfo& host) override
    {
        TEST_RECORDING_EXEMPT
        ++seen->processes;
        seen->processChannels = b.getNumChannels();
        seen->processSamples = b.getNumSamples();
        seen->params.assign (params, params + nParams);
        seen->host = host;
        // The buffer is processed in place, so the input is copied before the output mode
        // overwrites it. A mono block leaves inputRight as the last stereo block set it.
        seen->inputLeft.assign (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
        if (b.getNumChannels() > 1)
            seen->inputRight.assign (b.getReadPointer (1), b.getReadPointer (1) + b.getNumSamples());
        if (seen->output == Seen::Output::silence) b.clear();
        else if (seen->output == Seen::Output::nanAt3)
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample (c, 3, std::numeric_limits<float>::quiet_NaN());
    }
    // Reads the first parameter as hundredths of a second: 50 gives a tail of 0.5 s, so moving
    // that parameter moves the tail.
    double tailSeconds (const float* params) const override { return params[0] / 100.0; }
    int latencySamples() const override { return seen->latency.load(); }
    int latencyHint (const float*) override { return seen->latency.load(); }
    void idle (const float*) override { ++seen->idles; }
    void report (juce::DynamicObject&) override {}
    void setSidechain (const float* l, const float* r) override
    {
        TEST_RECORDING_EXEMPT
        ++seen->sidechains;
        seen->sideLeft = l;
        seen->sideRight = r;
        // Keeps the first four samples of each side, so both must hold at least that many. If
        // either pointer is null, the copies from an earlier call stay.
        if (l != nullptr && r != nullptr)
        {
            seen->sideCopyLeft.assign (l, l + 4);
            seen->sideCopyRight.assign (r, r + 4);
        }
    }
    void message (const juce::var&) override {}
    juce::String saveState() override { return "engine-state"; }
    void restoreState (const juce::String& s) override { seen->restored = s.toStdString(); }
    void processMidi (juce::MidiBuffer&, int, const float*, const bm::HostInfo&) override { ++seen->midiCalls; }

    // Length of the params array, which reaches process() as a bare pointer. It must be set before
    // the first block; at 0 no values are recorded.
    size_t nParams = 0;

private:
    std::shared_ptr<Seen> seen;
};

/** A description with one Range parameter "gain" (0..100, default 50) and a
    bypass toggle, flags as given, and a FakeEngine reporting into `seen`. */
inline bm::Config fakeDescription (std::shared_ptr<Seen> seen, bool engineBypass, bool sidechain = false,
                                   bool midiEffect = false, juce::String bypassId = "bypass")
{
    bm::Config c;
    c.params = { bm::ParamSpec::range ("gain", "Gain", 0.0f, 100.0f, 50.0f, "%", bm::ParamSpec::Linear),
                 bm::ParamSpec::toggle ("bypass", "Bypass", 0.0f) };
    c.bypassId = bypassId;
    c.engineBypass = engineBypass;
    c.sidechain = sidechain;
    c.midiEffect = midiEffect;
    // The count is taken here, after params is filled (2 for this description). Engines made from
    // it share one Seen, so their counts add up.
    c.makeEngine = [seen, n = c.params.size()]() -> std::unique_ptr<bm::Engine>
    {
        auto e = std::make_unique<FakeEngine> (seen);
        e->nParams = n;
        return e;
    };
    return c;
}

inline std::unique_ptr<bm::ShellProcessor> fakeShell (std::shared_ptr<Seen> seen, bool engineBypass,
                                                      bool sidechain = false, bool midiEffect = false,
                                                      juce::String bypassId = "bypass")
{
    return std::make_unique<bm::ShellProcessor> (
        [=]
        {
            return fakeDescription (seen, engineBypass, sidechain, midiEffect, bypassId);
        });
}

/** Sets a host parameter to a plain value, as a host would. */
inline void setPlain (bm::ShellProcessor& p, const juce::String& id, float plain)
{
    // Converts through the parameter's own range: a gain of 25 on 0..100 is sent as 0.25. The id
    // must exist, as the pointer is used directly.
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

inline float plain (bm::ShellProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

}  // namespace shelltest
