/*
 * Runs a processing frame around a fake engine and checks what the frame adds: slicing, input
 * cleaning, the delayed dry signal, fades, silencing of broken output, metering and message
 * routing. The Probe records what run() receives and then lets a test's body function overwrite
 * the same buffers, so both sides of the engine can be checked. Audio tests call prepare() first
 * and then push signals through with renderBlocks(). Between those calls they may change the
 * settings vector or the probe's delay, and the frame has to notice either one while running.
 */
#include "fx/FxProcessor.h"
#include "support/AllocationCounter.h"
#include "support/RealtimeExempt.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace testsupport;

namespace
{
// An engine that records what the frame hands it. Settings: mix %, out dB, bypass.
class Probe : public bm::fx::Processor
{
public:
    // Three settings, then the positions of mix, output level and bypass; settings() has to build
    // its vector in the same order.
    Probe() : Processor (3, 0, 1, 2) {}

    // Read again at each latencyFor() call, so a test can change it between blocks. The probe only
    // declares this delay and does not delay its own output.
    int delay = 0;
    bool record = true;
    int changes = 0, resets = 0;
    std::vector<int> slices;
    std::vector<double> ppqSeen, leftSeen, rightSeen;
    std::function<void (double*, double*, int)> body;
    juce::String lastKey, lastOther;

    int latencyFor() override { return delay; }
    void changed() override { ++changes; }
    void reset() override { ++resets; }
    void run (double* left, double* right, int n) override
    {
        // Recording comes before body, which writes into the same buffers and would otherwise hide
        // what the frame passed in. The vectors grow and so allocate.
        if (record)
        {
            TEST_RECORDING_EXEMPT
            slices.push_back (n);
            ppqSeen.push_back (host.ppq);
            leftSeen.insert (leftSeen.end(), left, left + n);
            rightSeen.insert (rightSeen.end(), right, right + n);
        }
        if (body) body (left, right, n);
    }
    void faceSetting (const juce::String& k, const juce::var&) override { lastKey = k; }
    void other (const juce::var& m) override { lastOther = juce::JSON::toString (m, true); }
};

std::vector<float> settings (float mix = 100.0f, float outDb = 0.0f, float bypass = 0.0f)
{
    return { mix, outDb, bypass };
}

// Reading a report also clears the frame's meters, so a test that needs several values has to keep
// the returned object.
juce::DynamicObject::Ptr reportOf (bm::Engine& e)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    e.report (*o);
    return o;
}
}

TEST (Frame, SlicesBlocksAndAdvancesTheSongPosition)
{
    // The lengths lie around the 128-sample slice limit: 127 and 128 fit one slice, 129 becomes
    // 128 + 1, and 4096 becomes 32 slices.
    for (int block : { 1, 127, 128, 129, 4096 })
        for (bool playing : { true, false })
        {
            Probe p;
            p.prepare (48000.0, block, 2);
            auto s = settings();
            p.latencyHint (s.data());
            Stereo a { noise (block, 0.1), noise (block, 0.1, 2) };
            bm::HostInfo host;
            host.bpm = 90.0;
            host.playing = playing;
            host.hasPosition = true;
            host.ppq = 10.0;
            renderBlocks (p, a, s, block, host);

            int total = 0;
            for (size_t i = 0; i < p.slices.size(); ++i)
            {
                EXPECT_LE (p.slices[i], 128);
                EXPECT_EQ (p.slices[i], std::min (128, block - total));
                // The position belongs to a slice's first sample and counts quarter notes. At 90
                // BPM the second slice starts at 10 + 128 / 48000 * 1.5 = 10.004, while a stopped
                // host stays at 10.
                const double expected = playing ? 10.0 + total / 48000.0 * 90.0 / 60.0 : 10.0;
                EXPECT_NEAR (p.ppqSeen[i], expected, 1e-12);
                total += p.slices[i];
            }
            EXPECT_EQ (total, block);
        }
}

