// One host block through the shell: what the engine is given, the dry delay
// and crossfade, cleaning, meters and transport, on fake and real engines.

#include "ShellRig.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace shelltest;
using Signal = testsupport::Signal;

namespace
{
/** Runs both channels through `p` in host blocks of `block` samples. */
void run (bm::ShellProcessor& p, Signal& left, Signal& right, int block)
{
    juce::MidiBuffer midi;
    // The last block may be shorter: 100 samples in blocks of 37 run as 37, 37 and 26. `block`
    // must be above 0 or the loop never advances, and `right` must be at least as long as `left`.
    for (size_t at = 0; at < left.size(); at += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, left.size() - at);
        float* chans[] = { left.data() + at, right.data() + at };
        // The buffer refers to the signals' own memory, so the output replaces the input in `left`
        // and `right`.
        juce::AudioBuffer<float> b (chans, 2, n);
        p.processBlock (b, midi);
    }
}

void setLayout (bm::ShellProcessor& p, juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    ASSERT_TRUE (p.setBusesLayout (l));
}

Signal ramp (int n)
{
    // The ramp starts at 0.001 rather than 0 and has no two equal samples, so silence, a shift or
    // a repeated sample all show up in a comparison.
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = 0.001f * (float) (i + 1);
    return s;
}
}

TEST (ShellPipeline, EngineGetsTheBlockTheValuesAndSilentSidechain)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, true);
    p->prepareToPlay (48000.0, 64);
    setPlain (*p, "gain", 73.0f);
    setPlain (*p, "bypass", 1.0f);

    Signal l = ramp (100), r = ramp (100);
    run (*p, l, r, 100);  // longer than announced: processed in full
    EXPECT_EQ (seen->processes, 1);
    EXPECT_EQ (seen->processChannels, 2);
    EXPECT_EQ (seen->processSamples, 100);
    // The values arrive in plain units and in the order of the description, gain first.
    EXPECT_EQ (seen->params, (std::vector<float> { 73.0f, 1.0f }));
    // The sidechain call still comes once per block without a sidechain bus; null pointers stand
    // for silence.
    EXPECT_EQ (seen->sidechains, 1);
    EXPECT_EQ (seen->sideLeft, nullptr);
    EXPECT_EQ (seen->sideRight, nullptr);
    EXPECT_EQ (l, ramp (100));  // engine bypass: the shell leaves the engine's output alone
}

TEST (ShellPipeline, SidechainChannelsFollowTheMainInput)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false, true);
    // The same shell is laid out and prepared again for each width, so nothing of the mono round
    // may remain in the stereo one.
    for (const auto& side : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::stereo());
        l.inputBuses.add (side);
        l.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p->setBusesLayout (l));
        p->prepareToPlay (48000.0, 8);

        // The sidechain channels follow the two main ones in the host's buffer. Sample i of
        // channel c is 10 * c + i, so the sidechain begins at 20 on the left and, if stereo, at 30
        // on the right.
        juce::AudioBuffer<float> b (2 + side.size(), 8);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < 8; ++i)
                b.setSample (c, i, (float) (10 * c + i));
        juce::MidiBuffer midi;
        p->processBlock (b, midi);

        ASSERT_NE (seen->sideLeft, nullptr);
        EXPECT_EQ (seen->sideCopyLeft, (std::vector<float> { 20, 21, 22, 23 }));
        const float firstRight = side.size() == 2 ? 30.0f : 20.0f;  // mono: channel 0 twice
        EXPECT_EQ (seen->sideCopyRight[0], firstRight);
    }
}

TEST (ShellPipeline, MonoInputIsUpmixedForEngineAndDryPath)
{
    auto seen = std::make_shared<Seen>();
    // With a silent engine, whatever appears at the output must come from the dry path.
    seen->output = Seen::Output::silence;
    auto p = fakeShell (seen, false);
    setLayout (*p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo());
    // Set before prepareToPlay, so the shell starts fully dry and no crossfade colours the
    // comparison.
    setPlain (*p, "bypass", 1.0f);  // the output is the dry copy
    p->prepareToPlay (48000.0, 32);

    Signal l = ramp (32), r (32, 9.0f);  // the second channel holds junk from the host
    run (*p, l, r, 32);
    // The left input must have replaced the 9.0 on the right before the engine ran.
    EXPECT_EQ (seen->inputLeft, seen->inputRight);
    EXPECT_EQ (r, ramp (32));
}

