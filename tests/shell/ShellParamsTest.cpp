// The host parameters as the host sees them: the real framework parameters
// built by ShellProcessor::layout, on this build's description and on
// descriptions made to reach the other rules.

#include "shell/ShellProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::RangedAudioParameter& param (bm::ShellProcessor& p, const char* id)
{
    // getParameter finds the tree's own object, so a change made through the returned reference
    // reaches p itself, and the reference must not outlive p.
    auto* r = p.parameters.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

/** A parameter tree holding one parameter made from `spec` by layout().
        A layout only hands its parameters to a processor, so a bare one holds it. */
struct OneParam
{
    // The overrides exist only because AudioProcessor declares them pure virtual; none of them
    // does any processing.
    struct Holder : juce::AudioProcessor
    {
        // Building the tree hands the layout's parameters to this processor, which is why get()
        // can find them through getParameters().
        juce::AudioProcessorValueTreeState tree;
        explicit Holder (juce::AudioProcessorValueTreeState::ParameterLayout l)
            : tree (*this, nullptr, "T", std::move (l))
        {
        }
        const juce::String getName() const override { return "holder"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };

    std::unique_ptr<Holder> holder;

    explicit OneParam (const bm::ParamSpec& spec)
    {
        // Only the parameter list is set; all other fields of the description keep their defaults.
        bm::Config c;
        c.params = { spec };
        holder = std::make_unique<Holder> (bm::ShellProcessor::layout (c));
    }
    juce::RangedAudioParameter& get()
    {
        // The description held one spec, so index 0 is the parameter made from it. The cast is
        // needed because the host's list only gives the base type, which has no conversions to
        // plain units.
        return *dynamic_cast<juce::RangedAudioParameter*> (holder->getParameters()[0]);
    }
};

// A position is the host's 0 to 1 value; plain values are in the parameter's own unit.
float plainOf (juce::RangedAudioParameter& p, float position) { return p.convertFrom0to1 (position); }
// The plain value goes through its position first, as it does in a host, so rounding in the curve
// is part of what is checked. 1024 is a length limit, far above any text here.
juce::String textAt (juce::RangedAudioParameter& p, float plain) { return p.getText (p.convertTo0to1 (plain), 1024); }
// getValueForText answers with a position, which is turned back into plain units so the tables can
// state them.
float typed (juce::RangedAudioParameter& p, const char* text) { return p.convertFrom0to1 (p.getValueForText (text)); }
}

TEST (HostParameters, TheHostSeesTheSixParametersOfThisBuild)
{
    bm::ShellProcessor p;
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 6);

    struct Want
    {
        const char* id;
        const char* name;
        const char* label;
        float def;
        const char* type;
    };
    // The rows stand in the order the host sees, as all[i] is compared with want[i]. Moving a
    // parameter in the description therefore fails here even if nothing else about it changed.
    const Want want[] = {
        { "freq", "Frequency", "Hz", 900.0f, "float" }, { "res", "Resonance", "%", 35.0f, "float" },
        { "depth", "Depth", "oct", 2.0f, "float" },     { "div", "Note", "", 4.0f, "choice" },
        { "mix", "Mix", "%", 100.0f, "float" },         { "bypass", "Bypass", "", 0.0f, "bool" },
    };
    for (int i = 0; i < 6; ++i)
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (r, nullptr);
        const auto& w = want[i];
        EXPECT_EQ (r->paramID, w.id);
        EXPECT_EQ (r->getName (100), w.name);
        EXPECT_EQ (r->getLabel(), w.label) << w.id;
        EXPECT_EQ (r->getVersionHint(), 1);
        EXPECT_TRUE (r->isAutomatable());
        // getDefaultValue is a position, so it is converted back: "div" at index 4 of 0 to 7 is
        // stored as 4/7 and must come back as 4.
        EXPECT_NEAR (r->convertFrom0to1 (r->getDefaultValue()), w.def, 1e-3) << w.id;
        // The raw value is already plain, not a position, so it is compared without conversion.
        EXPECT_NEAR (p.parameters.getRawParameterValue (w.id)->load(), w.def, 1e-3) << w.id;
        // The three framework types are siblings, so at most one cast succeeds; "?" makes any
        // other type fail the comparison.
        const juce::String type = dynamic_cast<juce::AudioParameterFloat*> (r) != nullptr  ? "float"
                                : dynamic_cast<juce::AudioParameterChoice*> (r) != nullptr ? "choice"
                                : dynamic_cast<juce::AudioParameterBool*> (r) != nullptr   ? "bool"
                                                                                           : "?";
        EXPECT_EQ (type, w.type) << w.id;
    }
    // The parameter's value is an index into this list, so the order counts as much as the words:
    // the default 4 means "1/4".
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "div")).choices,
               juce::StringArray ({ "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/8 T", "1/16" }));
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
}

