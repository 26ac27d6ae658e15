// Our VST3 and LV2 bundles in a host built on JUCE's own plugin hosting
// (juce::VST3PluginFormat, juce::LV2PluginFormat), compiled here apart from
// the product's code, as a DAW would load them: description, parameters,
// latency, bus layouts, tail, audio at several rates and block sizes against
// zarnet-render, saved state in a fresh instance, and the editor opened and
// closed in a window on an X server of the test's own, the host keeping its
// keys while the editor is open.

#include "HostRig.h"
#include "Wav.h"
#include "plugin/LiteParameters.h"
#include "support/XKeyWatch.h"
#include "support/XvfbServer.h"

#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <vector>
#include <unistd.h>
#include <X11/keysym.h>

using namespace hostrig;

namespace
{
constexpr const char* productName = "Velmora Zarnet Lite";
constexpr int latency = 83;

// The host parameters in host order, from the plugin's own table.
struct ParamInfo
{
    const char* id;
    const char* name;
    float min, max, def;
};
const std::vector<ParamInfo> params = []
{
    std::vector<ParamInfo> out;
    for (const auto& p : bm::lite::HOST_PARAMETERS)
    {
        const auto& s = bm::lite::settingOf (p);
        out.push_back ({ p.id, p.name, s.min, s.max, s.def });
    }
    return out;
}();
const int paramCount = (int) params.size();

std::vector<std::vector<float>> testSignal (double rate, double seconds)
{
    return tonesUnderNoise (rate, seconds, { 180.0, 1250.0, 0.2, 0.15f, 42 });
}

/** Moves the parameters away from their defaults as a user's automation
    would (normalised positions, through the host). */
void setUserValues (juce::AudioPluginInstance& p, double rate, int block)
{
    changeThroughHost (p, rate, block,
                       [&p]
                       {
                           const std::pair<const char*, float> positions[] = {
                               { "Frequency", 0.62f },  { "Resonance", 0.8f }, { "Depth", 0.3f },
                               { "Note", 5.0f / 7.0f }, { "Mix", 0.9f },
                           };
                           for (const auto& [name, position] : positions)
                           {
                               auto* param = parameterNamed (p, name);
                               ASSERT_NE (param, nullptr) << name;
                               param->setValueNotifyingHost (position);
                           }
                       });
}

//==============================================================================
class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    Format format { GetParam() };
};