TEST (ShellPipeline, MonoLayoutProcessesAndMetersOneChannel)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false);
    setLayout (*p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    p->prepareToPlay (48000.0, 16);

    juce::AudioBuffer<float> b (1, 16);
    // Samples of plus and minus 0.5 have a peak and an RMS of 0.5 alike. Averaging over two
    // channels by mistake would give an RMS of 0.354.
    for (int i = 0; i < 16; ++i)
        b.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);
    juce::MidiBuffer midi;
    p->processBlock (b, midi);
    EXPECT_EQ (seen->processChannels, 1);
    EXPECT_FLOAT_EQ (p->rms.load(), 0.5f);
    EXPECT_FLOAT_EQ (p->peak.load(), 0.5f);
}

TEST (ShellPipeline, EngagedBypassGivesTheInputDelayedByTheLatency)
{
    auto seen = std::make_shared<Seen>();
    seen->latency = 64;
    seen->output = Seen::Output::silence;
    auto p = fakeShell (seen, false);
    setPlain (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 37);

    const auto in = testsupport::noise (1000, 0.5, 7);
    Signal l = in, r = in;
    // The right channel is the left one inverted, so swapped channels or a shared delay line
    // cannot pass.
    for (auto& v : r)
        v = -v;
    run (*p, l, r, 37);  // odd blocks wrap the delay line at every position
    for (size_t i = 0; i < in.size(); ++i)
    {
        // The first 64 samples come out of the empty line. The comparison is exact because a fully
        // dry output must be the input bit for bit, with no gain applied.
        const float want = i < 64 ? 0.0f : in[i - 64];
        ASSERT_EQ (l[i], want) << i;
        ASSERT_EQ (r[i], -want) << i;
    }

    // A new prepare clears the line.
    p->prepareToPlay (48000.0, 37);
    Signal l2 (64, 0.25f), r2 (64, 0.25f);
    run (*p, l2, r2, 37);
    EXPECT_EQ (l2[63], 0.0f);
}

TEST (ShellPipeline, BypassCrossfadesLinearlyIn20Milliseconds)
{
    auto seen = std::make_shared<Seen>();
    seen->output = Seen::Output::silence;  // wet 0, dry 1: the output is the crossfade
    auto p = fakeShell (seen, false);
    // 20 ms at 1000 Hz is 0.02 * 1000 = 20 samples, and 1 / 20 gives the step.
    p->prepareToPlay (1000.0, 30);  // 20 ms = 20 samples, step 0.05

    Signal l (30, 1.0f), r (30, 1.0f);
    run (*p, l, r, 30);
    EXPECT_EQ (l, Signal (30, 0.0f));

    setPlain (*p, "bypass", 1.0f);
    l.assign (30, 1.0f), r.assign (30, 1.0f);
    // The fade moves before the first sample is mixed: sample 0 is 0.05, sample 19 reaches 1, and
    // the last ten stay there.
    run (*p, l, r, 30);
    for (int i = 0; i < 30; ++i)
        ASSERT_NEAR (l[(size_t) i], std::min (1.0, 0.05 * (i + 1)), 1e-5) << i;

    setPlain (*p, "bypass", 0.0f);
    l.assign (30, 1.0f), r.assign (30, 1.0f);
    // The way back mirrors it, from 0.95 at sample 0 to 0 at sample 19.
    run (*p, l, r, 30);
    for (int i = 0; i < 30; ++i)
        ASSERT_NEAR (l[(size_t) i], std::max (0.0, 1.0 - 0.05 * (i + 1)), 1e-5) << i;

    // Prepared while bypassed: starts fully dry.
    setPlain (*p, "bypass", 1.0f);
    // The block before ended fully wet, so without this prepare the output would climb from 0.05
    // again instead of being 1 throughout.
    p->prepareToPlay (1000.0, 30);
    l.assign (30, 1.0f), r.assign (30, 1.0f);
    run (*p, l, r, 30);
    EXPECT_EQ (l, Signal (30, 1.0f));
}

