// Construction, buses, preparation, the 50 ms timer and the fixed answers the
// processor gives its host. The block pipeline lives in ShellPipeline.cpp and
// the saved state in ShellState.cpp.

#include "shell/ShellProcessor.h"
#include "editor/ShellEditor.h"

#include <optional>

namespace bm
{

namespace
{
    bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }
}

// The framework base needs its buses before anything of ours exists, so they
// come from a description of their own.
juce::AudioProcessor::BusesProperties ShellProcessor::busesFor (const Config& c)
{
    BusesProperties buses;
    if (c.midiEffect) return buses;
    if (c.instrument) return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true)
                .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (c.sidechain) buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
    return buses;
}

ShellProcessor::ShellProcessor() : ShellProcessor (&describePlugin) {}

ShellProcessor::ShellProcessor (const std::function<Config()>& describe)
    : juce::AudioProcessor (busesFor (describe())), config (describe()),
      parameters (*this, nullptr, stateType, layout (config))
{
    for (const auto& spec : config.params)
        liveValues.push_back ({ parameters.getParameter (spec.id) });
    values.assign (config.params.size(), 0.0f);

    bypassParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (config.bypassId));
    for (size_t i = 0; i < config.params.size() && bypassParamIndex < 0; ++i)
        if (config.params[i].id == config.bypassId) bypassParamIndex = (int) i;

    // A description without a factory is a build error; calling the empty
    // function throws, so such a processor is never half made.
    engine = config.makeEngine();
    jassert (engine != nullptr);

    startTimer (50);
}

ShellProcessor::~ShellProcessor()
{
    // The timer calls into the engine; it must be quiet before anything goes.
    // Its ticks run on the message thread, and a host may destroy a plugin on
    // a thread of its own (LV2 hosts do), where stopping the timer does not
    // wait for a tick already running: the engine would go under it. With the
    // message thread held, no tick is running or can begin until the timer is
    // stopped.
    std::optional<juce::MessageManagerLock> holdTheMessageThread;
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && ! messages->isThisTheMessageThread())
        holdTheMessageThread.emplace();
    stopTimer();
}

const juce::String ShellProcessor::getName() const { return JucePlugin_Name; }

bool ShellProcessor::acceptsMidi() const { return config.midiEffect || config.instrument || config.midiInput; }
bool ShellProcessor::producesMidi() const { return config.midiEffect; }
bool ShellProcessor::isMidiEffect() const { return config.midiEffect; }

juce::AudioProcessorEditor* ShellProcessor::createEditor() { return new ShellEditor (*this); }

juce::String ShellProcessor::getUiText() const
{
    const juce::ScopedLock lock (uiLock);
    return uiText;
}

void ShellProcessor::setUiText (const juce::String& text)
{
    auto kept = text.substring (0, maxUiTextLength);
    const juce::ScopedLock lock (uiLock);
    uiText = std::move (kept);
}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    const auto mainIn = layouts.getMainInputChannelSet();

    if (config.midiEffect) return mainOut.isDisabled() && mainIn.isDisabled();
    if (config.instrument) return isMonoOrStereo (mainOut) && mainIn.isDisabled();

    if (! isMonoOrStereo (mainOut)) return false;
    const bool inputMatches =
        mainIn == mainOut || (mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::stereo());
    if (! inputMatches) return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto& side = layouts.inputBuses.getReference (1);
        return side.isDisabled() || isMonoOrStereo (side);
    }
    return true;
}

void ShellProcessor::refreshValues()
{
    for (size_t i = 0; i < liveValues.size(); ++i)
        values[i] = liveValues[i].load();
    if (hostBypassed && bypassParamIndex >= 0) values[(size_t) bypassParamIndex] = 1.0f;
}

void ShellProcessor::fillTemporaryValues (std::vector<float>& out) const
{
    out.resize (liveValues.size());
    for (size_t i = 0; i < liveValues.size(); ++i)
        out[i] = liveValues[i].load();
}

void ShellProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    refreshValues();
    engine->prepare (sampleRate, samplesPerBlock, config.midiEffect ? 0 : getTotalNumOutputChannels());
    setLatencySamples (engine->latencyHint (values.data()));

    // Some hosts send longer blocks than they announce; room for 8192 samples
    // keeps those off the allocator on the audio thread too.
    const int block = juce::jmax (samplesPerBlock, longestUnannouncedBlock);
    dryBuffer.setSize (2, block, false, false, true);
    sideBuffer.setSize (2, block, false, false, true);

    bypassMix = (bypassParamIndex >= 0 && values[(size_t) bypassParamIndex] > 0.5f) ? 1.0f : 0.0f;
    bypassStep = 1.0f / ((float) sampleRate * 0.02f);  // a full crossfade takes 20 ms

    delayBuffer.setSize (2, juce::jmax (0, engine->latencySamples()) + 1);
    delayBuffer.clear();
    delayPos = 0;

    prepared = true;
}

double ShellProcessor::getTailLengthSeconds() const
{
    std::vector<float> now;
    fillTemporaryValues (now);
    return engine->tailSeconds (now.data());
}

void ShellProcessor::timerCallback()
{
    if (! prepared) return;

    std::vector<float> now;
    fillTemporaryValues (now);
    engine->idle (now.data());

    // An engine may change its delay when a setting changes; the host hears of
    // it here, within one tick. The dry delay follows at the next prepare.
    const int latency = engine->latencySamples();
    if (latency != getLatencySamples()) setLatencySamples (latency);
}

}  // namespace bm