TEST_P (HostedPlugin, DescribesItself)
{
    auto h = load (format);
    ASSERT_NE (h.plugin, nullptr);
    EXPECT_EQ (h.description.name, productName);
    EXPECT_EQ (h.description.manufacturerName, "Brenmoor");
    EXPECT_FALSE (h.description.isInstrument);
    EXPECT_EQ (h.plugin->getName(), productName);
    EXPECT_EQ (h.plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (h.plugin->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (h.plugin->acceptsMidi());
    EXPECT_FALSE (h.plugin->producesMidi());
    EXPECT_TRUE (h.plugin->hasEditor());
}

TEST_P (HostedPlugin, ShowsTheSixParameters)
{
    auto h = load (format);
    ASSERT_NE (h.plugin, nullptr);
    const auto& list = h.plugin->getParameters();
    if (format.name == "VST3")
    {
        ASSERT_EQ (list.size(), paramCount);
        for (int i = 0; i < paramCount; ++i)
        {
            SCOPED_TRACE (params[(size_t) i].name);
            EXPECT_EQ (list[i]->getName (100), params[(size_t) i].name);
            EXPECT_TRUE (list[i]->isAutomatable());
        }

        // Our own texts and units reach the host, and the Note is a list of eight.
        const char* defaults[] = { "900", "35.0", "2.00", "1/4", "100" };
        const char* units[] = { "Hz", "%", "oct", "", "%" };
        for (int i = 0; i < 5; ++i)
        {
            SCOPED_TRACE (params[(size_t) i].name);
            EXPECT_EQ (list[i]->getText (list[i]->getDefaultValue(), 100), defaults[i]);
            EXPECT_EQ (list[i]->getLabel(), units[i]);
        }
        EXPECT_EQ (list[3]->getNumSteps(), 8);
        EXPECT_EQ (list[3]->getText (1.0f, 100), "1/16");
        EXPECT_EQ (h.plugin->getBypassParameter(), list[5]);  // the host's own bypass switch
        // The Frequency runs logarithmically: its middle is about 632 Hz.
        EXPECT_EQ (list[0]->getText (0.5f, 100), "632");
    }
    else
    {
        // LV2 has no order for parameters, and the host adds its own bypass
        // switch for the plugin's lv2:enabled port besides our own. The ranges
        // are in the parameters' own units, which the host maps linearly.
        ASSERT_EQ (list.size(), paramCount + 1);
        auto* hostBypass = h.plugin->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        for (const auto& info : params)
        {
            SCOPED_TRACE (info.name);
            juce::AudioProcessorParameter* found = nullptr;
            for (auto* p : list)
                if (p != hostBypass && p->getName (100) == info.name) found = p;
            ASSERT_NE (found, nullptr);
            EXPECT_TRUE (found->isAutomatable());
            EXPECT_NEAR (found->getDefaultValue(), (info.def - info.min) / (info.max - info.min), 1e-6);
        }
        // The Note spans its eight note values and the host shows their
        // names: the port is an lv2:enumeration with a scale point for each.
        auto* note = parameterNamed (*h.plugin, "Note");
        EXPECT_EQ (note->getText (1.0f, 100), "1/16");
        EXPECT_EQ (note->getText (5.0f / 7.0f, 100), "1/8");
    }
}

TEST_P (HostedPlugin, ReportsItsLatencyAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto h = load (format, rate, 256);
        ASSERT_NE (h.plugin, nullptr);
        // As a host does: prepare, play, and hear of the latency (VST3 says so
        // through the message thread, LV2 on its latency port after a block).
        h.plugin->prepareToPlay (rate, 256);
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        juce::MidiBuffer midi;
        h.plugin->processBlock (silence, midi);
        EXPECT_TRUE (runUntil (
            [&]
            {
                return h.plugin->getLatencySamples() == latency;
            },
            2000))
            << rate << " Hz: latency " << h.plugin->getLatencySamples();
        h.plugin->releaseResources();
    }
}

TEST_P (HostedPlugin, OffersOnlyTheLayoutsItProcesses)
{
    auto h = load (format);
    ASSERT_NE (h.plugin, nullptr);
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (h.plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (h.plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (h.plugin->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
    if (format.name == "VST3")
    {
        // VST3 lets a host ask for other arrangements: mono, and mono into stereo.
        EXPECT_TRUE (h.plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
        EXPECT_TRUE (h.plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    }
    else
    {
        // An LV2 plugin's ports are fixed: two in, two out.
        EXPECT_FALSE (h.plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    }
}

// Audio at several rates and block sizes, with a playing transport, equals the
// renderer's for the values the plugin holds.
TEST_P (HostedPlugin, SoundsLikeTheRendererAtEveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 7, 127, 512 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            auto h = load (format, rate, block);
            ASSERT_NE (h.plugin, nullptr);
            setUserValues (*h.plugin, rate, block);
            const auto in = testSignal (rate, 0.35);
            Transport transport (128.0);
            const auto got = process (*h.plugin, in, rate, block, &transport);

            // What the plugin held (LV2 hears of parameter changes with the
            // next block, so it is asked afterwards).
            const auto held = heldValues (*h.plugin);
            ASSERT_EQ (held.size(), 6u);
            EXPECT_GT (std::abs (held.at ("freq") - 900.0), 1.0)
                << "the host's parameter change did not reach the plugin";
            const auto want = render (in, rate, block, held, 128.0);
            EXPECT_LE (largestDifference (got, want.audio), 1e-6);

            // The tail a host is told is the renderer's, for the same values.
            // (LV2 has no way to tell a host about a tail.)
            if (format.name == "VST3") EXPECT_NEAR (h.plugin->getTailLengthSeconds(), want.tail, 1.0 / rate);
        }
}

// The LFO follows the song as the host tells it, block by block: starting at
// the song's start, starting mid-bar, relocating, a new tempo, another metre.
// The renderer is given the same song positions (changes fall on block starts,
// which is where this host interface can place them).
TEST_P (HostedPlugin, TheLfoFollowsTheSongPosition)
{
    struct Case
    {
        const char* name;
        const char* metre;
        int numerator, denominator;
        bool playing;
        std::vector<const char*> at;  // --at changes, at block starts
        bool tempoZero = false;       // the host says 0 BPM; the song moves at the default 120
    };
    const Case cases[] = {
        { "from the song's start", "4/4", 4, 4, true, {} },
        { "starting mid-bar", "4/4", 4, 4, false, { "1024:play=1,beat=9.375" } },
        { "relocating while playing", "4/4", 4, 4, true, { "20480:beat=33.625" } },
        { "tempo 90 to 120", "4/4", 4, 4, true, { "48128:bpm=120" } },
        { "in 3/4, stopping and restarting elsewhere",
          "3/4",
          3,
          4,
          true,
          { "30208:play=0", "40448:play=1,beat=2.25" } },
        { "in 6/8, starting mid-bar", "6/8", 6, 8, false, { "1024:play=1,beat=6.75" } },
        // In the first bar of a metre whose beat is not a quarter note, hosts on
        // JUCE's LV2 hosting and hosts that count in beats send the same numbers
        // (the plugin then counts in beats until the host has shown its unit), so
        // these start in a later bar.
        { "in 7/8, starting in bar 3 and relocating", "7/8", 7, 8, false, { "0:play=1,beat=8.25", "9216:beat=11.25" } },
        { "in 2/2, starting in bar 2 and relocating", "2/2", 2, 2, false, { "0:play=1,beat=4.5", "15360:beat=9.5" } },
        { "a tempo of 0, relocating", "4/4", 4, 4, true, { "20480:beat=5.5" }, true },
    };
    const double rate = 48000.0;
    const int block = 512;
    const auto in = testSignal (rate, 1.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto h = load (format, rate, block);
        ASSERT_NE (h.plugin, nullptr);
        bm::transport::State start;
        start.playing = c.playing;
        start.hasBpm = ! c.tempoZero;
        start.bpm = c.tempoZero ? 120.0 : 90.0;
        std::vector<bm::transport::Change> changes;
        juce::StringArray args { "--metre", c.metre };
        if (! c.tempoZero) args.addArray ({ "--bpm", "90" });
        if (c.playing) args.add ("--play");
        for (const char* text : c.at)
        {
            bm::transport::Change change;
            std::string error;
            ASSERT_TRUE (bm::transport::parseChange (text, change, error)) << error;
            changes.push_back (change);
            args.addArray ({ "--at", text });
        }
        Transport transport (start, changes, rate, c.numerator, c.denominator);
        if (c.tempoZero) transport.reportTempoAsZero();
        const auto got = process (*h.plugin, in, rate, block, &transport);
        const auto held = heldValues (*h.plugin);
        const auto want = render (in, rate, block, held, std::nullopt, args);
        EXPECT_LE (largestDifference (got, want.audio), 1e-6);
        // Without the song the LFO would run free: the case must depend on it.
        const auto free = render (in, rate, block, held, std::nullopt, { "--bpm", c.tempoZero ? "120" : "90" });
        EXPECT_GT (largestDifference (want.audio, free.audio), 1e-3);
    }
}

TEST_P (HostedPlugin, AFreshInstanceRestoresTheSavedState)
{
    const double rate = 48000.0;
    const int block = 256;
    const auto in = testSignal (rate, 0.3);

    auto first = load (format, rate, block);
    ASSERT_NE (first.plugin, nullptr);
    setUserValues (*first.plugin, rate, block);
    const auto heard = process (*first.plugin, in, rate, block, nullptr);
    juce::MemoryBlock state;
    first.plugin->getStateInformation (state);

    auto second = load (format, rate, block);
    ASSERT_NE (second.plugin, nullptr);
    second.plugin->setStateInformation (state.getData(), (int) state.getSize());
    const auto again = process (*second.plugin, in, rate, block, nullptr);
    EXPECT_EQ (largestDifference (again, heard), 0.0);

    const auto held = heldValues (*second.plugin);
    EXPECT_EQ (held, heldValues (*first.plugin));
    EXPECT_NE (held.at ("res"), 35.0) << "the fresh instance kept its defaults";

    // The host's view of the parameters follows (through the message thread).
    runFor (200);
    const auto& a = first.plugin->getParameters();
    const auto& b = second.plugin->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 1e-6) << a[i]->getName (100);
}

// A state that holds only the plugin's own values (an LV2 session of 0.2.0,
// whose controls were not ports, so the host kept none of their values)
// restores every value, and with the editor open the host's controls follow:
// the editor tells the host what the plugin holds.
TEST_P (HostedPlugin, TheHostsControlsFollowARestoredStateWhileTheEditorIsOpen)
{
    if (! Environment::xServer) GTEST_SKIP() << "no X server could be started: " << Environment::whyNoX;

    const double rate = 48000.0;
    const int block = 256;
    auto source = load (format, rate, block);
    ASSERT_NE (source.plugin, nullptr);
    setUserValues (*source.plugin, rate, block);
    juce::MemoryBlock state;
    source.plugin->getStateInformation (state);
    const auto wanted = heldValues (*source.plugin);
    ASSERT_GT (std::abs (wanted.at ("freq") - 900.0), 1.0);
    if (format.name == "LV2")
    {
        // The host's own record of its ports goes; the plugin's state stays.
        auto text = state.toString();
        const auto portless = juce::String (std::regex_replace (
            text.toStdString(), std::regex (R"(lv2:port\s*\[[^\]]*\]\s*(,\s*\[[^\]]*\]\s*)*;)"), ""));
        ASSERT_NE (portless, text) << "the host's state names no port values:\n" << text;
        ASSERT_FALSE (portless.contains ("pset:value")) << portless;
        // Nor did 0.2.0 say that ports hold the values.
        const auto from020 = juce::String (
            std::regex_replace (portless.toStdString(), std::regex (R"(\s*;?\s*<[^>]*:PortsHoldValues>\s*true)"), ""));
        ASSERT_NE (from020, portless) << "today's state does not say its ports hold the values:\n" << portless;
        state.reset();
        state.append (from020.toRawUTF8(), from020.getNumBytesAsUTF8());
    }

    auto h = load (format, rate, block);
    ASSERT_NE (h.plugin, nullptr);
    auto& p = *h.plugin;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    const auto before = helperChildren();
    auto* editor = p.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
    window->setContentNonOwned (editor, true);
    window->setVisible (true);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return helperChildren().size() > before.size();
        },
        5000));

    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (heldValues (p), wanted);

    // What the host shows, in the plugin's units: the LV2 host runs each
    // control linearly over its port's range; VST3 hosts ask the plugin.
    const auto shown = [&] (const char* name, double lo, double hi)
    {
        auto* param = parameterNamed (p, name);
        if (format.name == "LV2") return lo + param->getValue() * (hi - lo);
        return param->getText (param->getValue(), 100).getDoubleValue();
    };
    const auto follows = [&]
    {
        juce::MidiBuffer midi;
        silence.clear();
        p.processBlock (silence, midi);  // the LV2 host takes its editor's port writes with a block
        return std::abs (shown ("Frequency", 20.0, 20000.0) - wanted.at ("freq")) < 1.0
            && std::abs (shown ("Resonance", 0.0, 100.0) - wanted.at ("res")) < 0.1
            && std::abs (shown ("Mix", 0.0, 100.0) - wanted.at ("mix")) < 0.1;
    };
    EXPECT_TRUE (runUntil (follows, 10000)) << "the host shows Frequency " << shown ("Frequency", 20.0, 20000.0)
                                            << ", the plugin holds " << wanted.at ("freq");
    EXPECT_EQ (heldValues (p), wanted) << "the host's controls pulled the plugin back";

    window->clearContentComponent();
    window.reset();
    delete editor;
    p.releaseResources();
}

TEST_P (HostedPlugin, OpensAndClosesTheEditorWithoutLeavingHelpers)
{
    if (! Environment::xServer) GTEST_SKIP() << "no X server could be started: " << Environment::whyNoX;

    auto h = load (format);
    ASSERT_NE (h.plugin, nullptr);
    h.plugin->prepareToPlay (48000.0, 512);
    const auto before = helperChildren();

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        auto* editor = h.plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 100);
        EXPECT_GT (editor->getHeight(), 100);

        auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor, true);
        window->setVisible (true);
        // The editor's page runs in a helper process of its own, found inside
        // the bundle beside the plugin's binary.
        EXPECT_TRUE (runUntil (
            [&]
            {
                return helperChildren().size() > before.size();
            },
            5000))
            << "the editor started no web view helper";
        for (int pid : helperChildren())
        {
            const auto exe = juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget();
            const juce::File bundle (format.name == "VST3" ? BM_VST3_BUNDLE : BM_LV2_BUNDLE);
            EXPECT_TRUE (exe.isAChildOf (bundle)) << exe.getFullPathName() << " is not the bundle's own helper";
        }
        runFor (500);
        EXPECT_FALSE (guiToolkitLoaded()) << "GTK or WebKit was loaded into the host";

        closeEditor (window, editor, before);
    }
    h.plugin->releaseResources();
    EXPECT_FALSE (guiToolkitLoaded());
}