TEST (ShellPipeline, NoCrossfadeWhenTheEngineBypassesOrThereIsNoBypass)
{
    {
        // The engine bypasses itself: the host's switch never fades the shell.
        auto seen = std::make_shared<Seen>();
        seen->output = Seen::Output::silence;
        auto p = fakeShell (seen, true);
        p->prepareToPlay (1000.0, 40);
        setPlain (*p, "bypass", 1.0f);
        // 40 samples are twice the length of a fade, so one that started would have reached 1 well
        // before the end.
        Signal l (40, 1.0f), r (40, 1.0f);
        run (*p, l, r, 40);
        EXPECT_EQ (l, Signal (40, 0.0f));
    }
    {
        // The description names no parameter as bypass.
        auto seen = std::make_shared<Seen>();
        seen->output = Seen::Output::silence;
        // The last argument is the id the description names as its bypass. The parameter called
        // "bypass" still exists and is switched on below, but must have no effect on the shell.
        auto p = fakeShell (seen, false, false, false, "nothing");
        setPlain (*p, "bypass", 1.0f);
        p->prepareToPlay (1000.0, 40);
        Signal l (40, 1.0f), r (40, 1.0f);
        run (*p, l, r, 40);
        EXPECT_EQ (l, Signal (40, 0.0f));
    }
}

// The host's own bypass (processBlockBypassed) acts as the bypass switch for
// those blocks without moving it: the engine is told, or the shell fades to
// the delayed dry signal, and back when the host lets go.
TEST (ShellPipeline, TheHostsBypassActsAsTheSwitch)
{
    struct Case
    {
        const char* name;
        bool engineBypass;
        const char* bypassId;
    };
    for (const auto& c : { Case { "engine bypasses itself", true, "bypass" }, Case { "shell fades", false, "bypass" },
                           Case { "no switch at all", false, "nothing" } })
    {
        SCOPED_TRACE (c.name);
        auto seen = std::make_shared<Seen>();
        seen->output = Seen::Output::silence;  // wet 0, dry 1: the output is the fade
        auto p = fakeShell (seen, c.engineBypass, false, false, c.bypassId);
        p->prepareToPlay (1000.0, 30);  // 20 ms = 20 samples, step 0.05
        juce::MidiBuffer midi;

        Signal l (30, 1.0f), r (30, 1.0f);
        float* chans[] = { l.data(), r.data() };
        // The buffer keeps pointing at l and r for both blocks. Assigning the same 30 samples
        // below does not move their storage, so it stays valid.
        juce::AudioBuffer<float> b (chans, 2, 30);
        p->processBlockBypassed (b, midi);
        EXPECT_EQ (plain (*p, "bypass"), 0.0f) << "the host's bypass moved the switch";
        if (c.engineBypass)
        {
            // The engine sees bypass as 1 while the parameter itself still reads 0; 50 is the gain
            // nobody has moved.
            EXPECT_EQ (seen->params, (std::vector<float> { 50.0f, 1.0f }));
            EXPECT_EQ (l, Signal (30, 0.0f));  // the engine's own output, untouched
        }
        else
        {
            // The case without a switch comes here too: the host's bypass must fade the shell even
            // if the description names no bypass parameter.
            for (int i = 0; i < 30; ++i)
                ASSERT_NEAR (l[(size_t) i], std::min (1.0, 0.05 * (i + 1)), 1e-5) << i;
        }

        // Let go: the next ordinary block plays the engine again.
        l.assign (30, 1.0f), r.assign (30, 1.0f);
        // The fade runs back from the fully dry state the bypassed block left behind, so sample 0
        // is 0.95 and not a jump to 0.
        p->processBlock (b, midi);
        if (c.engineBypass) EXPECT_EQ (seen->params, (std::vector<float> { 50.0f, 0.0f }));
        else
            for (int i = 0; i < 30; ++i)
                ASSERT_NEAR (l[(size_t) i], std::max (0.0, 1.0 - 0.05 * (i + 1)), 1e-5) << i;
    }
}

