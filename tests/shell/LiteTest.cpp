/*
 * Checks the description of the Lite, the table that turns its six host values into the 21
 * settings of the full engine, and the wrapper that passes the result on. Several tests use the
 * real table, taken from an engine its own factory built; one builds a small table by hand, and
 * another puts a recording engine behind the wrapper to see what arrives. Host arrays follow the
 * order of the parameter list, so a host index and a settings index are different things.
 */
#include "shell/Config.h"
#include "support/RealtimeExempt.h"
#include "shell/Lite.h"
#include "zarnet/ZarnetParams.h"

#include <gtest/gtest.h>

namespace
{
// A full engine stand-in that records the settings arrays it is given.
struct Recorder : bm::Engine
{
    // Both vectors belong to the test and must outlive the engine, which writes through these
    // pointers.
    std::vector<float>* lastProcess;
    std::vector<float>* lastHint;
    explicit Recorder (std::vector<float>* p, std::vector<float>* h) : lastProcess (p), lastHint (h) {}
    void prepare (double, int, int) override {}
    // Copies 21 floats, so it must be handed a full settings array; the six host values alone
    // would be read past their end.
    void process (juce::AudioBuffer<float>&, const float* s, const bm::HostInfo&) override
    {
        TEST_RECORDING_EXEMPT
        lastProcess->assign (s, s + 21);
    }
    // The tail and the latency hint are computed from the settings, so the answer itself tells
    // which array arrived: a first entry of 1500 gives 1.5 seconds, a second entry of 60 gives a
    // hint of 60.
    double tailSeconds (const float* s) const override { return s[0] / 1000.0; }
    int latencySamples() const override { return 7; }
    int latencyHint (const float* s) override
    {
        lastHint->assign (s, s + 21);
        return (int) s[1];
    }
    void report (juce::DynamicObject&) override {}
    void setSidechain (const float*, const float*) override {}
    void message (const juce::var&) override {}
};

// Returns by value, so the table survives the engine, which is destroyed when the call ends. The
// cast to a reference throws if the factory makes another type of engine.
bm::Lite liteOfThisBuild()
{
    // The factory keeps its own copy of the Lite; reach it through a fresh engine.
    auto engine = bm::describePlugin().makeEngine();
    return dynamic_cast<bm::LiteEngine&> (*engine).description();
}
}

TEST (Description, HasTheSixParametersOfTheLite)
{
    const auto c = bm::describePlugin();
    EXPECT_EQ (c.width, 900);
    EXPECT_EQ (c.height, 560);
    EXPECT_TRUE (c.engineBypass);
    EXPECT_FALSE (c.sidechain || c.midiInput || c.instrument || c.midiEffect);
    // A wrong count ends the test here, because the loop below indexes six entries.
    ASSERT_EQ (c.params.size(), 6u);
    const char* ids[] = { "freq", "res", "depth", "div", "mix", "bypass" };
    const char* names[] = { "Frequency", "Resonance", "Depth", "Note", "Mix", "Bypass" };
    const float defs[] = { 900, 35, 2, 4, 100, 0 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (c.params[i].id, ids[i]);
        EXPECT_EQ (c.params[i].name, names[i]);
        EXPECT_EQ (c.params[i].def, defs[i]);
    }
    // The value of a choice is its index: eight choices run from 0 to 7, and the default of 4 is
    // the fifth.
    EXPECT_EQ (c.params[3].choices.size(), 8);
    EXPECT_EQ (c.params[3].max, 7.0f);
    EXPECT_EQ (c.params[0].mapping(), bm::ParamSpec::Log);
}

TEST (Description, DefaultRecordIsEmpty)
{
    const bm::Config c;
    EXPECT_EQ (c.width, 900);
    EXPECT_EQ (c.height, 660);
    EXPECT_EQ (c.bypassId, "bypass");
    EXPECT_FALSE (c.engineBypass || c.sidechain || c.midiInput || c.instrument || c.midiEffect);
    EXPECT_EQ (c.resourceNames, nullptr);
    EXPECT_EQ (c.resourceCount, 0);
    EXPECT_FALSE ((bool) c.makeEngine);
}