TEST (Frame, CleansTheInputBeforeTheEngineSeesIt)
{
    Probe p;
    p.prepare (48000.0, 64, 2);
    auto s = settings();
    const float in[] = { std::nanf (""), 1e-25f, 100.0f, -100.0f, INFINITY, -INFINITY, 0.5f };
    // NaN and the tiny 1e-25 become 0. Values beyond 64, infinities included, are clamped to 64
    // with their sign kept.
    const double want[] = { 0.0, 0.0, 64.0, -64.0, 64.0, -64.0, 0.5 };
    Stereo a { Signal (std::begin (in), std::end (in)), Signal (std::begin (in), std::end (in)) };
    renderBlocks (p, a, s, 64);
    for (size_t i = 0; i < std::size (want); ++i)
    {
        EXPECT_EQ (p.leftSeen[i], want[i]) << i;
        EXPECT_EQ (p.rightSeen[i], want[i]) << i;
    }
}

TEST (Frame, MonoBufferGivesTheEngineTwoEqualSides)
{
    Probe p;
    // Spoils the right side after it was recorded. It must not reach the mono output, and the next
    // slice must get a fresh copy of the left.
    p.body = [] (double* L, double* R, int n)
    {
        for (int i = 0; i < n; ++i)
            R[i] = -L[i] * 7.0;
    };
    p.prepare (48000.0, 256, 1);
    auto s = settings();
    Signal mono = noise (300, 0.3);
    const Signal in = mono;
    renderBlocksMono (p, mono, s, 256);
    ASSERT_EQ (p.leftSeen.size(), 300u);
    for (size_t i = 0; i < 300; ++i)
    {
        EXPECT_EQ (p.leftSeen[i], p.rightSeen[i]);
        EXPECT_EQ (mono[i], in[i]);  // the left output is the (identity) left engine output
    }
}

TEST (Frame, FirstSliceAdoptsTheDelayAtFullLevel)
{
    Probe p;
    p.delay = 83;
    p.prepare (48000.0, 512, 2);
    auto s = settings();
    EXPECT_EQ (p.latencyHint (s.data()), 83);
    EXPECT_EQ (p.latencySamples(), 83);
    Stereo a { constant (512, 0.5f), constant (512, 0.5f) };
    renderBlocks (p, a, s, 512);
    EXPECT_EQ (p.latencySamples(), 83);
    EXPECT_EQ (a.left[0], 0.5f);  // identity engine, full level from the first sample
    EXPECT_EQ (a.right[511], 0.5f);
}

TEST (Frame, MixZeroAndBypassGiveTheAlignedDrySignal)
{
    // The long run crosses the end of the dry line's ring with blocks that do
    // not divide it, and an odd block length leaves a last odd sample.
    struct Case
    {
        int delay, block, length;
    };
    for (const Case c : { Case { 83, 256, 4096 }, Case { 0, 97, 4096 }, Case { 83, 97, 140000 } })
        for (int mode = 0; mode < 2; ++mode)
        {
            Probe p;
            p.delay = c.delay;
            p.body = [] (double* L, double* R, int n)
            {
                for (int i = 0; i < n; ++i)
                    L[i] = R[i] = 0.25;
            };
            p.prepare (48000.0, c.block, 2);
            // Mode 0 is mix 0 % with the -6 dB output level still applied, a factor of about
            // 0.501. Mode 1 is bypass, which ignores that level.
            auto s = mode == 0 ? settings (0.0f, -6.0f, 0.0f) : settings (100.0f, -6.0f, 1.0f);
            Stereo a { noise (c.length, 0.5), noise (c.length, 0.5, 9) };
            const Stereo in = a;
            renderBlocks (p, a, s, c.block);
            const double gain = mode == 0 ? std::pow (10.0, -6.0 / 20.0) : 1.0;
            for (int i = 0; i < c.length; ++i)
            {
                // The dry signal waits for the engine's declared delay: with 83, output sample 83
                // is input sample 0 and the samples before it are silent.
                const float dryL = i >= c.delay ? in.left[(size_t) (i - c.delay)] : 0.0f;
                const float dryR = i >= c.delay ? in.right[(size_t) (i - c.delay)] : 0.0f;
                ASSERT_EQ (a.left[(size_t) i], (float) (dryL * gain))
                    << "mode " << mode << " delay " << c.delay << " block " << c.block << " at " << i;
                ASSERT_EQ (a.right[(size_t) i], (float) (dryR * gain)) << "at " << i;
            }
        }
}

