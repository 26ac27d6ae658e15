// Fuzzes the editor's handler of the page's events (event id "bm") with any
// JSON the page could send: every value type in every field, unknown types,
// ids of every length, non-objects. The input is JSON text, read by the web
// view's own reader as it reads the page's events; an array is also taken as
// a sequence of events, so that gestures, text and zoom see each other.
//
// After every event:
//   - every parameter is finite and inside its range;
//   - no parameter has more than one gesture open, and none is ended that was
//     not begun; the editor's list of open gestures names real parameters, once;
//   - the page's text is at most 8000 characters;
//   - the editor's size stays between the smallest opening size and the
//     largest zoom;
//   - a state push is strict JSON, and the page's text in it reads (as
//     JavaScript reads it) as the text the editor keeps.
// When the editor closes, every gesture it opened has been ended.

#include "FuzzSupport.h"
#include "StrictJson.h"

#include "editor/ShellEditor.h"
#include "webview/HelperLookup.h"
#include "webview/PageJson.h"
#include "shell/ShellProcessor.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace
{

struct GestureCount : juce::AudioProcessorListener
{
    std::map<int, int> open;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override
    {
        FUZZ_CHECK (++open[i] == 1);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override
    {
        FUZZ_CHECK (--open[i] == 0);
    }
};

bm::ShellProcessor* processor = nullptr;
GestureCount* gestures = nullptr;

void checkAfterEvent (const bm::ShellEditor& editor)
{
    const auto& params = processor->config.params;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const float v = processor->liveValues[i].load();
        FUZZ_CHECK (std::isfinite (v));
        FUZZ_CHECK (v >= params[i].min && v <= params[i].max);
    }

    const auto& grabbed = editor.getGrabbed();
    for (int i = 0; i < grabbed.size(); ++i)
    {
        FUZZ_CHECK (processor->parameters.getParameter (grabbed[i]) != nullptr);
        FUZZ_CHECK (grabbed.indexOf (grabbed[i]) == i);
    }

    FUZZ_CHECK (processor->getUiText().length() <= bm::ShellProcessor::maxUiTextLength);

    // Zoom spans 0.5 ... 4 of the designed size; the editor opens at 0.4 or more.
    const auto& c = processor->config;
    FUZZ_CHECK (editor.getWidth() * 5 >= c.width * 2 && editor.getWidth() <= c.width * 4);
    FUZZ_CHECK (editor.getHeight() * 5 >= c.height * 2 - 5 && editor.getHeight() <= c.height * 4);
    const double scale = processor->winScale.load();
    FUZZ_CHECK (std::isfinite (scale) && scale >= 0.39 && scale <= 4.0);
}

/** The text as the UTF-16 code units JavaScript holds. */
std::u16string unitsOf (const juce::String& text)
{
    std::u16string units;
    for (auto c : text)
    {
        if (c >= 0x10000)
        {
            units += (char16_t) (0xd800 + ((c - 0x10000) >> 10));
            units += (char16_t) (0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            units += (char16_t) c;
        }
    }
    return units;
}

void checkPush (const juce::var& state, bool full)
{
    // What the page receives must be JSON it can read, and its own text must
    // come back to it as it was kept.
    const auto text = bm::pagejson::toJson (state);
    fuzzsupport::StrictJson json;
    if (! json.read (text))
    {
        std::fprintf (stderr, "\npushed: %s\n", text.c_str());
        fuzzsupport::fail ("a push is JSON", __FILE__, __LINE__);
    }
    if (full && json.members["ui"] != unitsOf (processor->getUiText()))
    {
        std::fprintf (stderr, "\npushed: %s\n  kept: %s\n", text.c_str(), processor->getUiText().toRawUTF8());
        fuzzsupport::fail ("the pushed page text reads back as the text kept", __FILE__, __LINE__);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::startJuce();
    // No helper: the events are handled exactly as with a page, without one.
    bm::helperlookup::setDefaultHelper (juce::File ("/nonexistent/zarnet-webview"));
    processor = new bm::ShellProcessor();  // lives for the whole run
    processor->prepareToPlay (48000.0, 512);
    gestures = new GestureCount();
    processor->addListener (gestures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto events = bm::pagejson::readJson (std::string (reinterpret_cast<const char*> (data), size));

    auto editor = std::make_unique<bm::ShellEditor> (*processor);
    editor->onPush = checkPush;

    editor->handlePageEvent (events);
    checkAfterEvent (*editor);
    if (const auto* list = events.getArray())
    {
        for (const auto& e : *list)
        {
            editor->handlePageEvent (e);
            checkAfterEvent (*editor);
        }
    }
    // A push as the timer makes it, with whatever the events left behind.
    if (editor->isPageReady()) editor->sendState (true);

    editor = nullptr;
    for (const auto& [index, open] : gestures->open)
        FUZZ_CHECK (open == 0);
    return 0;
}
