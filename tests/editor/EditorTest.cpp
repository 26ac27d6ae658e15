// The editor's side of the page protocol on a real shell processor, without a
// page: the view's helper is deliberately missing, so the editor shows its
// plain message and everything else (events, gestures, sizing, pushes) runs
// exactly as with a page.

#include "editor/ShellEditor.h"
#include "webview/HelperLookup.h"
#include "webview/PageJson.h"
#include "shell/ShellRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using bm::ShellEditor;

/** Counts gestures per parameter index, as a host would see them. */
struct GestureLog : juce::AudioProcessorListener
{
    // Keyed by the index the host sees. Reading a missing key with [] adds it with a count of 0,
    // so a test has to check empty() before it looks up a single parameter.
    std::map<int, int> begun, ended;
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { ++begun[i]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ++ended[i]; }
};

// Builds an event in the form the page sends: "t" for the type, then "id" and "v" when given. An
// empty id or a void value leaves its property out altogether, so event ("ready") holds nothing
// but "t", and a "set" with juce::var() tests an absent value, not a null one.
juce::var event (const juce::String& type, const juce::var& value = {}, const juce::String& id = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("t", type);
    if (id.isNotEmpty()) o->setProperty ("id", id);
    if (! value.isVoid()) o->setProperty ("v", value);
    return juce::var (o);
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No helper: the protocol is tested without a page.
        bm::helperlookup::setDefaultHelper (juce::File ("/nonexistent/zarnet-webview"));
        processor = std::make_unique<bm::ShellProcessor>();
        // Listening starts before an editor exists, so a gesture opened at any point of the
        // editor's life is counted.
        processor->addListener (&gestures);
    }

    // The order matters. The editor works on the processor and, when closed in the middle of a
    // drag, still ends the gesture through it, so it goes first, while the log is listening. The
    // log must be removed before the fixture's members are destroyed, because it would otherwise
    // go before the processor that points to it.
    void TearDown() override
    {
        editor = nullptr;
        processor->removeListener (&gestures);
        processor = nullptr;
        bm::helperlookup::setDefaultHelper ({});
    }

    // Makes the editor on the current processor and records its pushes. The callback is set after
    // construction, so a push made by the constructor would not be recorded. A test that opens
    // twice resets the editor first: the assignment alone would build the new one while the old
    // one is still alive.
    ShellEditor& open()
    {
        editor = std::make_unique<ShellEditor> (*processor);
        editor->onPush = [this] (const juce::var& state, bool full)
        {
            pushes.push_back ({ state, full });
        };
        return *editor;
    }

    // The value in the parameter's own units (Hz, percent, list index), not the host's 0 to 1. The
    // id must exist, since JUCE returns a null pointer for an unknown one and it is dereferenced
    // here.
    float plain (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }
    // Position in the description's parameter list, compared with the index the host callbacks
    // report. This holds as long as the processor registers its parameters in that same order. An
    // unknown id gives -1, which no callback reports.
    int indexOf (const char* id)
    {
        for (size_t i = 0; i < processor->config.params.size(); ++i)
            if (processor->config.params[i].id == id) return (int) i;
        return -1;
    }

    std::unique_ptr<bm::ShellProcessor> processor;
    std::unique_ptr<ShellEditor> editor;
    GestureLog gestures;
    // Each state built with its "full" flag, oldest first. A push may move the elements, so a
    // reference into this list must not be used after the next push.
    std::vector<std::pair<juce::var, bool>> pushes;
};

}  // namespace

