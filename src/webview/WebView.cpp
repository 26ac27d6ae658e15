// The editor's side of the web view: the component that embeds the helper's
// window, serves the page's files and carries events both ways, one frame at
// a time. The helper process itself is HelperProcess's; what crosses as text
// is read by PageJson. See WebView.h and WireFormat.h.

#include "webview/WebView.h"
#include "webview/HelperLookup.h"
#include "webview/HelperProcess.h"
#include "webview/HostKeys.h"
#include "webview/PageJson.h"
#include "webview/WindowShown.h"
#include "webview/WireFormat.h"

#include <deque>

namespace bm
{

using wire::Type;
using pagejson::readJson;
using pagejson::readPageEvent;
using pagejson::readText;
using pagejson::toJson;

//==============================================================================
WebView::Options WebView::Options::withResourceProvider (ResourceProvider p,
                                                         std::optional<juce::String> allowedOrigin) const
{
    jassert (! allowedOrigin.has_value());  // the page is served from the root only
    juce::ignoreUnused (allowedOrigin);
    auto o = *this;
    o.provider = std::move (p);
    return o;
}

WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

WebView::Options WebView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto o = *this;
    o.keepPageLoadedWhenHidden = true;
    return o;
}

WebView::Options WebView::Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    o.listeners.emplace_back (eventId, std::move (listener));
    return o;
}

WebView::Options WebView::Options::withUserDataFolder (const juce::File& folder) const
{
    auto o = *this;
    o.userDataFolder = folder;
    return o;
}

WebView::Options WebView::Options::withBackgroundColour (juce::Colour colour) const
{
    auto o = *this;
    o.background = colour;
    return o;
}

WebView::Options WebView::Options::withHelper (const juce::File& executable) const
{
    auto o = *this;
    o.helper = executable;
    return o;
}

WebView::Options WebView::Options::withStartTimeout (int milliseconds) const
{
    auto o = *this;
    o.startTimeoutMs = milliseconds;
    return o;
}

//==============================================================================
juce::String WebView::getResourceProviderRoot() { return wire::root; }

//==============================================================================
WebView::WebView (const Options& o) : options (o)
{
    setOpaque (true);
    helper = std::make_unique<HelperProcess> (static_cast<juce::AsyncUpdater&> (*this));

    const auto exe = options.helper != juce::File() ? options.helper : helperlookup::findHelper();
    juce::String reason;
    if (exe == juce::File())
    {
        fail ("the view's helper program is missing");
        return;
    }
    if (! helper->start (exe, reason))
    {
        fail (reason);
        return;
    }

    const auto folder =
        options.userDataFolder == juce::File() ? std::string() : options.userDataFolder.getFullPathName().toStdString();
    helper->send (wire::frame (wire::Init { folder, options.background.getARGB(), options.nativeIntegration }));

    // A helper that starts but never shows its window (a broken WebKit, a
    // display that does not answer) must not leave an empty editor forever.
    juce::Timer::callAfterDelay (options.startTimeoutMs,
                                 [self = juce::WeakReference<WebView> (this)]
                                 {
                                     if (self != nullptr && self->status == Status::starting)
                                         self->fail ("the view's helper program did not answer");
                                 });
}

WebView::~WebView()
{
    stopTimer();
    cancelPendingUpdate();
    // Our window goes first, so the helper's plug is never left in it.
    retireEmbed();
    helper.reset();
}

void WebView::retireEmbed()
{
    if (embed == nullptr) return;
    // The framework's XEmbedComponent answers each change of the embedded
    // window's size by posting a call to itself (a bare pointer) to the
    // message queue; one still waiting when the component is deleted would
    // run on freed memory, as happened when an editor closed right after
    // opening on a busy machine. The helper's window is let go first, so no
    // new call is posted, and the component is deleted by a message of its
    // own, behind those already posted (or at once, with the message, when
    // there is no message loop left to run any of them).
    removeChildComponent (embed.get());
    embed->removeClient();
    std::shared_ptr<juce::XEmbedComponent> retired (embed.release());
    juce::MessageManager::callAsync ([retired] {});
}

