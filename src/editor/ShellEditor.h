#pragma once
// The plugin's editor: a web page filling the window. It serves the page's
// embedded files, carries the page's events to the processor (parameter
// changes, gestures, page text, window size, engine messages) and pushes the
// processor's state to the page every 33 ms once the page has said "ready"
// (every 100 ms while there is no news for it or the view is hidden).

#include "shell/ShellProcessor.h"
#include "webview/WebView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace bm
{

class ShellEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit ShellEditor (ShellProcessor&);
    ~ShellEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Keys are never the editor's own: those the page does not use go on to
        the host, whether the host hands them to the editor or the view passes
        them to the host's window. */
    bool keyPressed (const juce::KeyPress&) override { return false; }

    /** Builds one state object and sends it to the page (nothing before the
        page is ready, nothing while the view is hidden). */
    void sendState (bool full);

    /** The state object a push carries; `full` adds "ui", "sr" and
        "standalone". Takes the peak and the engine's report as a push does. */
    juce::var buildState (bool full);

    /** One event from the page (event id "bm"). Malformed events are dropped. */
    void handlePageEvent (const juce::var& event);

    /** The colour behind the page. */
    static constexpr juce::uint32 background = 0xff050506;

    /** The scale the editor opens at: a saved scale inside (0.39, 2.01), else
        what fits a display's usable area (clamped to 0.4 ... 1), else 1. */
    static double openingScale (double saved, std::optional<juce::Rectangle<int>> usableArea, const Config& config);

    /** The web view's data folder for the application `host` runs as. */
    static juce::File dataFolderFor (const juce::File& host);

    /** Called with every state object a push builds, whether or not the
        view was showing to receive it (for tests and diagnostics). */
    std::function<void (const juce::var& state, bool full)> onPush;

    WebView* getWebView() const noexcept { return view.get(); }
    bool isPageReady() const noexcept { return pageReady; }
    const juce::StringArray& getGrabbed() const noexcept { return grabbed; }

private:
    void setParameter (const juce::String& id, const juce::var& value);
    void grab (const juce::String& id, bool on);
    void zoom (double scale);
    void pushAt (int intervalMs);

    ShellProcessor& processor;
    std::unique_ptr<WebView> view;
    juce::StringArray grabbed;
    bool pageReady = false;
    int lastRestoreCount = -1;
    juce::String lastSent;        // the last push the page received, as JSON
    juce::uint32 lastSentAt = 0;  // when (milliseconds counter)
    juce::uint32 lastNewsAt = 0;  // when a push last differed from the one before (milliseconds counter)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};

}  // namespace bm