TEST_F (EditorTest, SetClampsAndAcceptsOnlyNumbersAndBooleans)
{
    auto& e = open();
    // 4 + 61 = 65 characters, one past the limit. The padding is spaces, so code that trimmed the
    // id before looking it up would find "freq" and change it.
    const juce::String longId = "freq" + juce::String::repeatedString (" ", 61);
    const juce::var inf = std::numeric_limits<double>::infinity();
    const juce::var nan = std::numeric_limits<double>::quiet_NaN();
    juce::Array<juce::var> list { 1000 };
    // "id" is what the event names, "param" is what is read afterwards. They differ in the rows
    // with a bad id, where "freq" is read to show that it did not move.
    struct Case
    {
        const char* name;
        juce::String id;
        juce::var value;
        const char* param;
        float expected;
    };
    // An accepted number is clamped to the parameter's range: 50000 becomes 20000 and -5 becomes
    // 20 for "freq", and index 99 becomes 7, the last choice of "div". A refused value or id
    // leaves "freq" at the 7000 set before each row.
    const Case cases[] = {
        { "double in range", "freq", 1234.5, "freq", 1234.5f },
        { "above max", "freq", 50000.0, "freq", 20000.0f },
        { "below min", "freq", -5.0, "freq", 20.0f },
        { "32-bit integer", "res", 60, "res", 60.0f },
        { "64-bit integer", "mix", (juce::int64) 40, "mix", 40.0f },
        { "true", "bypass", true, "bypass", 1.0f },
        { "false", "bypass", false, "bypass", 0.0f },
        { "choice index", "div", 6, "div", 6.0f },
        { "choice past its list", "div", 99, "div", 7.0f },
        { "string", "freq", "100", "freq", 7000.0f },
        { "array", "freq", list, "freq", 7000.0f },
        { "no value", "freq", juce::var(), "freq", 7000.0f },
        { "infinite", "freq", inf, "freq", 7000.0f },
        { "not a number", "freq", nan, "freq", 7000.0f },
        { "unknown id", "frequency", 100.0, "freq", 7000.0f },
        { "id longer than 64 characters", longId, 100.0, "freq", 7000.0f },
        { "id of another case", "FREQ", 100.0, "freq", 7000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set again for each row, so that an ignored event reads as 7000 and not as whatever the
        // row before left behind.
        e.handlePageEvent (event ("set", 7000.0, "freq"));  // a known start
        ASSERT_NEAR (plain ("freq"), 7000.0f, 0.5f);
        e.handlePageEvent (event ("set", c.value, c.id));
        // The tolerance grows with the value, about 0.7 at 7000 and 2 at 20000. The fixed 1e-4
        // keeps some room where the expected value is 0, as for "bypass" off.
        EXPECT_NEAR (plain (c.param), c.expected, c.expected * 1e-4f + 1e-4f);
    }
    // "set" never opens or closes a gesture.
    EXPECT_TRUE (gestures.begun.empty());
    EXPECT_TRUE (gestures.ended.empty());
}

TEST_F (EditorTest, GesturesAreBegunOnceAndEndedOnce)
{
    auto& e = open();
    const int freq = indexOf ("freq"), res = indexOf ("res");

    e.handlePageEvent (event ("grab", false, "freq"));  // nothing open: nothing happens
    e.handlePageEvent (event ("grab", 1, "freq"));      // a number is not a boolean
    e.handlePageEvent (event ("grab", "true", "freq"));
    e.handlePageEvent (event ("grab", true, "nothing"));
    // Checked before the lookups below, which add entries to the maps even when the count is 0.
    EXPECT_TRUE (gestures.begun.empty());
    EXPECT_TRUE (gestures.ended.empty());

    e.handlePageEvent (event ("grab", true, "freq"));
    e.handlePageEvent (event ("grab", true, "freq"));
    EXPECT_EQ (gestures.begun[freq], 1);
    // Two grabs in a row leave the id in the list once, so a single release is enough to empty it.
    EXPECT_EQ (e.getGrabbed(), juce::StringArray ("freq"));
    e.handlePageEvent (event ("grab", false, "freq"));
    e.handlePageEvent (event ("grab", false, "freq"));
    EXPECT_EQ (gestures.ended[freq], 1);
    EXPECT_TRUE (e.getGrabbed().isEmpty());

    // A second drag is a second gesture; closing the editor mid-drag ends it.
    e.handlePageEvent (event ("grab", true, "freq"));
    // Two parameters are held at once and the later one is let go first. Releasing "res" must not
    // touch "freq", which is still open when the editor closes.
    e.handlePageEvent (event ("grab", true, "res"));
    e.handlePageEvent (event ("grab", false, "res"));
    // Closing the editor has to end the gesture still open on "freq" but not end "res" again. The
    // counts include the first drag above: "freq" reaches 2 and 2, "res" stays at 1 and 1.
    editor = nullptr;
    EXPECT_EQ (gestures.begun[freq], 2);
    EXPECT_EQ (gestures.ended[freq], 2);
    EXPECT_EQ (gestures.begun[res], 1);
    EXPECT_EQ (gestures.ended[res], 1);
}

TEST_F (EditorTest, PageTextIsKeptToItsFirst8000Characters)
{
    auto& e = open();
    // Characters, not bytes: a two-byte character fills the text.
    const auto long9000 = juce::String::repeatedString (juce::String::charToString (0xe9), 9000);
    // 9000 characters of two UTF-8 bytes each are 18000 bytes. Counting characters keeps 8000 of
    // them; a limit of 8000 bytes would keep just 4000.
    e.handlePageEvent (event ("ui", long9000));
    EXPECT_EQ (processor->getUiText(), long9000.substring (0, 8000));
    EXPECT_EQ (processor->getUiText().length(), 8000);

    // A number or an absent value is not text. Neither may clear or replace what is stored, so the
    // length stays 8000.
    e.handlePageEvent (event ("ui", 12));
    e.handlePageEvent (event ("ui", juce::var()));
    EXPECT_EQ (processor->getUiText().length(), 8000);

    // The new text goes back to the page only in a full push.
    e.handlePageEvent (event ("ready"));
    ASSERT_EQ (pushes.size(), 1u);
    EXPECT_EQ (pushes[0].first["ui"].toString(), long9000.substring (0, 8000));
    e.handlePageEvent (event ("ui", "short"));
    // Asks for the ordinary push directly. The text has just changed to "short", and even so it
    // must not carry "ui".
    e.sendState (false);
    EXPECT_FALSE (pushes.back().first.hasProperty ("ui"));
}

TEST_F (EditorTest, ZoomResizesDirectlyAndStoresTheScale)
{
    auto& e = open();
    struct Case
    {
        juce::var value;
        int w, h;
    };
    // The zoom factor is clamped to 0.5 to 4 and applied to the 900 x 560 base size: 1.25 gives
    // 1125 x 700, 10 is held to 4 and gives 3600 x 2240, while 0.2 and -3 are both raised to 0.5
    // and give 450 x 280.
    const Case cases[] = {
        { 1.25, 1125, 700 }, { 10.0, 3600, 2240 }, { 0.2, 450, 280 },
        { 2, 1800, 1120 },   { 1, 900, 560 },      { -3, 450, 280 },
    };
    for (const auto& c : cases)
    {
        // The size is set past the constrainer, whose maximum width is 1800; that is how 3600 is
        // possible here.
        e.handlePageEvent (event ("zoom", c.value));
        EXPECT_EQ (e.getWidth(), c.w) << c.value.toString();
        EXPECT_EQ (e.getHeight(), c.h) << c.value.toString();
        EXPECT_DOUBLE_EQ (processor->winScale.load(), c.w / 900.0);
        EXPECT_EQ (e.getWebView()->getBounds(), e.getLocalBounds());
    }
    // The table ended at 0.5, so a different known size is set before the values that must be
    // ignored.
    e.handlePageEvent (event ("zoom", 1.25));
    // Stricter than "set": a 64-bit integer is refused here although "set" takes one, and text,
    // booleans, NaN and an absent value are refused as well. Had the 2 been taken, the width would
    // be 1800 and not 1125.
    for (const auto& ignored : { juce::var ((juce::int64) 2), juce::var ("2"), juce::var (true),
                                 juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var() })
        e.handlePageEvent (event ("zoom", ignored));
    EXPECT_EQ (e.getWidth(), 1125);
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 1.25);
}