TEST (Frame, BypassGlidesToTheDrySignalOverTwentyMilliseconds)
{
    Probe p;
    // A silent engine leaves only the dry share, so with an input of 1 the output directly shows
    // how far the glide has come.
    p.body = [] (double* L, double* R, int n)
    {
        for (int i = 0; i < n; ++i)
            L[i] = R[i] = 0.0;
    };
    p.prepare (48000.0, 128, 2);
    auto on = settings (100.0f, 0.0f, 0.0f);
    Stereo a { constant (128, 1.0f), constant (128, 1.0f) };
    renderBlocks (p, a, on, 128);
    EXPECT_EQ (a.left[127], 0.0f);  // fully wet, engine silent

    auto off = settings (100.0f, 0.0f, 1.0f);
    Stereo b { constant (9600, 1.0f), constant (9600, 1.0f) };
    renderBlocks (p, b, off, 128);
    // After one time constant (20 ms = 960 samples) about 63 % of the way.
    EXPECT_NEAR (b.left[959], 1.0 - std::exp (-1.0), 0.01);
    // 9600 samples are ten time constants, which leaves exp(-10), about 0.00005, still to go.
    EXPECT_NEAR (b.left[9599], 1.0, 1e-4);
    for (size_t i = 1; i < b.left.size(); ++i)
        ASSERT_GE (b.left[i], b.left[i - 1]);  // smooth, no step back
}

TEST (Frame, DelayChangeFadesOutWaitsAndFadesIn)
{
    Probe p;
    p.prepare (48000.0, 128, 2);
    auto s = settings();
    Stereo warm { constant (1280, 1.0f), constant (1280, 1.0f) };
    renderBlocks (p, warm, s, 128);
    ASSERT_EQ (p.latencySamples(), 0);

    // The settings stay the same, so the frame has to pick up the new delay without a change in
    // them. The warm-up above matters, since a first slice would adopt the delay without fading.
    p.delay = 1000;
    Stereo a { constant (9600, 1.0f), constant (9600, 1.0f) };
    renderBlocks (p, a, s, 128);
    // 10 ms down (480 samples, rounded up to whole slices), then the switch.
    EXPECT_GT (a.left[100], 0.5f);
    int switched = -1;
    for (int i = 0; i < 9600 && switched < 0; ++i)
        if (a.left[(size_t) i] == 0.0f) switched = i;
    EXPECT_GE (switched, 480);
    // In whole slices, 480 samples become 4 * 128 = 512.
    EXPECT_LE (switched, 480 + 128);
    EXPECT_EQ (p.latencySamples(), 1000);
    // Silent while the new delay's length passes, then up over 10 ms.
    int firstSound = -1;
    for (int i = switched; i < 9600 && firstSound < 0; ++i)
        if (a.left[(size_t) i] > 0.0f) firstSound = i;
    EXPECT_GE (firstSound - switched, 1000);
    EXPECT_LE (firstSound - switched, 1000 + 256);
    EXPECT_EQ (a.left[(size_t) firstSound + 480 + 128], 1.0f);
    for (int i = 1; i < 9600; ++i)
        ASSERT_LE (std::abs (a.left[(size_t) i] - a.left[(size_t) i - 1]), 0.01f) << i;  // no click
}

TEST (Frame, BrokenOutputIsSilencedAndTheEngineReset)
{
    Probe p;
    int calls = 0;
    p.body = [&calls] (double* L, double* R, int n)
    {
        // The old count is compared, so 2 means the third call, whose slice starts at sample 256.
        if (calls++ == 2)
            for (int i = 10; i < 20; ++i)
                L[i] = std::nan ("");
        // The count has moved on by now, so 4 means the fourth call, starting at sample 384. The
        // value is finite but still counts as broken.
        if (calls == 4) R[5] = 2e9;
        juce::ignoreUnused (n);
    };
    p.prepare (48000.0, 128, 2);
    auto s = settings();
    Stereo a { constant (128 * 6, 0.5f), constant (128 * 6, 0.5f) };
    const int resetsBefore = p.resets;
    renderBlocks (p, a, s, 128);
    for (int i = 0; i < 128 * 6; ++i)
    {
        // Only the broken samples are silenced, but on both sides, although each fault was written
        // to one side.
        const bool broken = (i >= 256 + 10 && i < 256 + 20) || i == 384 + 5;
        ASSERT_EQ (a.left[(size_t) i], broken ? 0.0f : 0.5f) << i;
        ASSERT_EQ (a.right[(size_t) i], broken ? 0.0f : 0.5f) << i;
    }
    // One reset per broken slice, however many bad samples it holds.
    EXPECT_EQ (p.resets - resetsBefore, 2);
}

