#pragma once
// The system web view, as the editor needs it: a page served from memory by a
// resource provider, a two-way event bridge (window.__JUCE__.backend in the
// page), and JavaScript evaluation for tests.
//
// On Linux the view runs in a helper process of our own (zarnet-webview) whose
// GtkPlug window is embedded here with XEmbed, so that GTK and WebKit never
// enter the application's or a plugin host's process. When the helper cannot
// be started, or dies, the component shows a plain message in its background
// colour instead; nothing waits on it.

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bm
{

namespace hostkeys
{
    struct Key;
}

class HelperProcess;

class WebView : public juce::Component, private juce::AsyncUpdater, private juce::Timer
{
public:
    /** One file served to the page. */
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Answers a request for a path below the root address (the part after
        the host, starting with "/", query included), or gives nothing. */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    /** Called on the message thread with the object the page emitted. */
    using EventListener = std::function<void (const juce::var&)>;

    class Options
    {
    public:
        /** Serves every request of the root address. There is no allowed
            origin besides the root itself; the argument exists for symmetry
            with other back ends and must be empty. */
        Options withResourceProvider (ResourceProvider provider,
                                      std::optional<juce::String> allowedOrigin = std::nullopt) const;
        /** Gives pages of the root address the event bridge. */
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        /** The page stays loaded while the view is hidden (it always does here;
            kept so that the editor states its wish). */
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        /** Listens for events with this id from the page. */
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        /** Where the page's own data (local storage) is kept; empty keeps it
            in memory only. */
        Options withUserDataFolder (const juce::File& folder) const;
        /** The colour shown before the page draws, and behind the fallback message. */
        Options withBackgroundColour (juce::Colour colour) const;
        /** Starts this helper executable instead of the one found beside the
            running binary. */
        Options withHelper (const juce::File& executable) const;
        /** How long the helper may take to show its window before the view
            gives up on it and shows its message instead. */
        Options withStartTimeout (int milliseconds) const;

        ResourceProvider provider;
        bool nativeIntegration = false;
        bool keepPageLoadedWhenHidden = false;
        std::vector<std::pair<juce::Identifier, EventListener>> listeners;
        juce::File userDataFolder;
        juce::Colour background { 0xff000000 };
        juce::File helper;
        int startTimeoutMs = 20000;
    };

    struct EvaluationResult
    {
        bool ok = false;
        juce::var value;     // the result, converted through JSON
        juce::String error;  // why it failed, when it did
    };

    enum class Status
    {
        starting,  // helper started, its window not there yet
        running,   // the helper's window is embedded
        failed     // no helper, or it died: the fallback message shows
    };

    explicit WebView (const Options& options);
    ~WebView() override;

    /** The address the resource provider serves ("bmpage://app/"). */
    static juce::String getResourceProviderRoot();

    /** Loads an address. Only addresses below the root are shown. */
    void goToURL (const juce::String& url);

    /** Sends an event to the page's listeners for `eventId`, but only while
        this component is showing on screen; answers whether it was sent. */
    bool emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** Runs a script in the page and reports its result (converted through
        JSON) on the message thread. Without a running helper the callback
        gets a failure at once. */
    void evaluateJavascript (const juce::String& script, std::function<void (const EvaluationResult&)> callback = {});

    /** Which keys the page's focused element uses itself; every other key
        is handed to the top-level window that holds this view (a plugin
        host's window, or the application's), which also gets the keyboard
        focus back, so a host's space bar and transport keys work while the
        editor is open. */
    enum class PageKeys
    {
        none,    // nothing focused that uses keys (the page, a button, a canvas)
        arrows,  // a value control: the arrow keys (a knob, a slider)
        all      // typing or a menu: every key (a text field, a select)
    };

    PageKeys getPageKeys() const noexcept { return pageKeys; }

    Status getStatus() const noexcept { return status; }
    juce::String getFailureReason() const { return failure; }

    /** The helper's process id, 0 when none is running (for tests). */
    int getHelperProcessId() const noexcept;

    /** Called on the message thread whenever a page has finished loading. */
    std::function<void (const juce::String& url)> onPageLoaded;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void handleFrame (int type, const std::string& body);
    void fail (const juce::String& reason);
    void sendVisibility();
    void sendSize();
    void passKeyToHost (const hostkeys::Key&);
    void retireEmbed();

    Options options;
    std::unique_ptr<HelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embed;
    Status status = Status::starting;
    PageKeys pageKeys = PageKeys::none;
    juce::String failure;
    juce::String pendingUrl;
    int lastVisible = -1;
    juce::Rectangle<int> lastSize;
    juce::uint64 nextEvaluation = 1;
    std::map<juce::uint64, std::function<void (const EvaluationResult&)>> evaluations;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

}  // namespace bm
