// zarnet-webview: the process that shows the editor's page.
//
// WebKitGTK and GTK live here and never in the application or a plugin host:
// a host may run its own toolkit, and GTK cannot be unloaded once loaded. The
// page is shown in a GtkPlug that the editor embeds with XEmbed; everything
// else travels over the socket given on the command line (see WireFormat.h).
//
//   zarnet-webview --fd N --parent PID
//
// What this process guarantees:
//   - it shows only pages of our own scheme, all of whose files come from the
//     editor; navigation anywhere else is refused and the page cannot reach
//     the network (a content policy allows our scheme, data: and blob: only);
//   - the page bridge (window.__JUCE__) exists only in pages of our scheme;
//   - it ends when the editor closes the socket or says "quit", and within a
//     second when the editor's process dies (parent-death signal), taking its
//     WebKit processes with it;
//   - keys reach the page only when its focused element uses them (a text
//     field, a menu, the arrows of a knob); every other key goes back to the
//     editor, which hands it to the host, so that a host's space bar and
//     transport keys keep working while the editor is open.

#include "webview/HelperProbe.h"
#include "webview/WireFormat.h"

#include "HelperScripts.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using bm::wire::Type;


// Every response is served under this policy: our scheme, data: and blob:
// only, so no fetch, image, font, socket or frame can leave the machine.
// Inline styles stay allowed because the page's scripts add style elements.
const char* const contentPolicy =
    "default-src bmpage: data: blob:; "
    "script-src bmpage: blob:; "
    "style-src bmpage: 'unsafe-inline'; "
    "img-src bmpage: data: blob:; "
    "font-src bmpage: data:; "
    "connect-src bmpage: data: blob:; "
    "media-src bmpage: data: blob:; "
    "worker-src bmpage: blob:; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";


// What the page's focused element does with keys (see web/shared/helper/bm-keys.js).
enum class KeyUse
{
    none,
    arrows,
    all
};

struct Helper
{
    int fd = -1;
    bm::wire::FrameBuffer in;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool bridge = false;
    bool initialised = false;
    bool quitting = false;
    uint64_t nextRequest = 1;
    std::map<uint64_t, WebKitURISchemeRequest*> pending;
    guint fdWatch = 0;
    guint signalWatch = 0;
    KeyUse pageKeys = KeyUse::none;
    // The page is drawn only while the editor shows it and our window is not
    // wholly covered; otherwise the view is hidden and WebKit stops drawing.
    bool editorShows = true;
    bool covered = false;
    // Where each key's press went (by X keycode), so that its release follows
    // it there.
    enum KeyWent : unsigned char
    {
        notPressed,
        toEditor,
        toPage
    };
    KeyWent keyWent[256] = {};
};

Helper helper;
int signalPipe[2] = { -1, -1 };

bool isOurs (const char* uri)
{
    return uri != nullptr && std::strncmp (uri, bm::wire::root, std::strlen (bm::wire::root)) == 0;
}

void sendFrame (const std::string& frame)
{
    if (helper.fd < 0)
        return;
    size_t done = 0;
    while (done < frame.size())
    {
        const auto n = ::send (helper.fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The socket is non-blocking for reading; wait until it drains.
            fd_set w;
            FD_ZERO (&w);
            FD_SET (helper.fd, &w);
            timeval tv { 1, 0 };
            if (::select (helper.fd + 1, nullptr, &w, nullptr, &tv) <= 0)
                return;
            continue;
        }
        if (n <= 0)
            return;  // the editor is gone; the read side notices and ends us
        done += (size_t) n;
    }
}

void fail (const char* reason)
{
    sendFrame (bm::wire::frame (bm::wire::Failed { reason }));
}

void beginShutdown();

//==============================================================================
// Resources: every request of our scheme goes to the editor.

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    if (! isOurs (uri) || helper.quitting)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }
    // The path the editor sees starts at the root's "/", query included.
    const std::string path = uri + std::strlen (bm::wire::root) - 1;
    const auto id = helper.nextRequest++;
    helper.pending[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    sendFrame (bm::wire::frame (bm::wire::ResourceRequest { id, path }));
}