TEST (Frame, ChangedIsCalledOncePerDifferentSettings)
{
    Probe p;
    p.prepare (48000.0, 64, 2);
    Stereo a { constant (64, 0.1f), constant (64, 0.1f) };
    auto s = settings();
    renderBlocks (p, a, s, 64);
    // The first block counts as a change, as there are no earlier settings to match.
    EXPECT_EQ (p.changes, 1);
    renderBlocks (p, a, s, 64);
    EXPECT_EQ (p.changes, 1);
    s[1] = -1.0f;
    renderBlocks (p, a, s, 64);
    renderBlocks (p, a, s, 64);
    EXPECT_EQ (p.changes, 2);
}

TEST (Frame, ReportsPeaksOnceAndClearsThem)
{
    Probe p;
    p.delay = 83;
    p.prepare (44100.0, 256, 2);
    auto s = settings (100.0f, 0.0f, 0.0f);
    p.latencyHint (s.data());
    // Peaks are absolute values over both sides, so -0.75 on the right outweighs 0.5 on the left.
    Stereo a { constant (256, 0.5f), constant (256, -0.75f) };
    renderBlocks (p, a, s, 256);
    auto first = reportOf (p);
    EXPECT_EQ (first->getProperty ("type").toString(), "meter");
    EXPECT_DOUBLE_EQ ((double) first->getProperty ("inPk"), 0.75);
    EXPECT_DOUBLE_EQ ((double) first->getProperty ("outPk"), 0.75);
    EXPECT_EQ ((int) first->getProperty ("latency"), 83);
    EXPECT_EQ ((double) first->getProperty ("sr"), 44100.0);
    EXPECT_TRUE ((bool) first->getProperty ("live"));
    EXPECT_EQ ((int) first->getProperty ("span"), 256);
    EXPECT_EQ ((int) first->getProperty ("overruns"), 0);

    auto second = reportOf (p);
    EXPECT_EQ ((double) second->getProperty ("inPk"), 0.0);
    EXPECT_EQ ((double) second->getProperty ("outPk"), 0.0);
    EXPECT_FALSE ((bool) second->getProperty ("live"));
    EXPECT_EQ ((int) second->getProperty ("span"), 0);
}

TEST (Frame, RoutesPageMessages)
{
    Probe p;
    p.message (juce::JSON::parse (R"({"type":"set","k":"glow","v":3})"));
    EXPECT_EQ (p.lastKey, "glow");
    p.message (juce::JSON::parse (R"({"type":"poke","x":1})"));
    EXPECT_TRUE (p.lastOther.contains ("poke"));
    // A value that is not an object has no type to look at and goes to other(), like an object of
    // an unfamiliar type.
    p.message (juce::var (42));
    EXPECT_EQ (p.lastOther, "42");
}

TEST (Frame, ProcessingAllocatesNothingAfterPreparation)
{
    if (! testsupport::AllocationScope::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    Probe p;
    p.delay = 83;
    p.record = false;
    p.prepare (48000.0, 512, 2);
    auto s = settings();
    p.latencyHint (s.data());
    Stereo a { noise (512, 0.5), noise (512, 0.5, 3) };
    long count = 0;
    {
        AllocationScope scope;
        for (int k = 0; k < 50; ++k)
        {
            // Moving the mix every round and bypass every ten rounds brings settings changes and
            // glides into the counted region.
            s[0] = (float) (k % 100);
            s[2] = (float) ((k / 10) % 2);
            renderBlocks (p, a, s, 512);
        }
        count = scope.count();
    }
    EXPECT_EQ (count, 0);
}
