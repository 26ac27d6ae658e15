// The LV2 plugin and its editor in hosts that apply the editor's port writes
// as real ones do (Lv2UiHost.h): late by 0 to 3 periods of 64 to 4096
// frames, dropping what a UI writes while it is being made, with and without
// ui:touch. After every editor action and every restore, the host's port,
// the value the plugin runs and the editor's page agree, and neither the
// sound nor the page goes back to an older value on the way.

#include "Lv2UiHost.h"

#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{

using lv2uihost::Host;
using lv2uihost::HostStyle;

// A port's tolerance: a millionth of its range (the hosts' float steps).
float toleranceOf (const std::string& id)
{
    if (id == "freq") return 0.02f;
    if (id == "res" || id == "mix") return 1.0e-4f;
    if (id == "depth") return 5.0e-6f;
    if (id == "div") return 7.0e-6f;
    return 1.0e-6f;
}

struct XServer : ::testing::Environment
{
    void SetUp() override { ok = testsupport::sharedXServer (why); }
    static inline bool ok = false;
    static inline std::string why;
};
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new XServer);

#define NEED_X()                                                                                                       \
    if (! XServer::ok) GTEST_SKIP() << "no X server could be started: " << XServer::why

// The page's actions, through its own handlers, as a user's pointer and
// menus reach them. Each sets window.__acted when it is over.
juce::String dragScript (const std::string& id, int steps, double pixelsPerStep)
{
    return juce::String (R"JS((function () {
  var d = document.querySelector('.liteKnob[data-id="ID"] .liteDial');
  var r = d.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
  function ev(type, yy) {
    d.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, isPrimary: true, button: 0,
                                             buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: yy }));
  }
  window.__acted = false;
  ev('pointerdown', y);
  var i = 0;
  (function step() {
    i++;
    ev('pointermove', y - i * DY);
    if (i < N) setTimeout(step, 12);
    else setTimeout(function () { ev('pointerup', y - N * DY); window.__acted = true; }, 12);
  })();
  return true;
})())JS")
        .replace ("ID", id)
        .replace ("DY", juce::String (pixelsPerStep))
        .replace ("N", juce::String (steps));
}

juce::String clickPower()
{
    return "window.__acted = false; document.getElementById('litePower').click(); window.__acted = true; true";
}

juce::String doubleClick (const std::string& id)
{
    return "window.__acted = false; document.querySelector('.liteKnob[data-id=\"" + juce::String (id)
         + "\"] .liteDial').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); window.__acted = true; true";
}

juce::String chooseNote (int index)
{
    return "window.__acted = false; var s = document.querySelector('.liteMenu[data-id=\"div\"] select'); s.value = '"
         + juce::String (index) + "'; s.dispatchEvent(new Event('change')); window.__acted = true; true";
}

// Records the values the page is pushed, as the page's own listener hears them.
const char* const recordPushes = R"JS(
  window.__pushes = [];
  window.__JUCE__.backend.addEventListener('bmState', function (d) {
    if (d && d.p) window.__pushes.push(d.p);
    if (window.__pushes.length > 2000) window.__pushes.shift();
  });
  true
)JS";

struct Tally
{
    int actions = 0, disagreements = 0, snapBacks = 0;
};

