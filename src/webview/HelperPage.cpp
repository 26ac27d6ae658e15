// The page and its view: navigation kept to our scheme, the page's messages
// and scripts, the view's creation in the window the editor embeds, and when
// the view is drawn.
#include "webview/HelperState.h"

#include "webview/HelperProbe.h"

#include "HelperScripts.h"

#include <functional>
#include <gtk/gtkx.h>
#include <memory>

namespace bm::helper
{

static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);
        if (isOurs (webkit_uri_request_get_uri (request))) webkit_policy_decision_use (decision);
        else webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    return FALSE;  // responses: the default
}

static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;  // no pop-up windows
}

static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;  // a plugin face has no browser menu (reload, inspect, ...)
}

static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED) helper.pageKeys = KeyUse::none;  // a new page, nothing in it focused yet
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri (view);
    const std::string u = uri != nullptr ? uri : "";
    sendFrame (bm::wire::frame (bm::wire::Loaded { u }));
}

static void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    // A crashed page comes back by itself; it announces itself again and the
    // editor answers with a full state push.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && ! helper.quitting) webkit_web_view_reload (view);
}

static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    // Only a page of our own scheme may talk to the editor.
    if (helper.view == nullptr || ! isOurs (webkit_web_view_get_uri (helper.view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value)) return;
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

static void onEvaluated (GObject* source, GAsyncResult* res, gpointer data)
{
    std::unique_ptr<EvalAnswer> answer (static_cast<EvalAnswer*> (data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), res, &error);
    if (value == nullptr)
    {
        const std::string message = error != nullptr && error->message != nullptr ? error->message : "error";
        if (error != nullptr) g_error_free (error);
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

static void evaluateInPage (const std::string& script, EvalAnswer answer)
{
    if (helper.view == nullptr)
    {
        answer (false, "no page");
        return;
    }
    webkit_web_view_evaluate_javascript (helper.view, script.data(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                         onEvaluated, new EvalAnswer (std::move (answer)));
}

// The editor's scripts: the answer goes back to the editor.
void evaluate (uint64_t id, const std::string& script)
{
    evaluateInPage (script,
                    [id] (bool ok, const std::string& text)
                    {
                        sendFrame (bm::wire::frame (bm::wire::EvalResult { id, ok, text }));
                    });
}

// The diagnostics socket's scripts (HelperProbe.h): the answer goes back to
// the socket, not to the editor.
static void evaluateForProbe (const std::string& script, std::function<void (const std::string&)> reply)
{
    evaluateInPage (script,
                    [reply = std::move (reply)] (bool ok, const std::string& text)
                    {
                        reply (ok ? "{\"ok\":true,\"value\":" + text + "}"
                                  : "{\"ok\":false,\"error\":" + bm::wire::jsonString (text) + "}");
                    });
}

void emitToPage (const std::string& eventId, const std::string& json)
{
    if (helper.view == nullptr || ! helper.bridge || ! isOurs (webkit_web_view_get_uri (helper.view))) return;
    // The event id travels as a JSON string; the payload is already JSON,
    // which is a valid JavaScript expression.
    const std::string script =
        "window.__bmDispatch && window.__bmDispatch(" + bm::wire::jsonString (eventId) + "," + json + ");";
    webkit_web_view_evaluate_javascript (helper.view, script.data(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
}

// Visibility. A hidden view makes WebKit stop the page's animation frames and
// paint nothing; it stays loaded.

void applyVisibility()
{
    if (helper.view == nullptr) return;
    const bool show = helper.editorShows && ! helper.covered;
    if (gtk_widget_get_visible (GTK_WIDGET (helper.view)) != (gboolean) show)
        gtk_widget_set_visible (GTK_WIDGET (helper.view), show);
}

// The X server tells a window that is wholly covered by others (where no
// compositing manager keeps every window's picture, which is where drawing
// it would cost the most).
static gboolean onVisibilityNotify (GtkWidget*, GdkEventVisibility* event, gpointer)
{
    helper.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    applyVisibility();
    return FALSE;
}

// Installs a script at document start in pages of our scheme only, with the
// message handler it posts to.
static void addPageScript (const char* source, const char* handler, GCallback onMessage)
{
    const std::string pattern = std::string (bm::wire::root) + "*";
    const gchar* const allow[] = { pattern.c_str(), nullptr };
    auto* script = webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script (helper.content, script);
    webkit_user_script_unref (script);
    g_signal_connect (helper.content, (std::string ("script-message-received::") + handler).c_str(), onMessage,
                      nullptr);
    webkit_user_content_manager_register_script_message_handler (helper.content, handler);
}

// The page's web process gets a budget for the memory of its own (its heaps,
// not the libraries it shares): WebKit then gives back caches above a third of
// it, and compiled script and garbage too above half, instead of letting them
// grow to a share of the machine's memory as it does for a browser tab. One
// small local page stays near 20 MB. The process is never killed for going
// over, and the check (a read of its memory map) runs every 10 s.
static WebKitWebContext* newContext (WebKitWebsiteDataManager* data)
{
    constexpr guint budgetMb = 40;
    constexpr double checkSeconds = 10.0;
    auto* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit (memory, budgetMb);
    webkit_memory_pressure_settings_set_kill_threshold (memory, 0.0);
    webkit_memory_pressure_settings_set_poll_interval (memory, checkSeconds);
    auto* context = WEBKIT_WEB_CONTEXT (g_object_new (WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                      "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free (memory);
    return context;
}

void createView (const std::string& dataFolder, uint32_t argb, bool bridge)
{
    helper.bridge = bridge;

    // Local storage and the rest of the page's data live in the editor's
    // per-host folder, so they survive closing and reopening the window.
    const std::string cache = dataFolder + "/Cache";
    WebKitWebsiteDataManager* data =
        dataFolder.empty() ? webkit_website_data_manager_new_ephemeral()
                           : webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                                              "base-cache-directory", cache.c_str(), nullptr);
    helper.context = newContext (data);
    g_object_unref (data);

    webkit_web_context_set_cache_model (helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (helper.context, bm::wire::scheme, onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (helper.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, bm::wire::scheme);

    helper.content = webkit_user_content_manager_new();
    if (bridge) addPageScript (bm::helperscripts::bridge, "bmBridge", G_CALLBACK (onScriptMessage));
    addPageScript (bm::helperscripts::keys, "bmKeys", G_CALLBACK (onKeysMessage));

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_webrtc (settings, FALSE);
    webkit_settings_set_enable_media_stream (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context,
                                                 "user-content-manager", helper.content, "settings", settings,
                                                 "default-content-security-policy", contentPolicy, nullptr));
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
    g_signal_connect (helper.plug, "destroy",
                      G_CALLBACK (+[] (GtkWidget*, gpointer)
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

}  // namespace bm::helper