/** Runs xdotool (the X test extension, as a person's keyboard and mouse);
    what it printed, or nothing when it failed. */
std::optional<juce::String> xdotool (const juce::StringArray& args)
{
    juce::ChildProcess p;
    juce::StringArray cmd ("xdotool");
    cmd.addArray (args);
    if (! p.start (cmd)) return std::nullopt;
    const auto out = p.readAllProcessOutput();
    const bool finished = p.waitForProcessToFinish (20000);
    if (! finished) p.kill();
    if (! finished || p.getExitCode() != 0) return std::nullopt;
    return out;
}

/** Whether the window with the keyboard focus is one of the editor's page
    (its helper's). */
bool pageHasTheKeyboard()
{
    const auto pid = xdotool ({ "getwindowfocus", "-f", "getwindowpid" });
    if (! pid.has_value()) return false;
    const auto helpers = helperChildren();
    return std::find (helpers.begin(), helpers.end(), pid->trim().getIntValue()) != helpers.end();
}

/** Whether the window with the keyboard focus is this process's own (the
    host's), not merely not the page's: while the focus moves between them
    the X server may briefly give it to no window at all, and a key pressed
    then reaches nobody. */
bool hostHasTheKeyboard()
{
    const auto pid = xdotool ({ "getwindowfocus", "-f", "getwindowpid" });
    return pid.has_value() && pid->trim().getIntValue() == (int) getpid();
}