int WebView::getHelperProcessId() const noexcept { return helper != nullptr ? helper->processId() : 0; }

void WebView::fail (const juce::String& reason)
{
    if (status == Status::failed) return;
    status = Status::failed;
    failure = reason;
    retireEmbed();
    helper.reset();

    auto pending = std::move (evaluations);
    evaluations.clear();
    for (auto& [id, callback] : pending)
        if (callback) callback ({ false, {}, "the view is not available" });
    repaint();
}

void WebView::goToURL (const juce::String& url)
{
    pendingUrl = url;
    if (helper != nullptr && status != Status::failed)
        helper->send (wire::frame (wire::Navigate { url.toStdString() }));
}

bool WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // lastVisible also knows a window that was unmapped (minimised).
    if (helper == nullptr || status != Status::running || ! isShowing() || lastVisible == 0) return false;
    helper->send (wire::frame (wire::Emit { eventId.toString().toStdString(), toJson (object) }));
    return true;
}

void WebView::evaluateJavascript (const juce::String& script, std::function<void (const EvaluationResult&)> callback)
{
    if (helper == nullptr || status == Status::failed)
    {
        if (callback) callback ({ false, {}, "the view is not available" });
        return;
    }
    const auto id = nextEvaluation++;
    evaluations[id] = std::move (callback);
    helper->send (wire::frame (wire::Evaluate { id, script.toStdString() }));
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (options.background);
    if (status == Status::failed)
    {
        g.setColour (options.background.contrasting (0.6f));
        g.setFont (juce::Font (15.0f));
        g.drawFittedText ("The editor's page cannot be shown here.\n(" + failure + ")", getLocalBounds().reduced (20),
                          juce::Justification::centred, 4);
    }
}

void WebView::resized()
{
    if (embed != nullptr) embed->setBounds (getLocalBounds());
    sendSize();
}

void WebView::visibilityChanged() { sendVisibility(); }

// Nothing tells a component that its window was minimised, or that a parent
// (a host's window) was hidden; both only show in isShowing(). A hidden view
// must draw nothing at all, so the helper is told within a quarter second.
void WebView::timerCallback() { sendVisibility(); }

void WebView::parentHierarchyChanged() { sendVisibility(); }

void WebView::sendVisibility()
{
    if (helper == nullptr || status == Status::failed) return;
    const int visible = isShowing() && xwindow::viewable (*this) ? 1 : 0;
    if (visible == lastVisible) return;
    lastVisible = visible;
    helper->send (wire::frame (wire::Visible { visible != 0 }));
}

void WebView::sendSize()
{
    if (helper == nullptr || status != Status::running) return;
    // The plug is sized in physical pixels.
    auto scale = 1.0;
    if (auto* peer = getPeer()) scale = peer->getPlatformScaleFactor();
    const auto bounds = getLocalBounds();
    const auto physical = juce::Rectangle<int> (juce::roundToInt (bounds.getWidth() * scale),
                                                juce::roundToInt (bounds.getHeight() * scale));
    if (physical == lastSize || physical.isEmpty()) return;
    lastSize = physical;
    helper->send (wire::frame (wire::Size { (uint32_t) physical.getWidth(), (uint32_t) physical.getHeight() }));
}

void WebView::passKeyToHost (const hostkeys::Key& key)
{
    auto* peer = getPeer();
    if (peer == nullptr || key.keycode < 8 || key.keycode > 255) return;  // X keycodes are 8 ... 255

    const auto top = hostkeys::topLevelOf ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (top == 0) return;

    // A key for the host also ends the page's hold on the keyboard (but a
    // modifier alone does not: Shift may be on its way to a knob's arrows).
    // Our part of the window lets go of the focus, so that clicking the page
    // again takes it back, and the host's window gets it.
    if (key.pressed && ! hostkeys::isModifier (key.keysym))
    {
        if (embed != nullptr && embed->hasKeyboardFocus (true)) embed->giveAwayKeyboardFocus();
        // Our own application's window (the framework's) is already given the
        // focus by the framework when the view lets go.
        bool ours = false;
        for (int i = 0; i < juce::ComponentPeer::getNumPeers() && ! ours; ++i)
            ours =
                (unsigned long) (juce::pointer_sized_uint) juce::ComponentPeer::getPeer (i)->getNativeHandle() == top;
        if (! ours) hostkeys::giveFocus (top);
    }
    hostkeys::sendKey (top, key);
}