// One editor action on `id`: done in the page, then waited on until the host
// has applied the UI's last write and the plugin has run a period after it.
void act (Host& h, const juce::String& script, const std::string& id, Tally& tally)
{
    h.clearUiMessages();
    h.clearRan();
    h.eval ("window.__pushes.length = 0; true");
    ASSERT_TRUE ((bool) h.eval (script)) << script;
    ASSERT_TRUE (h.evalUntil ("window.__acted === true"));
    const auto wanted = (float) h.page (id);
    const auto tolerance = toleranceOf (id);
    // Settled: the host holds the last write and the UI has let go of its touch.
    const auto touchesHeld = [&]
    {
        int held = 0;
        for (const auto& m : h.uiMessages())
            held += m.isTouch ? (m.on ? 1 : -1) : 0;
        return held;
    };
    const bool settled = h.idleUntil (
        [&]
        {
            return std::abs (h.port (id) - wanted) <= tolerance && h.writesInFlight() == 0 && touchesHeld() == 0;
        },
        20000);
    ASSERT_TRUE (h.waitPeriods (2));
    h.idle();
    ++tally.actions;

    const auto port = h.port (id), engine = h.engine (id);
    const auto page = (float) h.page (id);
    const bool agree = settled && std::abs (port - wanted) <= tolerance && std::abs (engine - port) <= tolerance
                    && std::abs (page - port) <= tolerance;
    tally.disagreements += agree ? 0 : 1;
    EXPECT_TRUE (agree) << id << ": the page set " << wanted << ", the host's port holds " << port
                        << ", the plugin runs " << engine << ", the page shows " << page;

    // Once the plugin has run the final value it never runs another.
    const auto ran = h.ranSince (id);
    size_t first = 0;
    while (first < ran.size() && std::abs (ran[first] - wanted) > tolerance)
        ++first;
    for (size_t k = first; k < ran.size(); ++k)
        if (std::abs (ran[k] - wanted) > tolerance)
        {
            ++tally.snapBacks;
            ADD_FAILURE() << id << ": the plugin ran " << ran[k] << " after " << wanted;
            break;
        }
    // Nor does the page hear of an older one after the final one.
    const auto stale = (int) h.eval ("(function () { var id = '" + juce::String (id) + "', w = " + juce::String (wanted)
                                     + ", t = " + juce::String (tolerance)
                                     + ", seen = false, back = 0;"
                                       " __pushes.forEach(function (p) { var d = Math.abs(Number(p[id]) - w) <= t;"
                                       " if (d) seen = true; else if (seen) back++; }); return back; })()");
    if (stale > 0)
    {
        ++tally.snapBacks;
        ADD_FAILURE() << id << ": the page was pushed an older value after " << wanted;
    }

    // The UI's writes, each inside a touch when the host offers it.
    const auto messages = h.uiMessages();
    int open = 0, ons = 0, offs = 0;
    float lastWrite = std::nanf ("");
    for (const auto& m : messages)
    {
        if (m.isTouch)
        {
            open += m.on ? 1 : -1;
            (m.on ? ons : offs)++;
            EXPECT_GE (open, 0) << "a touch let go that was never grabbed";
        }
        else
        {
            lastWrite = m.value;
            if (h.style.offersTouch)
            {
                EXPECT_EQ (open, 1) << "a write outside a touch";
            }
        }
    }
    EXPECT_EQ (ons, offs) << "every touch on has its touch off";
    if (h.style.offersTouch)
    {
        EXPECT_GE (ons, 1) << id << ": no touch at all";
    }
    EXPECT_NEAR (lastWrite, wanted, tolerance) << "the host's last write is not the editor's last value";
}

// The host moves its own controls, and lets the plugin run with them.
void moveHostControls (Host& h, std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [id, value] : values)
        h.setPort (id, value);
    ASSERT_TRUE (h.waitPeriods (2));
}

// The editor's timers have run `ticks` more times: the page has been pushed
// that many more states (the UI tells the host at the same pace).
void waitForEditorTicks (Host& h, int ticks)
{
    const auto target =
        (int) h.eval ("window.__ticks = window.__ticks || 0;"
                      " if (!window.__counting) { window.__counting = true;"
                      " window.__JUCE__.backend.addEventListener('bmState', function () { window.__ticks++; }); }"
                      " window.__ticks")
        + ticks;
    ASSERT_TRUE (h.evalUntil ("window.__ticks >= " + juce::String (target)));
}

void openWithEditor (Host& h)
{
    std::string why;
    ASSERT_TRUE (h.open (why)) << why;
    ASSERT_TRUE (h.openUi (why)) << why;
    ASSERT_TRUE ((bool) h.eval (recordPushes));
    ASSERT_TRUE (h.evalUntil ("window.__pushes.length >= 3"));
}

class Lv2Editor : public ::testing::TestWithParam<int>  // the host's period in frames
{
};

