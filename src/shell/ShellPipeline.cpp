// The audio-thread entry: one host block through the engine. No locks, no
// allocation in steady state (buffers only grow for an over-long block), and
// nothing non-finite gets into the delay line, the output or the meters.

#include "shell/HostTransport.h"
#include "shell/ShellProcessor.h"

#include <cmath>

namespace bm
{

namespace
{
    inline float finiteOrZero (float x) { return std::isfinite (x) ? x : 0.0f; }

    void clearAndMarkSilent (juce::AudioBuffer<float>& buffer)
    {
        if (! buffer.hasBeenCleared()) buffer.clear();
    }

    void growTo (juce::AudioBuffer<float>& b, int numSamples)
    {
        if (b.getNumSamples() < numSamples) b.setSize (2, numSamples, false, false, true);
    }
}

void ShellProcessor::fillHostInfo (HostInfo& host)
{
    auto* head = getPlayHead();
    host = hostInfoFrom (head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>());

    bpm.store ((float) host.bpm);
    playing.store (host.playing);
    ppq.store (host.ppq);
    hasPos.store (host.hasPosition);
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) BM_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    HostInfo host;

    if (config.midiEffect)
    {
        clearAndMarkSilent (buffer);
        refreshValues();
        fillHostInfo (host);
        engine->processMidi (midi, numSamples, values.data(), host);
        // A MIDI effect has no audio to meter; a played note lights the meter.
        for (const auto event : midi)
        {
            const bool noteOn = event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0;
            if (noteOn)
            {
                peak.store (1.0f);
                break;
            }
        }
        return;
    }
    if (config.midiInput)
    {
        refreshValues();
        fillHostInfo (host);
        engine->processMidi (midi, numSamples, values.data(), host);
    }
    if (config.instrument)
    {
        clearAndMarkSilent (buffer);
        refreshValues();
        fillHostInfo (host);
        engine->processMidi (midi, numSamples, values.data(), host);
    }

    const int n = juce::jmin (buffer.getNumChannels(), getMainBusNumOutputChannels());
    const int w = juce::jmin (n, 2);
    const bool monoIn = getBusCount (true) > 0 && getMainBusNumInputChannels() == 1;
    if (numSamples == 0 || n == 0) return;

    // The shell fades to the dry signal only for engines that do not bypass
    // themselves; the target holds for the whole block.
    const bool bypassOn =
        ! config.engineBypass
        && (hostBypassed || (bypassParamIndex >= 0 && liveValues[(size_t) bypassParamIndex].load() > 0.5f));
    const float target = bypassOn ? 1.0f : 0.0f;

    // Sidechain: the channels that follow the main input's in the host buffer.
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    if (config.sidechain && getBusCount (true) >= 2)
    {
        const int first = getMainBusNumInputChannels();
        const int count = juce::jmin (getBus (true, 1)->getNumberOfChannels(), buffer.getNumChannels() - first);
        if (count >= 1)
        {
            growTo (sideBuffer, numSamples);
            sideBuffer.copyFrom (0, 0, buffer, first, 0, numSamples);
            sideBuffer.copyFrom (1, 0, buffer, count >= 2 ? first + 1 : first, 0, numSamples);
            sideLeft = sideBuffer.getReadPointer (0);
            sideRight = sideBuffer.getReadPointer (1);
        }
    }

    if (n >= 2 && monoIn && ! buffer.hasBeenCleared()) buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    if (! buffer.hasBeenCleared())
    {
        const int lastOut = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
        for (int ch = juce::jmax (getTotalNumInputChannels(), w); ch < lastOut; ++ch)
            buffer.clear (ch, 0, numSamples);
    }

    refreshValues();
    fillHostInfo (host);

    // The dry signal, delayed by the engine's latency so that a crossfade to it
    // lines up with the processed signal. An engine that bypasses itself keeps
    // the crossfade at 0 for good, so its dry copy would never be heard.
    const bool dryHeard = ! config.engineBypass || bypassMix > 0.0f;
    growTo (dryBuffer, numSamples);
    const int length = delayBuffer.getNumSamples();
    const int ring = length - 1;
    for (int c = 0; dryHeard && c < (n >= 2 ? 2 : 1); ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* dry = dryBuffer.getWritePointer (c);
        if (length <= 1)
        {
            for (int i = 0; i < numSamples; ++i)
                dry[i] = finiteOrZero (in[i]);
            continue;
        }
        float* line = delayBuffer.getWritePointer (c);
        int p = delayPos;
        for (int i = 0; i < numSamples; ++i)
        {
            dry[i] = line[p];
            line[p] = finiteOrZero (in[i]);
            if (++p == ring) p = 0;
        }
    }
    if (dryHeard && length > 1) delayPos = (int) ((delayPos + (juce::int64) numSamples) % ring);

    engineView.setDataToReferTo (buffer.getArrayOfWritePointers(), w, numSamples);
    engine->setSidechain (sideLeft, sideRight);
    engine->process (engineView, values.data(), host);

    float* out[2] = { buffer.getWritePointer (0), w >= 2 ? buffer.getWritePointer (1) : nullptr };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
    double sum = 0.0;
    float blockPeak = 0.0f;
    if (! dryHeard)
    {
        // The crossfade stays at the engine's output: clean and meter only
        // (summed in the same order as below, so the meter reads the same).
        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < w; ++c)
            {
                const float y = finiteOrZero (out[c][i]);
                out[c][i] = y;
                sum += (double) y * (double) y;
                blockPeak = juce::jmax (blockPeak, std::abs (y));
            }
    }
    for (int i = 0; dryHeard && i < numSamples; ++i)
    {
        bypassMix = target > bypassMix ? juce::jmin (target, bypassMix + bypassStep)
                                       : juce::jmax (target, bypassMix - bypassStep);
        for (int c = 0; c < w; ++c)
        {
            const float wet = finiteOrZero (out[c][i]);
            const float y = bypassMix * dry[c][i] + (1.0f - bypassMix) * wet;
            out[c][i] = y;
            sum += (double) y * (double) y;
            blockPeak = juce::jmax (blockPeak, std::abs (y));
        }
    }

    // The editor takes `peak` by swapping in 0; only ever raise what is there.
    float held = peak.load();
    while (blockPeak > held && ! peak.compare_exchange_weak (held, blockPeak))
    {
    }
    rms.store ((float) std::sqrt (sum / ((double) w * numSamples)));
}

void ShellProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) BM_NONBLOCKING
{
    hostBypassed = true;
    processBlock (buffer, midi);
    hostBypassed = false;
}

}  // namespace bm
