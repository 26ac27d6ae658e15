// The checks strict plugin validators run, over the real processor: every
// sample rate and block size, silence and tails, automation every 32 samples,
// state that reads back byte for byte and restores the same sound, bus
// layouts, re-preparation mid-stream, and the message thread racing the
// audio thread.

#include "shell/ShellProcessor.h"
#include "support/TestSignals.h"
#include "support/BufferChecks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <thread>

using namespace testsupport;

namespace
{
juce::RangedAudioParameter* param (bm::ShellProcessor& p, const char* id) { return p.parameters.getParameter (id); }

// Takes the value in the parameter's own unit, such as 1234.5 for Hz, and converts it, since
// setValueNotifyingHost expects a normalised position from 0 to 1. The id has to be a known one:
// the pointer from param is used without a check.
void setPlain (bm::ShellProcessor& p, const char* id, float value)
{
    auto* q = param (p, id);
    q->setValueNotifyingHost (q->convertTo0to1 (value));
}
}

// Ten rates by twenty block sizes make 200 combinations, each on a new processor, so no state
// carries over from one to the next.
TEST (ProcessorBattery, EveryRateAndBlockSizeGivesCleanOutput)
{
    const double rates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
    const int sizes[] = { 1, 2, 3, 7, 16, 17, 64, 100, 127, 128, 129, 255, 480, 511, 512, 997, 1024, 2048, 4099, 8192 };
    // One seeded generator serves all combinations: the noise differs from block to block, yet a
    // failing block comes back the same on the next run.
    juce::Random r (11);
    long blocks = 0;
    for (double rate : rates)
        for (int size : sizes)
        {
            bm::ShellProcessor p;
            setPlain (p, "res", 100.0f);
            p.prepareToPlay (rate, size);
            ASSERT_EQ (p.getLatencySamples(), 83);
            juce::MidiBuffer midi;
            // Aims at about 4096 samples but never fewer than three blocks: size 1 gives 4096
            // blocks, size 100 gives 40, and size 8192, where the division yields 0, gives 3.
            const int count = std::max (3, 4096 / size);
            for (int k = 0; k < count; ++k)
            {
                juce::AudioBuffer<float> b (2, size);
                fillNoise (b, r);
                p.processBlock (b, midi);
                ASSERT_EQ (badSamples (b), 0) << rate << " Hz, block " << size;
                ++blocks;
            }
            juce::AudioBuffer<float> empty (2, 0);
            p.processBlock (empty, midi);  // a block of no samples is simply nothing
        }
    std::cout << "blocks processed: " << blocks << "\n";
}

// Prepares for 64 samples and then hands over 8192, which is 128 times as many. The sample
// compared at 5000 lies beyond the 78th stretch of 64, so it is right only if the processor goes
// on past the prepared size.
TEST (ProcessorBattery, BlockLargerThanPreparedIsProcessedWhole)
{
    bm::ShellProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::Random r (3);
    juce::MidiBuffer midi;
    setPlain (p, "mix", 0.0f);
    juce::AudioBuffer<float> b (2, 8192);
    fillNoise (b, r);
    // The copy has to be made before processBlock, which writes its output over the input.
    juce::AudioBuffer<float> in (b);
    p.processBlock (b, midi);
    EXPECT_EQ (badSamples (b), 0);
    // Mix 0: the input comes out 83 samples late at the output level (-3 dB).
    EXPECT_NEAR (b.getSample (0, 5000), in.getSample (0, 5000 - 83) * std::pow (10.0f, -3.0f / 20.0f), 1e-6f);
}

