// The real editor on a real processor, in a window on a private X server,
// with the real page and the real web view helper. Everything is checked the
// way a user and a host would see it: pushes as the page receives them, a
// knob dragged with the X pointer, the window-size menu, and the size the
// page remembers across closing and reopening the editor. A screenshot of
// the window is saved to the build's artifacts folder.

#include "editor/ShellEditor.h"
#include "webview/HelperLookup.h"
#include "support/GuiRig.h"
#include "support/HostKeyMarker.h"
#include "support/XKeyWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cmath>
#include <cstdlib>

#include <X11/keysym.h>

using bm::ShellEditor;
using testsupport::runUntil;

namespace
{

/** What a host sees of the parameters: gestures and changes, in order. */
struct HostLog : juce::AudioProcessorListener
{
    juce::StringArray events;  // "begin 0", "set 0", "end 0"
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override
    {
        events.add ("set " + juce::String (i));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override
    {
        events.add ("begin " + juce::String (i));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override
    {
        events.add ("end " + juce::String (i));
    }
};

class EditorE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BM_NEED_X_SERVER();
        processor = std::make_unique<bm::ShellProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        processor->addListener (&host);
    }

    void TearDown() override
    {
        close();
        if (processor != nullptr) processor->removeListener (&host);
        processor = nullptr;
    }

    ShellEditor& open()
    {
        editor.reset (dynamic_cast<ShellEditor*> (processor->createEditor()));
        EXPECT_NE (editor, nullptr) << "the processor's editor is not the web editor";
        window = std::make_unique<testsupport::TestWindow> (editor.get());
        return *editor;
    }

    void close()
    {
        window = nullptr;
        editor = nullptr;
    }

    /** The page has announced itself and everything it sent with that (its
        window-size request comes right after "ready") has been handled: an
        answer to a script sent now comes back behind those events, on the
        same channel. A size set before that request lands would be undone. */
    bool ready()
    {
        if (! (runUntil (
                   [this]
                   {
                       return editor->isPageReady() || editor->getWebView()->getStatus() == bm::WebView::Status::failed;
                   },
                   30000)
               && editor->isPageReady()))
            return false;
        eval ("0");
        return true;
    }

    juce::var eval (const juce::String& script)
    {
        bool done = false;
        bm::WebView::EvaluationResult result;
        editor->getWebView()->evaluateJavascript (script,
                                                  [&] (const bm::WebView::EvaluationResult& r)
                                                  {
                                                      result = r;
                                                      done = true;
                                                  });
        runUntil (
            [&]
            {
                return done;
            });
        EXPECT_TRUE (result.ok) << script << ": " << result.error;
        return result.value;
    }

    bool evalUntil (const juce::String& condition, int ms = 10000)
    {
        return runUntil (
            [&]
            {
                return (bool) eval (condition);
            },
            ms);
    }

    /** Moves the X pointer as a person would (XTest through xdotool). */
    bool xdotool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        juce::StringArray cmd ("xdotool");
        cmd.addArray (args);
        if (! p.start (cmd)) return false;
        const bool finished = p.waitForProcessToFinish (20000);
        if (! finished) p.kill();
        return finished && p.getExitCode() == 0;
    }

    /** The window's pixels, as the X server shows them. */
    juce::Image screenshot()
    {
        const auto area = editor->getScreenBounds();
        const auto pixels = testsupport::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
        if (pixels.size() != (size_t) area.getWidth() * (size_t) area.getHeight()) return {};
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour (pixels[(size_t) (y * area.getWidth() + x)]));
        return image;
    }

    std::unique_ptr<bm::ShellProcessor> processor;
    std::unique_ptr<ShellEditor> editor;
    std::unique_ptr<testsupport::TestWindow> window;
    HostLog host;
};

/** What a host's window does with its keys: it acts on them (the space bar
    starts its transport), here it writes them down. */
struct HostKeys : juce::KeyListener
{
    juce::Array<juce::KeyPress> keys;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        keys.add (key);
        return true;
    }
    bool got (const juce::KeyPress& key) const { return keys.contains (key); }
};

// Records the keys the page receives.
const char* const recordPageKeys = R"JS(
  window.__keys = [];
  document.addEventListener('keydown', function (e) { window.__keys.push(e.key); }, true);
  true
)JS";

