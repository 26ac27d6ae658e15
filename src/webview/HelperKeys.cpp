// Keys: those the page's focused element uses go to the page, every other
// key back to the editor, which hands it to the host.
#include "webview/HelperState.h"

namespace bm::helper
{

namespace
{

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
            case GDK_KEY_KP_Right: return true;
            default: return false;
        }
    }

    bool pageTakes (const GdkEventKey* event)
    {
        // Keys that reach our window while it does not have the focus (the
        // pointer rests on it while the host's window has the focus) are the
        // host's whatever is focused in the page.
        if (helper.plug == nullptr || ! gtk_window_has_toplevel_focus (GTK_WINDOW (helper.plug))) return false;
        switch (helper.pageKeys)
        {
            case KeyUse::all: return true;
            case KeyUse::arrows: return isArrow (event->keyval);
            case KeyUse::none:
            default: return false;
        }
    }

}  // namespace

void onKeysMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    if (helper.view == nullptr || ! isOurs (webkit_web_view_get_uri (helper.view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value)) return;
    char* text = jsc_value_to_string (value);
    if (text == nullptr) return;
    const std::string uses = text;
    g_free (text);
    helper.pageKeys = uses == "all" ? KeyUse::all : uses == "arrows" ? KeyUse::arrows : KeyUse::none;
    const std::string told = helper.pageKeys == KeyUse::all ? "all" : helper.pageKeys == KeyUse::arrows ? "arrows" : "";
    sendFrame (bm::wire::frame (bm::wire::PageKeys { told }));
}

// Runs before WebKit sees the key (connected on the plug, ahead of the
// window's own handling that passes keys on to the focused view).
gboolean onKey (GtkWidget*, GdkEventKey* event, gpointer)
{
    const bool pressed = event->type == GDK_KEY_PRESS;
    auto& went = helper.keyWent[event->hardware_keycode & 0xffu];
    bool toPage;
    if (pressed || went == Helper::notPressed) toPage = pageTakes (event);
    else toPage = went == Helper::toPage;  // a release follows its press
    went = pressed ? (toPage ? Helper::toPage : Helper::toEditor) : Helper::notPressed;
    if (toPage) return FALSE;

    // The X modifier state: the core bits and the keyboard group.
    const auto state = ((uint32_t) event->state & 0x1fffu) | (((uint32_t) event->group & 3u) << 13);
    sendFrame (bm::wire::frame (bm::wire::Key { event->hardware_keycode, event->keyval, state, pressed, event->time }));
    return TRUE;
}

}  // namespace bm::helper