TEST (ProcessorBattery, SilenceAfterSoundEndsWithinTheTail)
{
    struct Case
    {
        const char* name;
        float circuit;
        float res;
        float freq;
    };
    // The second case is the slow one: a resonance rings longer the higher its Q and the lower its
    // frequency, so 100 % at 20 Hz stretches the decay.
    for (const auto& c :
         { Case { "Lite defaults", 0.0f, 35.0f, 900.0f }, Case { "full resonance", 0.0f, 100.0f, 20.0f } })
    {
        bm::ShellProcessor p;
        setPlain (p, "res", c.res);
        setPlain (p, "freq", c.freq);
        p.prepareToPlay (48000.0, 512);
        // Read only after the settings and the rate are in place, so that the tail belongs to the
        // case under test.
        const double tail = p.getTailLengthSeconds();
        // The tail must at least outlast the latency, 83 / 48000 = 1.7 ms, or the delayed end of
        // the sound itself would fall outside it.
        ASSERT_GT (tail, 83.0 / 48000.0) << c.name;
        juce::Random r (5);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 512);
        for (int k = 0; k < 94; ++k)  // a second of full-scale noise
        {
            fillNoise (b, r, 1.0f);
            p.processBlock (b, midi);
        }
        float after = 0.0f;
        for (int k = 0; k < 20 * 94; ++k)  // twenty seconds of silence
        {
            // Cleared on each pass, because the buffer still holds the previous output, which
            // would otherwise be fed back in as input.
            b.clear();
            p.processBlock (b, midi);
            ASSERT_EQ (badSamples (b), 0);
            // (k + 1) * 512 / 48000 is the time at which this block ends. The block in which the
            // tail runs out is therefore counted whole: with a tail of 1 s, block 93 ends at 1.003
            // s and counts from its start at 0.992 s.
            if ((k + 1) * 512 / 48000.0 > tail) after = std::max (after, b.getMagnitude (0, 512));
        }
        // 1.3e-4 is about 78 dB below full scale.
        EXPECT_LT (after, 1.3e-4f) << c.name << " (tail " << tail << " s)";
    }
}

TEST (ProcessorBattery, AutomationEveryThirtyTwoSamples)
{
    bm::ShellProcessor p;
    p.prepareToPlay (48000.0, 32);
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> pos (0.0f, 1.0f);
    juce::Random r (2);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 32);
    float loudest = 0.0f;
    // 6000 blocks of 32 samples, four seconds in all.
    for (int k = 0; k < 48000 * 4 / 32; ++k)
    {
        // Two draws per parameter: the first decides with even odds whether it moves, the second
        // where to. About half of the parameters jump before each block, switches and choices
        // included.
        for (auto* q : p.getParameters())
            if (pos (rng) < 0.5f) q->setValueNotifyingHost (pos (rng));
        fillNoise (b, r);
        p.processBlock (b, midi);
        ASSERT_EQ (badSamples (b), 0) << "block " << k;
        loudest = std::max (loudest, b.getMagnitude (0, 32));
    }
    // The output setting alone can raise the level by 24 dB, nearly 16 times, so a limit of 64
    // leaves a factor of four above that and still catches a runaway filter.
    EXPECT_LT (loudest, 64.0f);
}

TEST (ProcessorBattery, StateReadsBackByteForByteAndRestoresTheSameSound)
{
    bm::ShellProcessor a;
    // Values away from the defaults (900 Hz, 35 %, 2 oct, 100 % mix), so a restore that did
    // nothing would show up in the comparison.
    setPlain (a, "freq", 1234.5f);
    setPlain (a, "res", 77.0f);
    setPlain (a, "depth", 3.3f);
    setPlain (a, "div", 6.0f);
    setPlain (a, "mix", 61.0f);
    // Text with quotes and braces of its own, which must survive being stored within the state.
    a.setUiText ("{\"look\":\"night\"}");
    a.winScale = 1.25;
    juce::MemoryBlock saved;
    a.getStateInformation (saved);

    bm::ShellProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    b.getStateInformation (again);
    // Compares a second save with the first, so a value that shifts slightly in conversion fails
    // here even where the sound would hide it.
    EXPECT_EQ (again, saved);

    // The same input through the original and the restored copy.
    for (auto* p : { &a, &b })
        p->prepareToPlay (44100.0, 256);
    // Equal seeds in two generators give both processors the same noise. Each needs its own
    // buffer, as processing overwrites it.
    juce::Random ra (9), rb (9);
    juce::MidiBuffer midi;
    for (int k = 0; k < 200; ++k)
    {
        juce::AudioBuffer<float> x (2, 256), y (2, 256);
        fillNoise (x, ra);
        fillNoise (y, rb);
        a.processBlock (x, midi);
        b.processBlock (y, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (x.getSample (c, i), y.getSample (c, i)) << "block " << k;
    }
}

// Tries all 36 pairs of six channel sets. The rule leaves three: mono to mono, mono to stereo and
// stereo to stereo. Stereo to mono fails on in.size() <= out.size(), and a disabled input is
// refused as well.
TEST (ProcessorBattery, BusLayoutsSupportedAndRefused)
{
    bm::ShellProcessor p;
    using CS = juce::AudioChannelSet;
    const CS sets[] = { CS::disabled(),  CS::mono(),         CS::stereo(),
                        CS::createLCR(), CS::quadraphonic(), CS::create5point1() };
    int supported = 0, tried = 0;
    for (const auto& in : sets)
        for (const auto& out : sets)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in);
            layout.outputBuses.add (out);
            const bool ok = p.checkBusesLayoutSupported (layout);
            const bool want = (out == CS::mono() || out == CS::stereo()) && (in == CS::mono() || in == CS::stereo())
                           && in.size() <= out.size();
            EXPECT_EQ (ok, want) << in.getDescription() << " -> " << out.getDescription();
            supported += ok;
            ++tried;
        }
    std::cout << "layouts tried: " << tried << ", supported: " << supported << "\n";

    // Every supported layout processes cleanly.
    for (const auto& [ins, outs] : { std::pair { 1, 1 }, std::pair { 1, 2 }, std::pair { 2, 2 } })
    {
        bm::ShellProcessor q;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (ins == 1 ? CS::mono() : CS::stereo());
        layout.outputBuses.add (outs == 1 ? CS::mono() : CS::stereo());
        ASSERT_TRUE (q.setBusesLayout (layout));
        q.prepareToPlay (48000.0, 128);
        // Input and output share one buffer, so it needs as many channels as the larger side: two
        // for mono to stereo.
        juce::AudioBuffer<float> b (std::max (ins, outs), 128);
        juce::Random r (4);
        fillNoise (b, r);
        juce::MidiBuffer midi;
        q.processBlock (b, midi);
        EXPECT_EQ (badSamples (b), 0);
    }
}