void answerRequest (uint64_t id, bool found, const std::string& mime, const std::string& bytes)
{
    auto it = helper.pending.find (id);
    if (it == helper.pending.end())
        return;
    auto* request = it->second;
    helper.pending.erase (it);

    if (! found)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
    }
    else
    {
        GBytes* data = g_bytes_new (bytes.data(), bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes (data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) bytes.size());
        // Our files are UTF-8; say so, or WebKit reads a script without a
        // declared charset as Latin-1.
        std::string type = mime;
        const bool textual = type.rfind ("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml";
        if (textual && type.find ("charset") == std::string::npos)
            type += "; charset=utf-8";
        webkit_uri_scheme_response_set_content_type (response, type.c_str());
        webkit_uri_scheme_response_set_status (response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Content-Security-Policy", contentPolicy);
        soup_message_headers_append (headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers (response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (data);
    }
    g_object_unref (request);
}

void failPendingRequests()
{
    auto pending = std::move (helper.pending);
    helper.pending.clear();
    for (auto& [id, request] : pending)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
}

//==============================================================================
// The page.

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);
        if (isOurs (webkit_uri_request_get_uri (request)))
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    return FALSE;  // responses: the default
}

GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;  // no pop-up windows
}

gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;  // a plugin face has no browser menu (reload, inspect, ...)
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        helper.pageKeys = KeyUse::none;  // a new page, nothing in it focused yet
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri (view);
    const std::string u = uri != nullptr ? uri : "";
    sendFrame (bm::wire::frame (bm::wire::Loaded { u }));
}

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    // A crashed page comes back by itself; it announces itself again and the
    // editor answers with a full state push.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ! helper.quitting)
        webkit_web_view_reload (view);
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    // Only a page of our own scheme may talk to the editor.
    if (helper.view == nullptr || ! isOurs (webkit_web_view_get_uri (helper.view)))
        return;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    char* text = jsc_value_to_string (value);
    if (text != nullptr)
    {
        sendFrame (bm::wire::frame (bm::wire::PageEvent { text }));
        g_free (text);
    }
}

// A script's answer, as JSON text: the value (undefined as null), or why it
// failed.
using EvalAnswer = std::function<void (bool ok, const std::string& jsonOrError)>;

void onEvaluated (GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<EvalAnswer> answer (static_cast<EvalAnswer*> (data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), res, &error);
    if (value == nullptr)
    {
        const std::string message = error != nullptr && error->message != nullptr ? error->message : "error";
        if (error != nullptr)
            g_error_free (error);
        (*answer) (false, message);
        return;
    }
    std::string json = "null";
    if (! jsc_value_is_undefined (value))
    {
        char* text = jsc_value_to_json (value, 0);
        if (text != nullptr)
        {
            json = text;
            g_free (text);
        }
    }
    g_object_unref (value);
    (*answer) (true, json);
}

void evaluateInPage (const std::string& script, EvalAnswer answer)
{
    if (helper.view == nullptr)
    {
        answer (false, "no page");
        return;
    }
    webkit_web_view_evaluate_javascript (helper.view, script.data(), (gssize) script.size(), nullptr, nullptr,
                                         nullptr, onEvaluated, new EvalAnswer (std::move (answer)));
}

// The editor's scripts: the answer goes back to the editor.
void evaluate (uint64_t id, const std::string& script)
{
    evaluateInPage (script, [id] (bool ok, const std::string& text)
                    {
                        sendFrame (bm::wire::frame (bm::wire::EvalResult { id, ok, text }));
                    });
}

// The diagnostics socket's scripts (HelperProbe.h): the answer goes back to
// the socket, not to the editor.
void evaluateForProbe (const std::string& script, std::function<void (const std::string&)> reply)
{
    evaluateInPage (script, [reply = std::move (reply)] (bool ok, const std::string& text)
                    {
                        reply (ok ? "{\"ok\":true,\"value\":" + text + "}"
                                  : "{\"ok\":false,\"error\":" + bm::wire::jsonString (text) + "}");
                    });
}