void WebView::handleAsyncUpdate()
{
    if (helper == nullptr) return;
    std::deque<std::pair<int, std::string>> frames;
    bool gone = false;
    helper->take (frames, gone);

    juce::WeakReference<WebView> self (this);
    for (auto& [type, body] : frames)
    {
        handleFrame (type, body);
        if (self == nullptr || status == Status::failed) return;  // a listener closed the editor, or the helper gave up
    }
    if (gone) fail ("the view's helper program has stopped");
}

void WebView::handleFrame (int type, const std::string& body)
{
    switch ((Type) type)
    {
        case Type::plug:
        {
            wire::Plug m;
            if (! wire::read (body, m) || m.window == 0 || embed != nullptr) return;
            embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) m.window, true, false);
            addAndMakeVisible (*embed);
            embed->setBounds (getLocalBounds());
            status = Status::running;
            lastVisible = -1;
            sendVisibility();
            sendSize();
            startTimer (250);
            if (pendingUrl.isNotEmpty()) helper->send (wire::frame (wire::Navigate { pendingUrl.toStdString() }));
            return;
        }
        case Type::resourceRequest:
        {
            wire::ResourceRequest m;
            if (! wire::read (body, m)) return;
            std::optional<Resource> found;
            if (options.provider) found = options.provider (readText (m.path));
            wire::ResourceReply reply { m.request, found.has_value(), {}, {} };
            if (found.has_value())
            {
                reply.bytes.assign (reinterpret_cast<const char*> (found->data.data()), found->data.size());
                reply.mime = found->mimeType.toStdString();
            }
            helper->send (wire::frame (reply));
            return;
        }
        case Type::pageEvent:
        {
            wire::PageEvent m;
            if (! wire::read (body, m) || ! options.nativeIntegration) return;
            juce::String id;
            juce::var payload;
            if (! readPageEvent (m.json, id, payload)) return;
            juce::WeakReference<WebView> self (this);
            for (const auto& [eventId, listener] : options.listeners)
            {
                if (eventId.toString() == id && listener) listener (payload);
                if (self == nullptr) return;
            }
            return;
        }
        case Type::evalResult:
        {
            wire::EvalResult m;
            if (! wire::read (body, m)) return;
            auto it = evaluations.find (m.request);
            if (it == evaluations.end()) return;
            auto callback = std::move (it->second);
            evaluations.erase (it);
            if (callback)
                callback (m.ok ? EvaluationResult { true, readJson (m.text), {} }
                               : EvaluationResult { false, {}, readText (m.text) });
            return;
        }
        case Type::loaded:
        {
            wire::Loaded m;
            if (wire::read (body, m) && onPageLoaded) onPageLoaded (readText (m.url));
            return;
        }
        case Type::pageKeys:
        {
            wire::PageKeys m;
            if (wire::read (body, m))
                pageKeys = m.uses == "all" ? PageKeys::all : m.uses == "arrows" ? PageKeys::arrows : PageKeys::none;
            return;
        }
        case Type::key:
        {
            wire::Key m;
            if (wire::read (body, m)) passKeyToHost ({ m.keycode, m.keysym, m.state, m.pressed, m.time });
            return;
        }
        case Type::failed:
        {
            wire::Failed m;
            wire::read (body, m);  // the helper has given up, whatever its reason says
            const auto reason = readText (m.reason);
            fail (reason == "no display" ? juce::String ("no display for the view") : reason);
            return;
        }
        case Type::init:
        case Type::navigate:
        case Type::emit:
        case Type::resourceReply:
        case Type::visible:
        case Type::size:
        case Type::evaluate:
        case Type::quit:
        default: return;  // not ours to receive
    }
}

}  // namespace bm