TEST_P (HostedPlugin, TheHostKeepsItsKeysWhileTheEditorIsOpen)
{
    if (! Environment::xServer) GTEST_SKIP() << "no X server could be started: " << Environment::whyNoX;

    auto h = load (format);
    ASSERT_NE (h.plugin, nullptr);
    h.plugin->prepareToPlay (48000.0, 512);
    const auto before = helperChildren().size();
    auto* editor = h.plugin->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    {
        auto window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        // The page has drawn once the window shows more than its background.
        const auto area = editor->getScreenBounds();
        const bool drawn = runUntil (
            [&]
            {
                const auto pixels =
                    testsupport::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
                std::set<uint32_t> colours;
                for (size_t i = 0; i < pixels.size(); i += 97)
                    colours.insert (pixels[i]);
                return colours.size() > 50;
            },
            30000);
        ASSERT_TRUE (drawn) << "the editor's page never showed";

        // Clicked into the page (the picture above the controls, which uses
        // no keys), the space bar still goes to the host, and with it the
        // keyboard: the next key goes there directly.
        const auto x = juce::String (area.getX() + area.getWidth() / 5);
        const auto y = juce::String (area.getY() + area.getHeight() / 3);
        ASSERT_TRUE (xdotool ({ "mousemove", x, y, "sleep", "0.2", "click", "1" }))
            << "xdotool is missing or failed (apt-get install xdotool)";
        ASSERT_TRUE (runUntil (pageHasTheKeyboard, 10000)) << "clicking the page did not give it the keyboard";

        // The editor hands each key it does not use to the host's top-level
        // window. A watch of our own on that window sees it arrive there,
        // whatever the host's toolkit does next: JUCE's own LV2 hosting (the
        // plugin's window inside a window of its own inside the host's) now
        // and then routes a key that reached its focused window to a
        // component outside it, and its listeners never hear of it.
        testsupport::XKeyWatch watch ((unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
        ASSERT_TRUE (watch.ok());
        const auto handedOver = [&] (const char* name, uint32_t keysym)
        {
            return xdotool ({ "key", name })
                && runUntil (
                       [&]
                       {
                           return watch.pressed (keysym, true);
                       },
                       5000);
        };
        EXPECT_TRUE (handedOver ("space", XK_space)) << "the space bar stayed in the editor";
        EXPECT_TRUE (runUntil (
            []
            {
                return ! pageHasTheKeyboard();
            },
            5000))
            << "the page kept the keyboard";
        EXPECT_TRUE (runUntil (hostHasTheKeyboard, 5000)) << "the keyboard went to no window";
        // With the pointer still over the page, the X server gives the next
        // key to the page's window (it lies inside the focused one), and the
        // editor hands that on too.
        EXPECT_TRUE (handedOver ("Home", XK_Home)) << "the host did not get the keyboard back";

        window->clearContentComponent();
    }
    delete editor;
    EXPECT_TRUE (runUntil (
        [&]
        {
            return helperChildren().size() <= before;
        },
        10000));
    h.plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info)
                          {
                              return std::string (info.param);
                          });

}  // namespace