void emitToPage (const std::string& eventId, const std::string& json)
{
    if (helper.view == nullptr || ! helper.bridge || ! isOurs (webkit_web_view_get_uri (helper.view)))
        return;
    // The event id travels as a JSON string; the payload is already JSON,
    // which is a valid JavaScript expression.
    const std::string script = "window.__bmDispatch && window.__bmDispatch(" + bm::wire::jsonString (eventId) + "," + json + ");";
    webkit_web_view_evaluate_javascript (helper.view, script.data(), (gssize) script.size(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
}

//==============================================================================
// Keys.

void onKeysMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    if (helper.view == nullptr || ! isOurs (webkit_web_view_get_uri (helper.view)))
        return;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    char* text = jsc_value_to_string (value);
    if (text == nullptr)
        return;
    const std::string uses = text;
    g_free (text);
    helper.pageKeys = uses == "all" ? KeyUse::all : uses == "arrows" ? KeyUse::arrows
                                                                     : KeyUse::none;
    const std::string told = helper.pageKeys == KeyUse::all ? "all" : helper.pageKeys == KeyUse::arrows ? "arrows"
                                                                                                        : "";
    sendFrame (bm::wire::frame (bm::wire::PageKeys { told }));
}

bool isArrow (guint keyval)
{
    switch (keyval)
    {
        case GDK_KEY_Up:
        case GDK_KEY_Down:
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Up:
        case GDK_KEY_KP_Down:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return true;
        default:
            return false;
    }
}

bool pageTakes (const GdkEventKey* event)
{
    // Keys that reach our window while it does not have the focus (the
    // pointer rests on it while the host's window has the focus) are the
    // host's whatever is focused in the page.
    if (helper.plug == nullptr || ! gtk_window_has_toplevel_focus (GTK_WINDOW (helper.plug)))
        return false;
    switch (helper.pageKeys)
    {
        case KeyUse::all: return true;
        case KeyUse::arrows: return isArrow (event->keyval);
        case KeyUse::none:
        default: return false;
    }
}

// Runs before WebKit sees the key (connected on the plug, ahead of the
// window's own handling that passes keys on to the focused view).
gboolean onKey (GtkWidget*, GdkEventKey* event, gpointer)
{
    const bool pressed = event->type == GDK_KEY_PRESS;
    auto& went = helper.keyWent[event->hardware_keycode & 0xffu];
    bool toPage;
    if (pressed || went == Helper::notPressed)
        toPage = pageTakes (event);
    else
        toPage = went == Helper::toPage;  // a release follows its press
    went = pressed ? (toPage ? Helper::toPage : Helper::toEditor) : Helper::notPressed;
    if (toPage)
        return FALSE;

    // The X modifier state: the core bits and the keyboard group.
    const auto state = ((uint32_t) event->state & 0x1fffu) | (((uint32_t) event->group & 3u) << 13);
    sendFrame (bm::wire::frame (bm::wire::Key { event->hardware_keycode, event->keyval, state, pressed, event->time }));
    return TRUE;
}

//==============================================================================
// Visibility. A hidden view makes WebKit stop the page's animation frames and
// paint nothing; it stays loaded.

void applyVisibility()
{
    if (helper.view == nullptr)
        return;
    const bool show = helper.editorShows && ! helper.covered;
    if (gtk_widget_get_visible (GTK_WIDGET (helper.view)) != (gboolean) show)
        gtk_widget_set_visible (GTK_WIDGET (helper.view), show);
}

// The X server tells a window that is wholly covered by others (where no
// compositing manager keeps every window's picture, which is where drawing
// it would cost the most).
gboolean onVisibilityNotify (GtkWidget*, GdkEventVisibility* event, gpointer)
{
    helper.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    applyVisibility();
    return FALSE;
}

//==============================================================================

// Installs a script at document start in pages of our scheme only, with the
// message handler it posts to.
void addPageScript (const char* source, const char* handler, GCallback onMessage)
{
    const std::string pattern = std::string (bm::wire::root) + "*";
    const gchar* const allow[] = { pattern.c_str(), nullptr };
    auto* script = webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script (helper.content, script);
    webkit_user_script_unref (script);
    g_signal_connect (helper.content, (std::string ("script-message-received::") + handler).c_str(), onMessage, nullptr);
    webkit_user_content_manager_register_script_message_handler (helper.content, handler);
}

void createView (const std::string& dataFolder, uint32_t argb, bool bridge)
{
    helper.bridge = bridge;

    // Local storage and the rest of the page's data live in the editor's
    // per-host folder, so they survive closing and reopening the window.
    const std::string cache = dataFolder + "/Cache";
    WebKitWebsiteDataManager* data = dataFolder.empty()
                                       ? webkit_website_data_manager_new_ephemeral()
                                       : webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                                                          "base-cache-directory", cache.c_str(), nullptr);
    helper.context = webkit_web_context_new_with_website_data_manager (data);
    g_object_unref (data);

    webkit_web_context_set_cache_model (helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (helper.context, bm::wire::scheme, onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (helper.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, bm::wire::scheme);

    helper.content = webkit_user_content_manager_new();
    if (bridge)
        addPageScript (bm::helperscripts::bridge, "bmBridge", G_CALLBACK (onScriptMessage));
    addPageScript (bm::helperscripts::keys, "bmKeys", G_CALLBACK (onKeysMessage));

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_webrtc (settings, FALSE);
    webkit_settings_set_enable_media_stream (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", helper.context,
                                                 "user-content-manager", helper.content,
                                                 "settings", settings,
                                                 "default-content-security-policy", contentPolicy,
                                                 nullptr));
    g_object_unref (settings);

    GdkRGBA background { ((argb >> 16) & 0xffu) / 255.0, ((argb >> 8) & 0xffu) / 255.0, (argb & 0xffu) / 255.0,
                         ((argb >> 24) & 0xffu) / 255.0 };
    webkit_web_view_set_background_color (helper.view, &background);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "create", G_CALLBACK (onCreate), nullptr);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    helper.plug = gtk_plug_new (0);
    // The plug destroys itself when the editor's window goes away first.
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer)
                                                          {
                                                              helper.plug = nullptr;
                                                              helper.view = nullptr;
                                                          }),
                      nullptr);
    g_signal_connect (helper.plug, "key-press-event", G_CALLBACK (onKey), nullptr);
    g_signal_connect (helper.plug, "key-release-event", G_CALLBACK (onKey), nullptr);
    gtk_widget_add_events (helper.plug, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect (helper.plug, "visibility-notify-event", G_CALLBACK (onVisibilityNotify), nullptr);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (helper.plug);

    bm::probe::start (evaluateForProbe);

    const auto window = (uint64_t) gtk_plug_get_id (GTK_PLUG (helper.plug));
    sendFrame (bm::wire::frame (bm::wire::Plug { window }));
}