TEST (ShellPipeline, BrokenSamplesBecomeZeroAndNeverReachTheMeters)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto seen = std::make_shared<Seen>();
    seen->output = Seen::Output::nanAt3;
    auto p = fakeShell (seen, false);
    p->prepareToPlay (48000.0, 8);
    Signal l (8, 0.5f), r (8, -0.25f);
    run (*p, l, r, 8);
    EXPECT_EQ (l[3], 0.0f);
    EXPECT_EQ (r[3], 0.0f);
    // Only the broken sample is replaced; its neighbour keeps the engine's value.
    EXPECT_EQ (l[4], 0.5f);
    EXPECT_FLOAT_EQ (p->peak.load(), 0.5f);
    // A single NaN in the sum of squares would make the whole RMS NaN.
    EXPECT_TRUE (std::isfinite (p->rms.load()));

    // Broken input never sticks in the delay line or the dry output.
    auto seen2 = std::make_shared<Seen>();
    seen2->latency = 4;
    seen2->output = Seen::Output::silence;
    auto q = fakeShell (seen2, false);
    setPlain (*q, "bypass", 1.0f);
    // Prepared for 8 but run in blocks of 6, so the 12 samples take two blocks and the delay
    // carries over between them.
    q->prepareToPlay (48000.0, 8);
    Signal a = { 1, nan, inf, -inf, 1, 1, 1, 1, 1, 1, 1, 1 }, b = a;
    run (*q, a, b, 6);
    // With a latency of 4, outputs 0 to 3 come from the empty line and output 4 is input 0.
    // Outputs 5 to 7 are the three broken inputs, now zeros, and from 8 on the ones follow.
    EXPECT_EQ (a, (Signal { 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1 }));
    EXPECT_TRUE (std::isfinite (q->rms.load()) && std::isfinite (q->peak.load()));
}

TEST (ShellPipeline, PeakHoldsUntilTakenAndRmsIsTheLatestBlock)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, true);
    p->prepareToPlay (48000.0, 4);
    Signal l = { 0.8f, -0.8f, 0.8f, -0.8f }, r = l;
    run (*p, l, r, 4);
    Signal l2 = { 0.1f, -0.1f, 0.1f, -0.1f }, r2 = { 0.3f, -0.3f, 0.3f, -0.3f };
    run (*p, l2, r2, 4);
    EXPECT_FLOAT_EQ (p->peak.load(), 0.8f);
    // The RMS averages the squares over both channels, sqrt (0.05) = 0.224, and the louder first
    // block has no part in it.
    EXPECT_NEAR (p->rms.load(), std::sqrt ((0.01 + 0.09) / 2.0), 1e-7);

    // exchange reads and clears in one atomic step, so a peak stored in between cannot be lost.
    EXPECT_FLOAT_EQ (p->peak.exchange (0.0f), 0.8f);  // the editor takes it
    run (*p, l2, r2, 4);
    // The peak is the larger of the two channels, here the right one.
    EXPECT_FLOAT_EQ (p->peak.load(), 0.3f);

    // An empty block does nothing at all.
    const int before = seen->processes;
    // Two channels but no samples: the engine must not be called, and the meters keep what they
    // had.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (seen->processes, before);
    EXPECT_FLOAT_EQ (p->peak.load(), 0.3f);
}

TEST (ShellPipeline, TransportReachesTheEngineAndTheEditorValues)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, true);
    p->prepareToPlay (48000.0, 16);

    Signal l (16, 0.0f), r (16, 0.0f);
    run (*p, l, r, 16);  // no play head yet
    EXPECT_FALSE (seen->host.hasBpm || seen->host.playing || seen->host.hasPosition);
    // 120 is only a stand-by tempo; hasBpm being false tells the engine that the host did not give
    // it.
    EXPECT_EQ (seen->host.bpm, 120.0);

    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo pos;
    pos.setBpm (97.0);
    pos.setIsPlaying (true);
    pos.setPpqPosition (12.5);
    pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    head.position = pos;
    p->setPlayHead (&head);
    run (*p, l, r, 16);
    EXPECT_EQ (seen->host.bpm, 97.0);
    EXPECT_TRUE (seen->host.hasBpm && seen->host.playing && seen->host.hasPosition);
    EXPECT_EQ (seen->host.ppq, 12.5);
    EXPECT_EQ (seen->host.numerator, 7);
    EXPECT_EQ (seen->host.denominator, 8);
    // 97 and 12.5 are exact in binary, so these values can be compared without a tolerance.
    EXPECT_EQ (p->bpm.load(), 97.0f);
    EXPECT_TRUE (p->playing.load() && p->hasPos.load());
    EXPECT_EQ (p->ppq.load(), 12.5);

    // The play head is still attached but returns no position, so the tempo and flags of the last
    // block must not linger.
    head.position = {};  // the play head has nothing to say: back to defaults
    run (*p, l, r, 16);
    EXPECT_EQ (p->bpm.load(), 120.0f);
    EXPECT_FALSE (p->playing.load() || p->hasPos.load());
    // head was declared after p and is destroyed first, so p must let go of it here.
    p->setPlayHead (nullptr);
}