TEST (Description, FactoryOutlivesTheRecordAndMakesIndependentEngines)
{
    std::function<std::unique_ptr<bm::Engine>()> factory;
    {
        auto c = bm::describePlugin();
        auto copy = c;
        factory = copy.makeEngine;
    }
    // Both records are destroyed by now, so the factory must itself hold what it needs.
    auto a = factory(), b = factory();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (a.get(), b.get());
    a->prepare (48000.0, 64, 2);
    b->prepare (48000.0, 64, 2);
    std::vector<float> pa = { 1000, 50, 3, 2, 80, 0 }, pb = { 900, 35, 2, 4, 100, 0 };
    juce::AudioBuffer<float> buf (2, 64);
    buf.clear();
    a->process (buf, pa.data(), {});
    b->process (buf, pb.data(), {});
    // The two engines ran with different settings and must still report the same latency.
    EXPECT_EQ (a->latencySamples(), 83);
    EXPECT_EQ (b->latencySamples(), 83);
}

TEST (LiteLinks, AssembleTheFullSettingsFromHostValues)
{
    const auto lite = liteOfThisBuild();
    ASSERT_EQ (lite.base.size(), 21u);
    std::vector<float> want;
    // Starts from the full engine's defaults; entries not overwritten below, such as 2 and 4, must
    // come through unchanged.
    for (const auto& p : fxp::list())
        want.push_back (p.def);
    want[0] = 1000;
    want[1] = 50;
    want[3] = 3;
    want[6] = 80;
    want[13] = 0;
    want[14] = 0;
    want[15] = 1;
    want[16] = 0;
    want[17] = 2;
    want[18] = 1;
    want[19] = 0;
    want[20] = 0;

    const float host[] = { 1000, 50, 3, 2, 80, 0 };
    // The filler exposes an entry that assemble leaves unwritten.
    std::vector<float> got (21, -99.0f);
    lite.assemble (host, got.data());
    EXPECT_EQ (got, want);

    // One host value moved: exactly one setting changes.
    const float moved[] = { 1000, 50, 3, 2, 80, 1 };
    std::vector<float> again (21);
    lite.assemble (moved, again.data());
    int differences = 0;
    for (size_t i = 0; i < 21; ++i)
        differences += again[i] != got[i];
    EXPECT_EQ (differences, 1);
    EXPECT_EQ (again[20], 1.0f);
}

TEST (LiteLinks, LaterLinkOnTheSameSettingWins)
{
    bm::Lite lite;
    lite.base.assign (4, 0.0f);
    // Links apply in the order they were added: host value 0 puts 5 into setting 2, then host
    // value 1 replaces it with 7. The function form receives the host value and the settings
    // array, and writes 7 * 2 = 14 into setting 3 itself.
    lite.link (0, 2).link (1, 2).link (1,
                                       [] (float v, float* s)
                                       {
                                           s[3] = v * 2.0f;
                                       });
    const float host[] = { 5.0f, 7.0f };
    float s[4];
    lite.assemble (host, s);
    EXPECT_EQ (s[2], 7.0f);
    EXPECT_EQ (s[3], 14.0f);
}

TEST (LiteEngine, ForwardsAssembledArraysAndLeavesItsOwnUntouched)
{
    std::vector<float> seenProcess, seenHint;
    auto lite = liteOfThisBuild();
    bm::LiteEngine engine (lite, std::make_unique<Recorder> (&seenProcess, &seenHint));
    const float host[] = { 1500, 60, 1, 5, 50, 0 };
    EXPECT_EQ (engine.latencyHint (host), 60);
    EXPECT_EQ (seenHint[0], 1500.0f);
    EXPECT_DOUBLE_EQ (engine.tailSeconds (host), 1.5);
    EXPECT_EQ (engine.latencySamples(), 7);

    juce::AudioBuffer<float> buf (2, 16);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    engine.processMidi (midi, 16, host, {});  // ignored: the Lite takes no MIDI
    EXPECT_EQ (midi.getNumEvents(), 1);
    engine.process (buf, host, {});
    // The fourth host value lands in setting 17 and the fifth in setting 6. Setting 18 is 1 here
    // as in the assembly test, although the host values differ.
    EXPECT_EQ (seenProcess[17], 5.0f);
    EXPECT_EQ (seenProcess[6], 50.0f);
    EXPECT_EQ (seenProcess[18], 1.0f);
}