// Every lag, with Ardour's habit of dropping what a UI writes while it is
// made, with and without touch: the drag, Bypass on then off, a double-click
// back to the default and a Note choice, round after round.
TEST_P (Lv2Editor, EveryEditorActionReachesTheHostAndStays)
{
    NEED_X();
    Tally tally;
    std::mt19937 rng ((unsigned) GetParam());
    for (const int lag : { 0, 1, 2, 3 })
    {
        HostStyle style;
        style.period = GetParam();
        style.lagPeriods = lag;
        style.dropWritesWhileMakingUi = lag % 2 == 1;
        style.offersTouch = lag != 2;
        SCOPED_TRACE (style.name());
        Host h (style);
        openWithEditor (h);
        if (HasFatalFailure()) return;
        EXPECT_TRUE (h.uiMessages().empty()) << "opening the editor told a host that holds every value something";

        for (int round = 0; round < 8 && ! HasFatalFailure(); ++round)
        {
            // Up and down in turn, so the knobs stay inside their ranges.
            const double pixels =
                (round % 4 < 2 ? 1.0 : -1.0) * std::uniform_real_distribution<double> (3.0, 9.0) (rng);
            act (h, dragScript (round % 2 == 0 ? "freq" : "res", 7, pixels), round % 2 == 0 ? "freq" : "res", tally);
            act (h, clickPower(), "bypass", tally);
            act (h, clickPower(), "bypass", tally);
            act (h, doubleClick (round % 2 == 0 ? "freq" : "res"), round % 2 == 0 ? "freq" : "res", tally);
            act (h, chooseNote ((int) (rng() % 7 + 5) % 8), "div", tally);  // any but the 1/4 it is at
            act (h, chooseNote (4), "div", tally);                          // back to 1/4, the default
        }
    }
    std::cout << "period " << GetParam() << ": " << tally.actions << " editor actions, " << tally.disagreements
              << " disagreements, " << tally.snapBacks << " snap-backs\n";
    EXPECT_EQ (tally.disagreements, 0);
    EXPECT_EQ (tally.snapBacks, 0);
}

INSTANTIATE_TEST_SUITE_P (Periods, Lv2Editor, ::testing::Values (64, 256, 1024, 4096),
                          [] (const auto& p)
                          {
                              return "period" + std::to_string (p.param);
                          });

// What the host restores wins, whichever it sets first, the ports or the
// state, and whatever the state says; the editor shows it, open or not.
TEST (Lv2Restore, TheHostsPortsWinInEveryOrder)
{
    NEED_X();
    HostStyle style;
    style.lagPeriods = 1;
    style.dropWritesWhileMakingUi = true;
    for (const bool editorOpen : { false, true })
        for (const bool portsFirst : { true, false })
            for (const bool stateOnly : { false, true })
            {
                SCOPED_TRACE (std::string (editorOpen ? "editor open" : "no editor")
                              + (portsFirst ? ", ports first" : ", state first")
                              + (stateOnly ? ", a state-only preset" : ""));
                Host h (style);
                std::string why;
                ASSERT_TRUE (h.open (why)) << why;
                if (editorOpen)
                {
                    ASSERT_TRUE (h.openUi (why)) << why;
                    ASSERT_TRUE ((bool) h.eval (recordPushes));
                }
                // A state of other values: the host moves its controls, the plugin saves.
                moveHostControls (h, { { "freq", 2500.0f }, { "res", 60.0f }, { "div", 2.0f } });
                auto state = h.save (true);
                if (stateOnly) state.ports.clear();
                // Elsewhere again, then the restore.
                moveHostControls (h, { { "freq", 700.0f }, { "res", 20.0f }, { "div", 6.0f } });
                h.clearUiMessages();
                h.restore (state, portsFirst);
                ASSERT_TRUE (h.waitPeriods (2));
                const float want[] = { stateOnly ? 700.0f : 2500.0f, stateOnly ? 20.0f : 60.0f,
                                       stateOnly ? 6.0f : 2.0f };
                const char* ids[] = { "freq", "res", "div" };
                for (int i = 0; i < 3; ++i)
                {
                    EXPECT_NEAR (h.port (ids[i]), want[i], toleranceOf (ids[i])) << ids[i];
                    EXPECT_NEAR (h.engine (ids[i]), want[i], toleranceOf (ids[i]))
                        << ids[i] << ": the plugin and the host disagree";
                    if (editorOpen)
                    {
                        EXPECT_TRUE (h.evalUntil ("Math.abs(ZarnetLite.kit.v['" + juce::String (ids[i]) + "'] - "
                                                  + juce::String (want[i])
                                                  + ") <= " + juce::String (toleranceOf (ids[i]))))
                            << ids[i] << ": the page shows " << h.page (ids[i]);
                    }
                }
                if (editorOpen)
                {
                    waitForEditorTicks (h, 10);  // the UI has had ten turns to tell the host something
                    EXPECT_TRUE (h.uiMessages().empty()) << "the editor told the host of a restore it made itself";
                }
            }
}