TEST (HostParameters, PositionsFollowEachCurve)
{
    bm::ShellProcessor p;
    auto& freq = param (p, "freq");
    // The logarithmic curve is 20 * 1000^position, as 20000 / 20 is 1000. Halfway gives 20 *
    // 31.623 = 632.46, where a linear range would give 10010.
    EXPECT_NEAR (plainOf (freq, 0.5f), 20.0 * std::sqrt (1000.0), 0.01);
    EXPECT_NEAR (freq.convertTo0to1 (632.4555f), 0.5, 1e-6);
    // ln (900 / 20) / ln (1000) = 3.807 / 6.908 = 0.5511.
    EXPECT_NEAR (freq.convertTo0to1 (900.0f), 0.5511, 1e-4);
    // Both ends are compared exactly: rounding in the curve must not leave them just beside the
    // limits.
    EXPECT_EQ (plainOf (freq, 0.0f), 20.0f);
    EXPECT_EQ (plainOf (freq, 1.0f), 20000.0f);
    EXPECT_EQ (freq.convertTo0to1 (5.0f), 0.0f);  // below the range: limited

    EXPECT_NEAR (plainOf (param (p, "res"), 0.35f), 35.0, 1e-4);
    EXPECT_NEAR (plainOf (param (p, "depth"), 0.4f), 2.0, 1e-5);
    EXPECT_NEAR (plainOf (param (p, "mix"), 0.25f), 25.0, 1e-4);
    // Position 1 is the last of eight choices, index 7.
    EXPECT_EQ (plainOf (param (p, "div"), 1.0f), 7.0f);
}

TEST (HostParameters, ValueTextsAndTypedTexts)
{
    bm::ShellProcessor p;
    struct Show
    {
        const char* id;
        float v;
        const char* text;
    };
    // Numbers below 10 show two decimals, below 100 one, and from 100 none. The last three value
    // rows sit exactly halfway and must round up: rounding half to even would show 55.2, 0.12 and
    // 12.2 instead.
    for (const auto& s : { Show { "freq", 900, "900" }, Show { "freq", 20, "20.0" }, Show { "freq", 20000, "20000" },
                           Show { "res", 35, "35.0" }, Show { "res", 5, "5.00" }, Show { "res", 100, "100" },
                           Show { "depth", 2, "2.00" }, Show { "mix", 100, "100" }, Show { "mix", 50, "50.0" },
                           Show { "div", 4, "1/4" }, Show { "div", 6, "1/8 T" }, Show { "res", 55.25f, "55.3" },
                           Show { "depth", 0.125f, "0.13" }, Show { "mix", 12.25f, "12.3" } })
        EXPECT_EQ (textAt (param (p, s.id), s.v), s.text) << s.id << " " << s.v;

    auto& bypass = param (p, "bypass");
    EXPECT_NE (bypass.getText (0.0f, 1024), bypass.getText (1.0f, 1024));  // the framework's off/on

    struct Type
    {
        const char* id;
        const char* text;
        float want;
    };
    // A "k" multiplies by 1000, units and spaces are skipped, and values outside the range are
    // limited: "50000" gives 20000 and "-5" gives 0. The tolerance is relative plus a small fixed
    // part, so a wanted 0 still has room for rounding.
    for (const auto& t :
         { Type { "freq", "2k", 2000 }, Type { "freq", "1.2 kHz", 1200 }, Type { "freq", "50000", 20000 },
           Type { "freq", "abc", 20 }, Type { "res", " 42.5 % ", 42.5f }, Type { "res", "-5", 0 },
           Type { "depth", "3", 3 }, Type { "mix", "1e1", 10 } })
        EXPECT_NEAR (typed (param (p, t.id), t.text), t.want, t.want * 1e-5 + 1e-3) << t.id << " '" << t.text << "'";

    // A huge number is the end of the range; a text that is no number at all
    // leaves the parameter where it stands.
    auto& freq = param (p, "freq");
    // 1500 differs from the default 900, so the "nan" row can tell the current value from the
    // default. typed() only converts and never sets the parameter, so 1500 still stands for each
    // later row.
    freq.setValueNotifyingHost (freq.convertTo0to1 (1500.0f));
    struct Kept
    {
        const char* id;
        const char* text;
        float want;
    };
    // 1e999 is too large for a double and has to count as infinity, which the range then limits.
    for (const auto& t : { Kept { "freq", "inf", 20000 }, Kept { "freq", "1e999", 20000 }, Kept { "freq", "-inf", 20 },
                           Kept { "freq", "nan", 1500 }, Kept { "res", "1e999", 100 }, Kept { "res", "nan", 35 },
                           Kept { "depth", "-1e999", 0 } })
        EXPECT_NEAR (typed (param (p, t.id), t.text), t.want, t.want * 1e-5 + 1e-3) << t.id << " '" << t.text << "'";
}