TEST_F (EditorTest, OpensAtTheSavedScaleOrByTheDisplayRule)
{
    processor->winScale = 1.25;
    EXPECT_EQ (open().getBounds(), juce::Rectangle<int> (0, 0, 1125, 700));
    // The first editor is closed before the saved scale is changed and a second one is opened
    // further down.
    editor = nullptr;

    const auto& config = processor->config;
    const juce::Rectangle<int> small (0, 0, 1024, 600), large (0, 0, 1440, 900), tiny (0, 0, 300, 200);
    // A valid saved scale wins over the display: 1.25 makes the editor 700 high although this area
    // has just 600.
    EXPECT_DOUBLE_EQ (ShellEditor::openingScale (1.25, small, config), 1.25);
    // With nothing usable saved, the tighter side decides. Here that is the height: 516 of the 600
    // available, and 516 / 560 = 0.92143. The width follows as 829, well within 1024.
    EXPECT_NEAR (ShellEditor::openingScale (0.0, small, config), 0.92143, 1e-5);
    EXPECT_EQ (juce::roundToInt (900 * ShellEditor::openingScale (0.0, small, config)), 829);
    EXPECT_EQ (juce::roundToInt (560 * ShellEditor::openingScale (0.0, small, config)), 516);
    EXPECT_DOUBLE_EQ (ShellEditor::openingScale (0.0, large, config), 1.0);  // never above 1
    // The area is far too small for the page, so the scale stops at its lower limit of 0.4 and the
    // editor, 360 x 224, is larger than the display.
    EXPECT_DOUBLE_EQ (ShellEditor::openingScale (0.0, tiny, config), 0.4);
    // Outside 0.4 to 2, or not finite, a saved scale counts as absent. The result is then 1 on the
    // large display and also 1 when no display is known.
    for (double refused :
         { 0.39, 2.01, -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_DOUBLE_EQ (ShellEditor::openingScale (refused, large, config), 1.0) << refused;
        EXPECT_DOUBLE_EQ (ShellEditor::openingScale (refused, std::nullopt, config), 1.0) << refused;
    }
    // Both limits themselves are accepted.
    EXPECT_DOUBLE_EQ (ShellEditor::openingScale (0.4, std::nullopt, config), 0.4);
    EXPECT_DOUBLE_EQ (ShellEditor::openingScale (2.0, std::nullopt, config), 2.0);

    // Opened with a refused scale, the editor stores the scale it chose.
    processor->winScale = 2.01;
    auto& e = open();
    // The display is that of the machine running the test, so the exact scale cannot be named; the
    // display rule keeps it within 0.4 to 1.
    EXPECT_GT (processor->winScale.load(), 0.39);
    EXPECT_LT (processor->winScale.load(), 1.01);
    // What is stored follows from the whole-pixel width. A width of 829, for example, gives 829 /
    // 900 = 0.92111, not the 0.92143 it was rounded from.
    EXPECT_DOUBLE_EQ (processor->winScale.load(), e.getWidth() / 900.0);
}

TEST_F (EditorTest, HostResizesFollowTheConstrainerAndStoreTheScale)
{
    auto& e = open();
    auto* c = e.getConstrainer();
    ASSERT_NE (c, nullptr);
    // The limits are the opening scales 0.4 and 2 applied to 900 x 560: 360 x 224 up to 1800 x
    // 1120.
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 900.0 / 560.0);
    EXPECT_EQ (c->getMinimumWidth(), 360);
    EXPECT_EQ (c->getMinimumHeight(), 224);
    EXPECT_EQ (c->getMaximumWidth(), 1800);
    EXPECT_EQ (c->getMaximumHeight(), 1120);
    EXPECT_TRUE (e.isResizable());

    // setSize does not ask the constrainer, so this stands for a host that sets the size itself.
    // The scale is taken from the width: 1350 / 900 = 1.5.
    e.setSize (1350, 840);
    EXPECT_EQ (e.getWebView()->getBounds(), juce::Rectangle<int> (0, 0, 1350, 840));
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 1.5);

    // A host collapsing the window leaves the scale alone.
    e.setSize (50, 31);
    // 50 x 31 counts as a collapsed window, so the 1.5 from the step before survives and the next
    // editor can open with it.
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 1.5);
    // One pixel more in each direction and the size is stored again. The result, about 0.057, is
    // below 0.4, so openingScale would refuse it at the next opening.
    e.setSize (51, 32);
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 51 / 900.0);

    // Through the constrainer, a host cannot go past the limits.
    e.setBoundsConstrained ({ 0, 0, 4000, 2000 });
    EXPECT_LE (e.getWidth(), 1800);
    EXPECT_LE (e.getHeight(), 1120);
}