void handleFrame (Type type, const std::string& body)
{
    namespace wire = bm::wire;
    switch (type)
    {
        case Type::init:
        {
            wire::Init m;
            if (wire::read (body, m) && ! helper.initialised)
            {
                helper.initialised = true;
                createView (m.dataFolder, m.background, m.bridge);
            }
            break;
        }
        case Type::navigate:
        {
            wire::Navigate m;
            if (wire::read (body, m) && helper.view != nullptr && isOurs (m.url.c_str()))
                webkit_web_view_load_uri (helper.view, m.url.c_str());
            break;
        }
        case Type::emit:
        {
            wire::Emit m;
            if (wire::read (body, m))
                emitToPage (m.eventId, m.json);
            break;
        }
        case Type::resourceReply:
        {
            wire::ResourceReply m;
            if (wire::read (body, m))
                answerRequest (m.request, m.found, m.mime, m.bytes);
            break;
        }
        case Type::visible:
        {
            wire::Visible m;
            if (wire::read (body, m))
            {
                helper.editorShows = m.visible;
                applyVisibility();
            }
            break;
        }
        case Type::size:
        {
            wire::Size m;
            if (wire::read (body, m) && helper.plug != nullptr && m.width > 0 && m.height > 0 && m.width < 32768
                && m.height < 32768)
                gtk_window_resize (GTK_WINDOW (helper.plug), (int) m.width, (int) m.height);
            break;
        }
        case Type::evaluate:
        {
            wire::Evaluate m;
            if (wire::read (body, m))
                evaluate (m.request, m.script);
            break;
        }
        case Type::quit:
            beginShutdown();
            break;
        default:
            break;  // unknown types are skipped, so either side can grow
    }
}