// Records what the page receives, as the page's own listener sees it.
const char* const recordPushes = R"JS(
  window.__seen = [];
  window.__JUCE__.backend.addEventListener('bmState', function (d) {
    window.__seen.push(JSON.parse(JSON.stringify(d)));
    if (window.__seen.length > 400) window.__seen.shift();
  });
  true
)JS";

}  // namespace

TEST_F (EditorE2E, ThePageDrivesTheProcessorAndRemembersItsSize)
{
    auto& e = open();
    ASSERT_TRUE (ready()) << "the page never said \"ready\": " << e.getWebView()->getFailureReason();
    EXPECT_EQ (e.getWebView()->getStatus(), bm::WebView::Status::running);
    EXPECT_TRUE ((bool) eval ("BMHost.active && BMHost.started === true || BMHost.active"));

    // --- pushes arrive with the right content --------------------------------
    eval (recordPushes);
    ASSERT_TRUE (evalUntil ("window.__seen.length >= 3"));
    const auto push = eval ("window.__seen[window.__seen.length - 1]");
    EXPECT_NEAR ((double) push["p"]["freq"], 900.0, 0.01);
    EXPECT_TRUE (
        (bool) eval ("Number.isInteger(__seen[__seen.length - 1].p.div) && __seen[__seen.length - 1].p.div === 4"));
    EXPECT_TRUE ((bool) eval ("__seen[__seen.length - 1].p.bypass === false"));
    EXPECT_TRUE ((bool) eval ("__seen.every(function (d) { return d.clip === 1 && !('ui' in d) && !('sr' in d); })"));
    EXPECT_TRUE ((bool) eval ("['inPk', 'outPk', 'latency', 'live'].every(function (k) { return k in __seen[0].x; })"));

    // The host changes a value and feeds audio: the page sees both.
    processor->parameters.getParameter ("freq")->setValueNotifyingHost (
        processor->parameters.getParameter ("freq")->convertTo0to1 (2000.0f));
    juce::AudioBuffer<float> block (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
            block.setSample (ch, i, 0.5f * std::sin (0.07f * (float) i));
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    EXPECT_TRUE (evalUntil (
        "__seen.some(function (d) { return Math.abs(d.p.freq - 2000) < 0.5 && d.peak > 0 && d.x.inPk > 0; })"));

    // A restored state: exactly one full push, with the restored page text.
    processor->setUiText ("restored text");
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    eval ("window.__seen.length = 0; true");
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (evalUntil ("__seen.length >= 8"));
    EXPECT_EQ ((int) eval ("__seen.filter(function (d) { return 'ui' in d; }).length"), 1);
    EXPECT_EQ (eval ("__seen.filter(function (d) { return 'ui' in d; })[0].ui").toString(), "restored text");
    EXPECT_TRUE ((bool) eval ("__seen.filter(function (d) { return 'ui' in d; })[0].sr === 48000"));

    // --- a knob dragged with the pointer --------------------------------------
    const auto rect = eval ("(function () { var r = document.querySelector('.liteKnob[data-id=\"freq\"] "
                            ".liteDial').getBoundingClientRect();"
                            " return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()");
    ASSERT_TRUE (rect.isObject());
    const auto origin = e.getScreenPosition();
    const int x = origin.x + juce::roundToInt ((double) rect["x"]);
    const int y = origin.y + juce::roundToInt ((double) rect["y"]);
    const float before = processor->parameters.getRawParameterValue ("freq")->load();
    host.events.clear();
    if (! xdotool ({ "mousemove",
                     juce::String (x),
                     juce::String (y),
                     "sleep",
                     "0.1",
                     "mousedown",
                     "1",
                     "sleep",
                     "0.1",
                     "mousemove",
                     juce::String (x),
                     juce::String (y - 10),
                     "sleep",
                     "0.1",
                     "mousemove",
                     juce::String (x),
                     juce::String (y - 40),
                     "sleep",
                     "0.1",
                     "mousemove",
                     juce::String (x),
                     juce::String (y - 70),
                     "sleep",
                     "0.1",
                     "mouseup",
                     "1" }))
        FAIL() << "xdotool is missing or failed (apt-get install xdotool)";
    const int freq = 0;
    ASSERT_TRUE (runUntil (
        [&]
        {
            return host.events.contains ("end " + juce::String (freq));
        },
        10000))
        << host.events.joinIntoString (", ");
    const float after = processor->parameters.getRawParameterValue ("freq")->load();
    EXPECT_GT (after, before * 1.2f) << "dragging up must raise the frequency";
    // One gesture, every change inside it.
    const auto& ev = host.events;
    EXPECT_EQ (ev.indexOf ("begin 0"), 0) << ev.joinIntoString (", ");
    EXPECT_EQ (ev.indexOf ("end 0"), ev.size() - 1) << ev.joinIntoString (", ");
    int begins = 0, ends = 0, sets = 0;
    for (const auto& s : ev)
    {
        begins += s == "begin 0";
        ends += s == "end 0";
        sets += s == "set 0";
    }
    EXPECT_EQ (begins, 1);
    EXPECT_EQ (ends, 1);
    EXPECT_GT (sets, 0);
    EXPECT_TRUE (e.getGrabbed().isEmpty());
    // The page shows the processor's value once the echo guard has passed.
    EXPECT_TRUE (evalUntil ("Math.abs(__seen[__seen.length - 1].p.freq - " + juce::String (after) + ") < 0.5"));

    // --- the window-size menu -----------------------------------------------
    eval ("var m = document.getElementById('winSize'); m.value = '1.25'; m.dispatchEvent(new Event('change')); true");
    ASSERT_TRUE (runUntil (
        [&]
        {
            return e.getWidth() == 1125 && e.getHeight() == 700;
        },
        10000))
        << e.getWidth() << " x " << e.getHeight();
    EXPECT_DOUBLE_EQ (processor->winScale.load(), 1.25);
    EXPECT_TRUE (evalUntil ("window.innerWidth === 1125 && window.innerHeight === 700"));
    EXPECT_EQ (eval ("localStorage.getItem('bmwin2.bm-zarnet-lite')").toString(), "1.25");

    // --- closing and reopening: the page remembers its size ------------------
    close();
    processor->winScale = 0.0;  // so the size can only come from the page's memory
    auto& again = open();
    ASSERT_TRUE (ready());
    ASSERT_TRUE (runUntil (
        [&]
        {
            return again.getWidth() == 1125 && again.getHeight() == 700;
        },
        10000))
        << again.getWidth() << " x " << again.getHeight();
    EXPECT_EQ (eval ("document.getElementById('winSize').value").toString(), "1.25");

    // --- what it looks like ---------------------------------------------------
    // The window shows the page once its picture has more than the
    // background's few colours.
    juce::Image image;
    std::set<juce::uint32> colours;
    runUntil (
        [&]
        {
            image = screenshot();
            colours.clear();
            for (int yy = 0; yy < image.getHeight(); yy += 7)
                for (int xx = 0; xx < image.getWidth(); xx += 7)
                    colours.insert (image.getPixelAt (xx, yy).getARGB());
            return colours.size() > 50;
        },
        15000);
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (colours.size(), 50u) << "the window shows no page";
    const auto folder = juce::File (BM_ARTIFACTS_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile ("editor-e2e.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

TEST_F (EditorE2E, KeysTheFocusedControlDoesNotUseGoToTheHost)
{
    // The editor inside a host's top-level window, as in a plugin host: the
    // host's window acts on the keys that reach it.
    auto& e = open();
    HostKeys hostKeys;
    window->addKeyListener (&hostKeys);
    ASSERT_TRUE (ready()) << e.getWebView()->getFailureReason();
    auto* view = e.getWebView();
    eval (recordPageKeys);

    const auto pressKey = [this] (const char* name)
    {
        if (! xdotool ({ "key", name })) ADD_FAILURE() << "xdotool is missing or failed (apt-get install xdotool)";
    };
    const auto clickKnob = [&]
    {
        const auto r = eval ("(function () { var r = document.querySelector('.liteKnob[data-id=\"res\"] "
                             ".liteDial').getBoundingClientRect();"
                             " return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()");
        ASSERT_TRUE (r.isObject());
        const auto origin = e.getScreenPosition();
        const auto x = juce::String (origin.x + juce::roundToInt ((double) r["x"]));
        const auto y = juce::String (origin.y + juce::roundToInt ((double) r["y"]));
        ASSERT_TRUE (xdotool ({ "mousemove", x, y, "sleep", "0.1", "click", "1" }));
        ASSERT_TRUE (runUntil (
            [&]
            {
                return view->getPageKeys() == bm::WebView::PageKeys::arrows;
            },
            10000))
            << "the page did not report its focused knob";
        ASSERT_TRUE (evalUntil ("document.activeElement && document.activeElement.getAttribute('role') === 'slider'"));
    };
    const auto res = [this]
    {
        return processor->parameters.getRawParameterValue ("res")->load();
    };
    const juce::KeyPress space (juce::KeyPress::spaceKey), up (juce::KeyPress::upKey);

    // Before anything in the page is clicked the keys are the host's.
    EXPECT_EQ (view->getPageKeys(), bm::WebView::PageKeys::none);
    pressKey ("space");
    EXPECT_TRUE (runUntil (
        [&]
        {
            return hostKeys.got (space);
        },
        5000))
        << "the host's window never got the space bar";
    hostKeys.keys.clear();

    // A clicked knob steps with the arrows and nothing else.
    clickKnob();
    const float before = res();
    pressKey ("Up");
    EXPECT_TRUE (evalUntil ("__keys.indexOf('ArrowUp') >= 0")) << "the knob did not get the arrow key";
    EXPECT_TRUE (runUntil (
        [&]
        {
            return res() > before;
        },
        5000))
        << "the arrow key did not move the knob";
    EXPECT_FALSE (hostKeys.got (up)) << "the host got an arrow key the knob used";

    // The space bar goes to the host while the knob has the focus, and never
    // reaches the page.
    pressKey ("space");
    EXPECT_TRUE (runUntil (
        [&]
        {
            return hostKeys.got (space);
        },
        5000))
        << "the space bar stayed in the page";
    // The web view hands a key to the page in the same moment it would have
    // handed it to us, and answers a script only after any key it gave the
    // page: no wait is needed to see that the page never had it.
    EXPECT_TRUE ((bool) eval ("__keys.indexOf(' ') < 0")) << eval ("JSON.stringify(__keys)").toString();

    // With it the host has the keyboard back: the arrows are the host's now.
    const float afterSpace = res();
    pressKey ("Up");
    EXPECT_TRUE (runUntil (
        [&]
        {
            return hostKeys.got (up);
        },
        5000))
        << "the host did not get the keyboard back";
    EXPECT_EQ ((int) eval ("__keys.filter(function (k) { return k === 'ArrowUp'; }).length"), 1);
    EXPECT_EQ (res(), afterSpace);

    // The window-size menu uses every key: clicked into again, the page keeps
    // the space bar (it opens the menu) and the host gets nothing.
    clickKnob();
    eval ("document.getElementById('winSize').focus(); true");
    ASSERT_TRUE (runUntil (
        [&]
        {
            return view->getPageKeys() == bm::WebView::PageKeys::all;
        },
        10000))
        << "the page did not report its focused menu";
    hostKeys.keys.clear();
    // What reaches the host's window from here on, as the X server delivers
    // it (the framework's own routing of a key inside the window depends on
    // where its focus happens to be while the page holds the keyboard).
    testsupport::XKeyWatch watch ((unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    ASSERT_TRUE (watch.ok());
    pressKey ("space");
    EXPECT_TRUE (evalUntil ("__keys.indexOf(' ') >= 0")) << "the menu did not get the space bar";
    // Anything handed to the host before the marker has arrived with it.
    ASSERT_TRUE (testsupport::sendMarkerKey (e));
    ASSERT_TRUE (runUntil (
        [&]
        {
            return watch.pressed ((uint32_t) testsupport::markerKeysym, true);
        },
        5000))
        << "the marker key never arrived";
    EXPECT_FALSE (watch.pressed (XK_space, true)) << "the editor handed the host the space bar the menu used";
    EXPECT_FALSE (hostKeys.got (space)) << "the host got the space bar the menu used";
    pressKey ("Escape");  // closes the menu's list

    window->removeKeyListener (&hostKeys);
    close();
}

TEST_F (EditorE2E, AViewOfAnotherShapeShowsOnlyTheBackgroundBesideTheFace)
{
    // A host may give the editor any size: the face is fitted at the top left
    // and the rest of the view is the editor's own background, with nothing
    // of the face's frame along its edge.
    auto& e = open();
    ASSERT_TRUE (ready()) << e.getWebView()->getFailureReason();
    const juce::Colour background (ShellEditor::background);
    const auto folder = juce::File (BM_ARTIFACTS_DIR);
    folder.createDirectory();

    struct Size
    {
        int w, h;
    };
    for (const auto size : { Size { 1000, 560 }, Size { 900, 700 }, Size { 1200, 600 }, Size { 700, 560 } })
    {
        const auto name = juce::String (size.w) + " x " + juce::String (size.h);
        e.setSize (size.w, size.h);
        // The page has the new size, and the face has drawn two of its own
        // frames since (each frame refits the face to the view it finds).
        ASSERT_TRUE (evalUntil ("window.innerWidth === " + juce::String (size.w)
                                + " && window.innerHeight === " + juce::String (size.h)))
            << name;
        const int frames = (int) eval ("window.ZarnetLite.view().frames");
        ASSERT_TRUE (evalUntil ("window.ZarnetLite.view().frames >= " + juce::String (frames + 2))) << name;
        ASSERT_EQ (e.getWidth(), size.w) << "the editor was resized behind the test's back";
        ASSERT_EQ (e.getHeight(), size.h);
        const auto face = eval ("(function () { var r = document.getElementById('app').getBoundingClientRect(); return "
                                "[r.right, r.bottom]; })()");
        ASSERT_TRUE (face.isArray()) << name;
        // Beyond the face's last (possibly partly covered) pixel column and row.
        const int right = (int) std::ceil ((double) face[0]);
        const int bottom = (int) std::ceil ((double) face[1]);
        ASSERT_TRUE (right < size.w || bottom < size.h) << name << ": the face fills the view";
        const auto beside = [&] (int x, int y)
        {
            return x >= right || y >= bottom;
        };

        // The page's frames reach the X server through the web view's own
        // compositing: the picture beside the face is taken once it has
        // stopped changing (the scene inside the face moves on regardless).
        juce::Image image;
        const bool settled = runUntil (
            [&]
            {
                auto next = screenshot();
                const bool same = image.isValid() && next.isValid() && next.getBounds() == image.getBounds() &&
                                  [&]
                {
                    for (int y = 0; y < next.getHeight(); ++y)
                        for (int x = 0; x < next.getWidth(); ++x)
                            if (beside (x, y) && next.getPixelAt (x, y) != image.getPixelAt (x, y)) return false;
                    return true;
                }();
                image = next;
                return same;
            },
            10000);
        ASSERT_TRUE (settled) << name << ": the picture beside the face kept changing";
        ASSERT_EQ (image.getWidth(), size.w);
        ASSERT_EQ (image.getHeight(), size.h);
        int stray = 0;
        juce::String examples;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
            {
                if (! beside (x, y)) continue;
                const auto c = image.getPixelAt (x, y);
                const int off = std::max ({ std::abs (c.getRed() - background.getRed()),
                                            std::abs (c.getGreen() - background.getGreen()),
                                            std::abs (c.getBlue() - background.getBlue()) });
                if (off > 3 && ++stray <= 4) examples << " (" << x << ", " << y << ") " << c.toDisplayString (false);
            }
        EXPECT_EQ (stray, 0) << name << ": pixels beside the face (" << right << " x " << bottom
                             << ") that are not the background:" << examples;

        const auto file =
            folder.getChildFile ("editor-e2e-" + juce::String (size.w) + "x" + juce::String (size.h) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk()) juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

int main (int argc, char** argv)
{
    // A home of its own: the web view's data folder and WebKit's caches go
    // there, never into the user's.
    const auto home = juce::File::createTempFile ("bm-editor-e2e-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    for (const char* var : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        ::unsetenv (var);

    bm::helperlookup::setDefaultHelper (juce::File (BM_TEST_HELPER));
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testsupport::GuiEnvironment);
    const int result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