TEST (ProcessorBattery, PreparingAgainMidStreamAtANewRate)
{
    bm::ShellProcessor p;
    juce::Random r (8);
    juce::MidiBuffer midi;
    // The rates go up and down in turn, so each preparation must replace what the previous rate
    // left behind, whether it needs more or less than before.
    for (double rate : { 44100.0, 96000.0, 22050.0, 192000.0, 48000.0 })
    {
        p.prepareToPlay (rate, 300);  // no releaseResources in between
        EXPECT_EQ (p.getLatencySamples(), 83);
        for (int k = 0; k < 40; ++k)
        {
            juce::AudioBuffer<float> b (2, 300);
            fillNoise (b, r);
            p.processBlock (b, midi);
            ASSERT_EQ (badSamples (b), 0) << rate;
        }
    }
}

TEST (ProcessorBattery, MessageThreadRacesTheAudioThread)
{
    bm::ShellProcessor p;
    p.prepareToPlay (48000.0, 256);
    // The test's own data crosses threads only through these atomics. The audio thread merely
    // counts bad samples; the verdict falls on the main thread after the join.
    std::atomic<bool> stop { false };
    std::atomic<long> audioBlocks { 0 };
    std::atomic<int> bad { 0 };
    std::thread audio (
        [&]
        {
            juce::Random r (1);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> b (2, 256);
            // Runs unpaced, as fast as the machine allows, to meet the other thread at as many
            // points as possible; real time would be only about 281 blocks in 1.5 s.
            while (! stop)
            {
                fillNoise (b, r);
                p.processBlock (b, midi);
                bad += badSamples (b);
                ++audioBlocks;
            }
        });

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> pos (0.0f, 1.0f);
    juce::MemoryBlock state;
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    long rounds = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        for (auto* q : p.getParameters())
            q->setValueNotifyingHost (pos (rng));
        juce::DynamicObject::Ptr report (new juce::DynamicObject());
        p.engine->report (*report);
        p.engine->message (juce::JSON::parse (R"({"type":"set","k":"x","v":1})"));
        p.timerCallback();  // idle and latency, as the shell's timer does
        EXPECT_EQ (p.engine->latencySamples(), 83);
        // Saves and restores the state while blocks are being processed, so the parameters are
        // also written from here in mid-block.
        p.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.setUiText ("round " + juce::String (rounds));
        ++rounds;
    }
    // Has to come before join, which would otherwise wait forever for the audio loop to end.
    stop = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
    // Guards against a pass without a race: both threads must have gone round more than ten times.
    EXPECT_GT (audioBlocks.load(), 10);
    EXPECT_GT (rounds, 10);
}