TEST (ShellPipeline, MidiEffectLightsThePeakOnAPlayedNote)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false, false, true);
    p->prepareToPlay (48000.0, 32);

    juce::AudioBuffer<float> b (1, 32);
    b.clear();
    juce::MidiBuffer midi;
    // A note-on with velocity 0 means note-off in MIDI, so it must not light the peak.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 3);
    p->processBlock (b, midi);
    EXPECT_EQ (seen->midiCalls, 1);
    EXPECT_EQ (seen->processes, 0);
    EXPECT_EQ (p->peak.load(), 0.0f);

    // Velocity 1 is the softest note that counts, and it still lights the peak fully, to 1.
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 1), 5);
    // Audio the host left in the buffer has to be wiped, and must not reach the RMS either.
    b.setSample (0, 0, 0.7f);
    p->processBlock (b, midi);
    EXPECT_EQ (p->peak.load(), 1.0f);
    EXPECT_EQ (b.getSample (0, 0), 0.0f);  // no audio leaves a MIDI effect
    EXPECT_EQ (p->rms.load(), 0.0f);
}

TEST (ShellPipeline, RealEngineAtMixZeroGivesTheDelayedInputAtOutputLevel)
{
    bm::ShellProcessor p;
    setPlain (p, "mix", 0.0f);
    p.prepareToPlay (48000.0, 256);
    const auto in = testsupport::noise (48000, 0.3, 3);
    Signal l = in, r = in;
    run (p, l, r, 256);

    // -3 dB is a factor of 10^(-0.15) = 0.708.
    const double gain = std::pow (10.0, -3.0 / 20.0);  // the Lite's fixed output level
    double worst = 0.0;
    // The comparison starts after 9600 samples, 0.2 s, and so leaves out the start of the run. It
    // also keeps i - 83 from wrapping below zero, as i is unsigned; 83 samples is the delay
    // expected at this rate.
    for (size_t i = 9600; i < in.size(); ++i)
        worst = std::max (worst, std::abs (l[i] - gain * in[i - 83]));
    EXPECT_LT (worst, 1e-4);
}

TEST (ShellPipeline, ProcessBlockAllocatesNothing)
{
    if (! testsupport::AllocationScope::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    bm::ShellProcessor p;
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo pos;
    pos.setBpm (128.0);
    pos.setIsPlaying (true);
    head.position = pos;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    // The phase counts on across blocks, so the sine has no jump between them. Each block needs a
    // new fill because processBlock overwrites the buffer.
    auto fill = [&b] (int k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                b.setSample (c, i, 0.5f * std::sin (0.01f * (float) (k * 512 + i)));
    };
    for (int k = 0; k < 8; ++k)  // past any first-block work
    {
        fill (k);
        p.processBlock (b, midi);
    }
    long allocations = 0, releases = 0;
    for (int k = 8; k < 60; ++k)
    {
        fill (k);
        // The move is made before the scope opens, so only processBlock is counted and not what
        // setting a parameter costs. The frequency climbs from 440 at k = 8 to 1970 at k = 59.
        setPlain (p, "freq", 200.0f + 30.0f * (float) k);  // parameter moves between blocks
        testsupport::AllocationScope scope;
        p.processBlock (b, midi);
        allocations += scope.count();
        releases += scope.releases();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (releases, 0) << "free() or delete called on the audio thread";
    // A signal at the output shows that the counted blocks did real work and were not skipped.
    EXPECT_GT (p.rms.load(), 0.0f);
    // head is destroyed before p, so it is detached first.
    p.setPlayHead (nullptr);
}