// Opening the editor writes nothing the host holds (no value a float step
// off), and a state of 0.2.0 (whose host kept no port values) reaches the
// host through the editor once the host can take it, even from a host that
// drops what a UI writes while it is made.
TEST (Lv2Restore, OpeningTheEditorWritesOnlyWhatTheHostLacks)
{
    NEED_X();
    HostStyle style;
    style.dropWritesWhileMakingUi = true;
    {
        Host h (style);
        std::string why;
        ASSERT_TRUE (h.open (why)) << why;
        moveHostControls (h, { { "freq", 440.0f }, { "mix", 37.0f } });
        ASSERT_TRUE (h.openUi (why)) << why;
        waitForEditorTicks (h, 10);
        EXPECT_TRUE (h.uiMessages().empty()) << h.uiMessages().size() << " messages, the first a write of "
                                             << (h.uiMessages().empty() ? 0.0f : h.uiMessages()[0].value);
        EXPECT_NEAR (h.engine ("freq"), 440.0f, 0.02f);
    }
    {
        // The 0.2.0 state: the plugin's own text only, with no word of ports.
        Host source (style);
        std::string why;
        ASSERT_TRUE (source.open (why)) << why;
        moveHostControls (source, { { "freq", 3210.0f }, { "depth", 3.5f } });
        auto state = source.save (false);
        ASSERT_EQ (state.properties.erase (source.uridOf ("https://brenmoor.com/plugins/zarnet-lite:PortsHoldValues")),
                   1u);
        ASSERT_EQ (state.properties.size(), 1u) << "the state should be the plugin's text alone";

        Host h (style);
        ASSERT_TRUE (h.open (why)) << why;
        h.restore (state, true);
        ASSERT_TRUE (h.waitPeriods (2));
        EXPECT_NEAR (h.engine ("freq"), 3210.0f, 0.02f) << "the 0.2.0 state's values stand";
        ASSERT_TRUE (h.openUi (why)) << why;
        EXPECT_TRUE (h.idleUntil (
            [&]
            {
                return std::abs (h.port ("freq") - 3210.0f) <= 0.02f && std::abs (h.port ("depth") - 3.5f) <= 5e-6f;
            }))
            << "the host's port holds " << h.port ("freq");
        ASSERT_TRUE (h.waitPeriods (2));
        EXPECT_NEAR (h.engine ("freq"), 3210.0f, 0.02f);
        EXPECT_NEAR (h.engine ("depth"), 3.5f, 5e-6f);
    }
}

// A metre no host means (an infinite bar, beats of a third, a bar beyond any
// integer) is ignored: the last metre stands and the song position stays whole.
TEST (Lv2Transport, AMetreOutOfBoundsIsIgnored)
{
    NEED_X();
    Host h (HostStyle {});
    std::string why;
    ASSERT_TRUE (h.open (why)) << why;
    ASSERT_TRUE (h.openUi (why)) << why;
    auto* processor = dynamic_cast<bm::ShellProcessor*> (h.editor->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    struct Case
    {
        double beatsPerBar, beatUnit;
    };
    for (const auto& c : { Case { INFINITY, 4.0 }, Case { 4.0, 3.0 }, Case { 1.0e12, 4.0 }, Case { 4.0, 1.0e10 },
                           Case { NAN, 4.0 }, Case { 0.5, 4.0 }, Case { 4.0, 64.0 } })
    {
        SCOPED_TRACE (std::to_string (c.beatsPerBar) + "/" + std::to_string (c.beatUnit));
        h.sendPosition ({ 1.0, 0.0, 4.0, 4.0, 120.0, 1.0 });  // bar 2 of 4/4: quarter 4
        ASSERT_TRUE (h.waitPeriods (2));
        h.sendPosition ({ 2.0, 1.0, c.beatsPerBar, c.beatUnit, 120.0, 1.0 });  // bar 3, beat 2: quarter 9 in 4/4
        ASSERT_TRUE (h.waitPeriods (1));
        const auto blockInQuarters = (double) h.style.period / h.rate * 2.0;  // at 120 BPM
        EXPECT_TRUE (processor->hasPos.load());
        EXPECT_NEAR (processor->ppq.load(), 9.0, 4.0 * blockInQuarters) << "the metre should have stayed 4/4";
    }
}

}  // namespace