TEST (HostParameters, LayoutRulesForOtherDescriptions)
{
    using bm::ParamSpec;
    {
        // Auto curve from a unit written with capitals and spaces: logarithmic.
        OneParam k (ParamSpec::range ("f", "F", 0.1f, 10.0f, 1.0f, " kHz ", ParamSpec::Auto));
        // The middle of a logarithmic range is its geometric mean, sqrt (0.1 * 10) = 1; a linear
        // one would give 5.05.
        EXPECT_NEAR (plainOf (k.get(), 0.5f), 1.0, 1e-5);
    }
    {
        OneParam t (ParamSpec::range ("t", "T", 0.0f, 100.0f, 10.0f, "ms", ParamSpec::Time));
        // The Time curve is a square: 100 * 0.5 * 0.5 = 25, and back, sqrt (25 / 100) = 0.5.
        EXPECT_NEAR (plainOf (t.get(), 0.5f), 25.0, 1e-4);
        EXPECT_NEAR (t.get().convertTo0to1 (25.0f), 0.5, 1e-6);
        // Seconds typed into a parameter in ms are scaled: 0.05 * 1000 = 50.
        EXPECT_NEAR (typed (t.get(), "0.05 s"), 50.0, 1e-3);
    }
    {
        // A Log curve cannot start at 0: plain linear instead.
        OneParam l (ParamSpec::range ("l", "L", 0.0f, 100.0f, 0.0f, "Hz", ParamSpec::Log));
        // The logarithmic formula would divide by the lower end, here 0.
        EXPECT_NEAR (plainOf (l.get(), 0.5f), 50.0, 1e-4);
    }
    {
        OneParam c (ParamSpec::choice ("c", "C", { "a", "b", "c", "d" }, 2.9f));
        // The default arrives as a float and is cut to an index, not rounded: 2.9 selects 2.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (c.get()).getIndex(), 2);
    }
    {
        OneParam on (ParamSpec::toggle ("b", "B", 0.7f));
        EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool&> (on.get()).get());
    }
    {
        // A range that is a single point still gives that point, never NaN.
        OneParam d (ParamSpec::range ("d", "D", 5.0f, 5.0f, 5.0f, "", ParamSpec::Linear));
        EXPECT_EQ (plainOf (d.get(), 0.3f), 5.0f);
        // Dividing by the width of the range would be (7 - 5) / 0 here.
        EXPECT_TRUE (std::isfinite (d.get().convertTo0to1 (7.0f)));
    }
}

TEST (HostParameters, CurvedConversionsAllocateNothing)
{
    if (! testsupport::AllocationScope::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    // Hosts convert positions on the audio thread; an Auto "Hz" curve must not
    // go back to its unit text there.
    OneParam autoHz (bm::ParamSpec::range ("f", "F", 20.0f, 20000.0f, 900.0f, "Hz", bm::ParamSpec::Auto));
    // Both subjects are built before the scope opens, because building them allocates.
    bm::ShellProcessor p;
    auto& freq = param (p, "freq");
    float sink = 0.0f;
    testsupport::AllocationScope scope;
    for (int i = 0; i <= 100; ++i)
    {
        // The plain values run from 0 to 1000, so the first two, 0 and 10, also take the path that
        // limits to the range.
        sink += autoHz.get().convertFrom0to1 (i / 100.0f) + autoHz.get().convertTo0to1 (i * 10.0f);
        sink += freq.convertFrom0to1 (i / 100.0f) + freq.convertTo0to1 (i * 10.0f);
    }
    EXPECT_EQ (scope.count(), 0);
    // Using the sum keeps the conversions from being optimised away.
    EXPECT_GT (sink, 0.0f);
}
