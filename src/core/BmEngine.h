#pragma once
// The sound engine as the plugin shell sees it, and the per-block transport
// record the shell hands to it. The shell is generic: everything it knows about
// the sound goes through these twelve operations.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

// Marks what runs on the audio thread: it never allocates, locks or blocks.
// clang's realtime sanitizer checks that at run time where the attribute is
// known; elsewhere it is empty.
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define BM_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef BM_NONBLOCKING
#define BM_NONBLOCKING
#endif

namespace bm
{

/** Transport of one audio block. `bpm` always holds a usable tempo (the
    host's, or 120), so engines may read it without checking `hasBpm`. */
struct HostInfo
{
    double bpm = 120.0;        // quarter notes per minute
    bool hasBpm = false;       // bpm came from the host
    bool playing = false;      // the host's transport runs
    bool hasPosition = false;  // ppq came from the host
    double ppq = 0.0;          // song position of the block's first sample, quarter notes
    int32_t numerator = 4;     // beats per bar
    int32_t denominator = 4;   // note value of one beat
};

/** The abstract engine. `params` always points at one plain value per host
    parameter (or per full-engine setting, below a Lite), valid for the call. */
class Engine
{
public:
    virtual ~Engine() = default;

    virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& host) = 0;
    virtual double tailSeconds (const float* params) const
    {
        juce::ignoreUnused (params);
        return 0.0;
    }
    virtual int latencySamples() const = 0;
    virtual int latencyHint (const float* params) = 0;
    virtual void idle (const float* params) { juce::ignoreUnused (params); }
    virtual void report (juce::DynamicObject& out) = 0;
    virtual void setSidechain (const float* left, const float* right) = 0;
    virtual void message (const juce::var& msg) = 0;
    virtual juce::String saveState() { return {}; }
    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* params, const HostInfo& host)
    {
        juce::ignoreUnused (midi, numSamples, params, host);
    }
    virtual void restoreState (const juce::String& state) { juce::ignoreUnused (state); }
};

}  // namespace bm