gboolean onSocket (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buf[65536];
        for (;;)
        {
            const auto n = ::recv (fd, buf, sizeof buf, 0);
            if (n > 0)
            {
                helper.in.append (buf, (size_t) n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // End of stream or an error: the editor has gone.
            helper.fdWatch = 0;
            beginShutdown();
            return G_SOURCE_REMOVE;
        }
        Type type;
        std::string body;
        while (! helper.quitting && helper.in.next (type, body))
            handleFrame (type, body);
        if (helper.in.broken)
        {
            helper.fdWatch = 0;
            beginShutdown();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    helper.fdWatch = 0;
    beginShutdown();
    return G_SOURCE_REMOVE;
}

gboolean onSignalPipe (gint fd, GIOCondition, gpointer)
{
    char c;
    while (::read (fd, &c, 1) > 0)
    {
    }
    helper.signalWatch = 0;
    beginShutdown();
    return G_SOURCE_REMOVE;
}

extern "C" void onTerminate (int)
{
    // Whatever the main loop is doing, we are gone within a second: the
    // default action of SIGALRM ends the process.
    alarm (1);
    const char c = 1;
    [[maybe_unused]] auto n = ::write (signalPipe[1], &c, 1);
}

gboolean finish (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void beginShutdown()
{
    if (helper.quitting)
        return;
    helper.quitting = true;
    // The page may still be writing its local storage; tearing the view down
    // lets WebKit close its storage properly. A stuck teardown is cut short by
    // the alarm.
    alarm (2);
    failPendingRequests();
    if (helper.fdWatch != 0)
    {
        g_source_remove (helper.fdWatch);
        helper.fdWatch = 0;
    }
    if (helper.plug != nullptr)
    {
        gtk_widget_destroy (helper.plug);
        helper.plug = nullptr;
        helper.view = nullptr;
    }
    // Give WebKit's processes a moment to hear that their view is gone.
    g_timeout_add (100, finish, nullptr);
}

bool parseArgs (int argc, char** argv, int& fd, long& parent)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        char* end = nullptr;
        const long v = std::strtol (argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != 0)
            return false;
        if (key == "--fd")
            fd = (int) v;
        else if (key == "--parent")
            parent = v;
        else
            return false;
    }
    return fd >= 0 && parent > 0;
}

}  // namespace

int main (int argc, char** argv)
{
    int fd = -1;
    long parent = 0;
    if (! parseArgs (argc, argv, fd, parent))
    {
        std::fprintf (stderr, "usage: zarnet-webview --fd N --parent PID (started by the editor)\n");
        return 2;
    }

    // If the editor's process dies, we follow. The parent may already have
    // died between starting us and this call, which the check below catches.
    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action
    {
    };
    action.sa_handler = onTerminate;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
    ::signal (SIGPIPE, SIG_IGN);
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if ((long) ::getppid() != parent)
        return 1;

    helper.fd = fd;
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);  // WebKit's own processes must not hold the editor's socket
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    // Compositing through DMA-BUF needs a GPU and fails on virtual displays;
    // the page is light enough for the shared-memory path everywhere.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The editor embeds our window with XEmbed, an X11 protocol; under a
    // Wayland session the framework's windows are X11 ones too.
    setenv ("GDK_BACKEND", "x11", 1);

    if (! gtk_init_check (&argc, &argv))
    {
        fail ("no display");
        return 1;
    }
    // The editor's window can vanish before ours (a host closing its window,
    // the editor's process dying); requests about it then fail, which is
    // expected and must not end or trouble this process.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    helper.fdWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
    helper.signalWatch = g_unix_fd_add (signalPipe[0], G_IO_IN, onSignalPipe, nullptr);

    gtk_main();
    bm::probe::stop();

    if (helper.context != nullptr)
        g_object_unref (helper.context);
    if (helper.content != nullptr)
        g_object_unref (helper.content);
    return 0;
}