TEST_F (EditorTest, NoStateIsPushedBeforeReady)
{
    auto& e = open();
    // A push takes the peak and leaves 0 behind. A marked value therefore shows whether a tick
    // before "ready" has consumed a level the page never got.
    processor->peak = 0.5f;
    for (int i = 0; i < 3; ++i)
        e.timerCallback();
    e.handlePageEvent (event ("set", 1000.0, "freq"));  // events work before "ready"
    EXPECT_TRUE (pushes.empty());
    EXPECT_FLOAT_EQ (processor->peak.load(), 0.5f);  // nothing was taken either
    EXPECT_NEAR (plain ("freq"), 1000.0f, 0.1f);
    EXPECT_FALSE (e.isPageReady());
}

TEST_F (EditorTest, FullPushesOnReadyAndOnceAfterEachRestore)
{
    auto& e = open();
    e.timerCallback();  // the first tick reads the count before the page is ready

    // A state restored before "ready" does not cause a second full push.
    juce::MemoryBlock saved;
    processor->setUiText ("page text");
    processor->getStateInformation (saved);
    // Restoring raises the count that the timer compares. The tick after it takes note of the new
    // count, and the page's "ready" brings the text anyway, so a further full push would be a
    // repeat.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    e.timerCallback();

    e.handlePageEvent (event ("ready"));
    ASSERT_EQ (pushes.size(), 1u);
    EXPECT_TRUE (pushes[0].second);
    for (const char* key : { "ui", "sr", "standalone" })
        EXPECT_TRUE (pushes[0].first.hasProperty (key)) << key;
    EXPECT_EQ (pushes[0].first["ui"].toString(), "page text");

    // Ticks are made by hand so that pushes can be counted exactly: one for "ready" and one for
    // each of three ticks make 4. onPush reports a state for each tick even when nothing has
    // changed.
    for (int i = 0; i < 3; ++i)
        e.timerCallback();
    ASSERT_EQ (pushes.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
    {
        EXPECT_FALSE (pushes[i].second);
        for (const char* key : { "ui", "sr", "standalone" })
            EXPECT_FALSE (pushes[i].first.hasProperty (key)) << key;
    }

    // A restore: exactly one full push, carrying the restored text.
    processor->setUiText ("changed");
    // The first tick after the restore notices the new count and sends the full state, the second
    // is ordinary again: 4 + 2 = 6. Without the text changed to "changed" first, the restored text
    // could not be told from the old one.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    e.timerCallback();
    e.timerCallback();
    ASSERT_EQ (pushes.size(), 6u);
    EXPECT_TRUE (pushes[4].second);
    EXPECT_EQ (pushes[4].first["ui"].toString(), "page text");
    EXPECT_FALSE (pushes[5].second);

    // A page that reloads and says "ready" again gets a full push again.
    e.handlePageEvent (event ("ready", "anything"));
    // "ready" answers at once without a tick, and a value sent along with it makes no difference.
    EXPECT_TRUE (pushes.back().second);
}

TEST_F (EditorTest, PushCarriesValuesInTheirFormsMetersAndTransport)
{
    auto& e = open();
    e.handlePageEvent (event ("ready"));
    ASSERT_EQ (pushes.size(), 1u);
    // A reference into the list of pushes, so it is read before the next tick adds to that list.
    const auto& full = pushes[0].first;

    // Property order is part of the wire format.
    juce::StringArray keys;
    for (const auto& prop : full.getDynamicObject()->getProperties())
        keys.add (prop.name.toString());
    // The last three names belong to full pushes. JUCE keeps properties in the order they were
    // set, so moving a setProperty call in the code that builds the state changes this string.
    EXPECT_EQ (keys.joinIntoString (","), "p,x,peak,rms,clip,bpm,playing,ppq,hasPos,ui,sr,standalone");

    const auto p = full["p"];
    juce::StringArray pkeys;
    for (const auto& prop : p.getDynamicObject()->getProperties())
        pkeys.add (prop.name.toString());
    EXPECT_EQ (pkeys.joinIntoString (","), "freq,res,depth,div,mix,bypass");
    // The kind of each value decides how it is written in JSON: continuous parameters are doubles,
    // a choice is an integer index and a toggle a boolean.
    EXPECT_TRUE (p["freq"].isDouble());
    EXPECT_NEAR ((double) p["freq"], 900.0, 0.01);
    EXPECT_TRUE (p["res"].isDouble());
    EXPECT_TRUE (p["depth"].isDouble());
    EXPECT_TRUE (p["mix"].isDouble());
    EXPECT_TRUE (p["div"].isInt());
    EXPECT_EQ ((int) p["div"], 4);
    EXPECT_TRUE (p["bypass"].isBool());
    EXPECT_FALSE ((bool) p["bypass"]);
    EXPECT_TRUE (full["clip"].isDouble());
    EXPECT_DOUBLE_EQ ((double) full["clip"], 1.0);
    EXPECT_FALSE ((bool) full["standalone"]);  // a test builds the processor as a plain plugin
    EXPECT_TRUE (full["playing"].isBool());
    EXPECT_TRUE (full["hasPos"].isBool());

    // The engine's report fills "x": the frame's meter keys at least (the
    // engine adds its own once it has run).
    for (const char* key : { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span" })
        EXPECT_TRUE (full["x"].hasProperty (key)) << key;

    // Values follow the processor: a choice rounds, a toggle reads above 0.5.
    e.handlePageEvent (event ("set", 6, "div"));
    e.handlePageEvent (event ("set", true, "bypass"));
    // Written straight into the processor in place of a running engine. The numbers have exact
    // binary forms, so the float values can be compared as doubles without a tolerance.
    processor->bpm = 96.0f;
    processor->playing = true;
    processor->hasPos = true;
    processor->ppq = 12.5;
    processor->rms = 0.25f;
    processor->peak = 0.75f;
    e.timerCallback();
    const auto& next = pushes.back().first;
    EXPECT_EQ ((int) next["p"]["div"], 6);
    EXPECT_TRUE ((bool) next["p"]["bypass"]);
    EXPECT_DOUBLE_EQ ((double) next["bpm"], 96.0);
    EXPECT_TRUE ((bool) next["playing"]);
    EXPECT_TRUE ((bool) next["hasPos"]);
    EXPECT_DOUBLE_EQ ((double) next["ppq"], 12.5);
    EXPECT_DOUBLE_EQ ((double) next["rms"], 0.25);
    EXPECT_DOUBLE_EQ ((double) next["peak"], 0.75);
    // Reading the peak for a push also resets it, so the next push reports just what came after
    // this one.
    EXPECT_FLOAT_EQ (processor->peak.load(), 0.0f);  // taken by the push
}

TEST_F (EditorTest, APushAfterAudioThenOneWithout)
{
    // As a host does: tell the processor its figures, then prepare it.
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    auto& e = open();
    e.handlePageEvent (event ("ready"));
    EXPECT_DOUBLE_EQ ((double) pushes.back().first["sr"], 48000.0);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    e.timerCallback();
    // Copied, not referenced, because the next tick adds to the list and may move its elements.
    const auto withAudio = pushes.back().first;
    EXPECT_GT ((double) withAudio["peak"], 0.0);
    EXPECT_GT ((double) withAudio["x"]["inPk"], 0.0);
    EXPECT_TRUE ((bool) withAudio["x"]["live"]);
    for (const char* key : { "cutL", "cutR", "env", "lfoPh", "lfoN", "lfoL", "lfoR", "keyed", "rate", "circ" })
        EXPECT_TRUE (withAudio["x"].hasProperty (key)) << key;

    // No block was rendered since the last tick. That push took the peaks, so they read 0 now, and
    // "live" turns false although the engine has run before.
    e.timerCallback();
    const auto without = pushes.back().first;
    EXPECT_DOUBLE_EQ ((double) without["peak"], 0.0);
    EXPECT_DOUBLE_EQ ((double) without["x"]["inPk"], 0.0);
    EXPECT_DOUBLE_EQ ((double) without["x"]["outPk"], 0.0);
    EXPECT_FALSE ((bool) without["x"]["live"]);
}

TEST_F (EditorTest, MessagesReachTheEngineUnchangedAndJunkIsIgnored)
{
    // A processor whose engine records its messages.
    struct Recording : shelltest::FakeEngine
    {
        using FakeEngine::FakeEngine;
        void message (const juce::var& m) override { got->push_back (m); }
        // Set by the factory after construction, because the inherited constructors know nothing
        // of it. It has to be set before a message arrives.
        std::vector<juce::var>* got = nullptr;
    };
    // Declared ahead of the processor so that it outlives the engine, which writes to it through a
    // plain pointer.
    std::vector<juce::var> got;
    auto seen = std::make_shared<shelltest::Seen>();
    bm::ShellProcessor shell (
        [&]
        {
            auto c = shelltest::fakeDescription (seen, true);
            // Runs after the enclosing function has returned, so it may use the test's own locals
            // by reference but nothing local to that function, such as c. The shared record is
            // copied in to keep it alive.
            c.makeEngine = [&, seen]() -> std::unique_ptr<bm::Engine>
            {
                auto engine = std::make_unique<Recording> (seen);
                engine->got = &got;
                return engine;
            };
            return c;
        });
    ShellEditor e (shell);

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("type", "set");
    payload->setProperty ("k", "circuit");
    payload->setProperty ("v", 2);
    // The var takes a share in the object and keeps it alive, which is what makes the comparison
    // by pointer below valid.
    const juce::var msg (payload);
    e.handlePageEvent (event ("msg", msg));
    e.handlePageEvent (event ("msg", 3.5));
    e.handlePageEvent (event ("msg"));
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].getDynamicObject(), payload);  // the very object, not a copy
    EXPECT_DOUBLE_EQ ((double) got[1], 3.5);
    // An event without "v" still reaches the engine, as a void value.
    EXPECT_TRUE (got[2].isVoid());

    // Not objects, unknown types, a type that is not text: nothing happens.
    const auto before = shell.getUiText();
    const int w = e.getWidth();
    // A bare "ready", inside an array or not, is no event, and type names match by exact case. Had
    // "ZOOM" been taken for "zoom", the width would change; "Ready" would have marked the page as
    // ready.
    for (const auto& junk :
         { juce::var(), juce::var (5), juce::var ("ready"), juce::var (juce::Array<juce::var> { "ready" }),
           event ("nonsense", 1), event ("Ready"), event ("ZOOM", 2.0) })
        e.handlePageEvent (junk);
    auto* numericType = new juce::DynamicObject();
    numericType->setProperty ("t", 5);
    e.handlePageEvent (juce::var (numericType));
    EXPECT_FALSE (e.isPageReady());
    EXPECT_EQ (e.getWidth(), w);
    EXPECT_EQ (shell.getUiText(), before);
    EXPECT_EQ (got.size(), 3u);
}

// Found by fuzzing the page's events (tests/fuzz/corpus/page_event/regress-*):
// JavaScript writes numbers from 1e19 to 1e21 with all their digits, which the
// framework's JSON reader once overflowed on. Read as the web view reads the
// page's events, they are clamped like any other number.
TEST_F (EditorTest, NumbersBeyondSixtyFourBitsAreClampedLikeAnyOther)
{
    auto& e = open();
    // Goes through the text reader first, unlike the other tests, which build the event object
    // directly and so never meet a number too long for an integer.
    auto send = [&e] (const char* json)
    {
        e.handlePageEvent (bm::pagejson::readJson (json));
    };
    send (R"({"t":"set","id":"freq","v":100000000000000000000})");
    EXPECT_EQ (plain ("freq"), 20000.0f);
    send (R"({"t":"set","id":"freq","v":-100000000000000000000})");
    EXPECT_EQ (plain ("freq"), 20.0f);
    send (R"({"t":"zoom","v":1.25})");
    EXPECT_EQ (e.getWidth(), 1125);
    // Held to the upper zoom limit: 4 x 900 = 3600. Read as a 64-bit integer it would have been
    // ignored, and the width would still be the 1125 set just before.
    send (R"({"t":"zoom","v":33333333333333333333})");
    EXPECT_EQ (e.getWidth(), 3600);
    // The exponent is far beyond what a double can hold. The event must still end at the lower
    // limit, 0.5 x 900 = 450.
    send (R"({"t":"zoom","v":-1e99999999999})");
    EXPECT_EQ (e.getWidth(), 450);
}

TEST (EditorDataFolder, OneFolderPerHostNamedFromItsFile)
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Application Support/Brenmoor/WebView");
    // The name comes from the last part of the path. Its extension goes, then the space and the
    // hyphen, so "My Host-2.app" becomes "MyHost2" before "-a" is added; the folders above it play
    // no part.
    EXPECT_EQ (ShellEditor::dataFolderFor (juce::File ("/opt/My Host-2.1/bin/My Host-2.app")),
               base.getChildFile ("MyHost2-a"));
    EXPECT_EQ (ShellEditor::dataFolderFor (juce::File ("/usr/bin/Velmora Zarnet Lite")),
               base.getChildFile ("VelmoraZarnetLite-a"));
    // The name is cut to 40 characters before the ending is added, so the folder name is 42 long
    // and the ending is never lost.
    const auto longName = juce::String::repeatedString ("ab", 30);  // 60 characters
    EXPECT_EQ (ShellEditor::dataFolderFor (juce::File ("/x/" + longName)).getFileName(),
               longName.substring (0, 40) + "-a");
    // A letter outside ASCII is dropped, not replaced by a plain one.
    EXPECT_EQ (
        ShellEditor::dataFolderFor (juce::File ("/x/" + juce::String::charToString (0xe9) + "dit")).getFileName(),
        "dit-a");
}

TEST_F (EditorTest, WithoutItsHelperTheEditorShowsAPlainMessage)
{
    auto& e = open();
    // The view object exists even after it has failed, so callers can ask for its status without a
    // null check.
    ASSERT_NE (e.getWebView(), nullptr);
    EXPECT_EQ (e.getWebView()->getStatus(), bm::WebView::Status::failed);
    EXPECT_EQ (e.getNumChildComponents(), 1);
    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), ShellEditor::background);
    // Something (the message) is drawn in the middle in another colour.
    bool drawn = false;
    // Looks along the middle half of the width on three rows, the centre and 9 pixels above and
    // below it, since a single row could pass between two lines of text. In a 900 x 560 editor
    // these are x 225 to 674 on rows 271, 280 and 289.
    for (int x = e.getWidth() / 4; x < 3 * e.getWidth() / 4 && ! drawn; ++x)
        drawn = image.getPixelAt (x, e.getHeight() / 2).getARGB() != ShellEditor::background
             || image.getPixelAt (x, e.getHeight() / 2 - 9).getARGB() != ShellEditor::background
             || image.getPixelAt (x, e.getHeight() / 2 + 9).getARGB() != ShellEditor::background;
    EXPECT_TRUE (drawn);
}
