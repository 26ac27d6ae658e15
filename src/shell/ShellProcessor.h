#pragma once
// The host-facing audio processor. It is generic over products: buses,
// parameters, bypass, MIDI behaviour and the engine all come from the
// description returned by describePlugin().

#include "shell/Config.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace bm
{

class ShellProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    ShellProcessor();
    /** Builds the processor on another description; `describe` is called twice,
        once for the buses (before the base exists) and once for `config`. */
    explicit ShellProcessor (const std::function<Config()>& describe);
    ~ShellProcessor() override;

    /** One host parameter per description entry, in order. Uses nothing but `c.params`, so
        it can run while the processor is still being built. */
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (const Config& c);

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) BM_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    /** The switch hosts get as the plugin's own bypass. None for the LV2
        wrapper: it sets that parameter from the host's lv2:enabled port before
        every block, so the parameter itself (the editor's button, an
        automation lane, the host's control for it) could never switch. There
        the port comes in through processBlockBypassed instead. */
    juce::AudioProcessorParameter* getBypassParameter() const override
    {
        return wrapperType == wrapperType_LV2 ? nullptr : bypassParam;
    }

    /** The host's own bypass: the block goes through as with the bypass
        switch on, and the switch's fade starts and ends it. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) BM_NONBLOCKING override;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program carries the product's name: hosts list it as a preset,
        and a nameless one shows as an empty entry (VST3 validators reject it). */
    const juce::String getProgramName (int) override { return getName(); }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    //==============================================================================
    // What the editor reads and writes. Everything shared with the audio thread
    // is an atomic; the page's text is guarded by uiLock.
    const Config config;
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<Engine> engine;

    std::atomic<float> peak { 0.0f };  // largest output sample since the editor took it
    std::atomic<float> rms { 0.0f };   // RMS of the latest block
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> playing { false };
    std::atomic<bool> hasPos { false };
    std::atomic<double> ppq { 0.0 };
    std::atomic<int32_t> restoreCount { 0 };
    std::atomic<double> winScale { 0.0 };

    /** The live plain value of one host parameter, read from the parameter
        itself rather than from the parameter tree's copy: a wrapper that sets
        a parameter on the audio thread and tells its listeners later, on the
        message thread (ours for LV2 does, to take no lock there), is heard
        in the very block it was set for. The same conversion the tree uses,
        so the values are bit for bit the tree's. */
    struct LiveValue
    {
        juce::RangedAudioParameter* param = nullptr;
        float load() const noexcept { return param->getNormalisableRange().convertFrom0to1 (param->getValue()); }
    };
    std::vector<LiveValue> liveValues;  // one per config.params entry

    juce::CriticalSection uiLock;

    /** The page's saved text, under uiLock. */
    juce::String getUiText() const;
    void setUiText (const juce::String& text);

    /** The longest page text kept in the state. */
    static constexpr int maxUiTextLength = 8000;
    /** Type of the parameter tree, and root element of the saved state. */
    static constexpr const char* stateType = "BMPLUGIN";

private:
    static BusesProperties busesFor (const Config& c);
    void refreshValues();
    void fillHostInfo (HostInfo& host);
    void fillTemporaryValues (std::vector<float>& out) const;
    void keepValuesMissingFrom (juce::ValueTree& tree) const;

    static constexpr int longestUnannouncedBlock = 8192;  // samples the buffers always hold

    std::vector<float> values;  // the array handed to the engine (prepareToPlay, processBlock)
    juce::AudioParameterBool* bypassParam = nullptr;
    int bypassParamIndex = -1;
    juce::String uiText;

    juce::AudioBuffer<float> dryBuffer { 2, 0 };
    juce::AudioBuffer<float> sideBuffer { 2, 0 };
    juce::AudioBuffer<float> delayBuffer { 2, 0 };
    // The engine's view of the host's channels, re-pointed every block: a
    // buffer made on the audio thread would free its (empty) storage there.
    juce::AudioBuffer<float> engineView;
    int delayPos = 0;
    bool hostBypassed = false;  // audio thread: this block came through processBlockBypassed
    float bypassMix = 0.0f;
    float bypassStep = 0.001f;
    std::atomic<bool> prepared { false };  // read by the timer on the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};

}  // namespace bm
