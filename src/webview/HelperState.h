#pragma once
// What the parts of the web view's helper program (zarnet-webview) share: the
// one page it shows, its window and its socket to the editor, and the calls
// each part makes of another. One part a file: the wire to the editor
// (HelperWire.cpp), the page's files (HelperPageFiles.cpp), the page and its
// view (HelperPage.cpp), keys (HelperKeys.cpp), and start and shutdown
// (HelperMain.cpp). Everything runs on GTK's main loop, one thread.

#include "webview/WireFormat.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace bm::helper
{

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

extern Helper helper;

inline bool isOurs (const char* uri)
{
    return uri != nullptr && std::strncmp (uri, bm::wire::root, std::strlen (bm::wire::root)) == 0;
}

// The wire (HelperWire.cpp).
void sendFrame (const std::string& frame);
void fail (const char* reason);
gboolean onSocket (gint fd, GIOCondition condition, gpointer);

// The page's files (HelperPageFiles.cpp).
extern const char* const contentPolicy;
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer);
void answerRequest (uint64_t id, bool found, const std::string& mime, const std::string& bytes);
void failPendingRequests();

// The page and its view (HelperPage.cpp).
void createView (const std::string& dataFolder, uint32_t argb, bool bridge);
void evaluate (uint64_t id, const std::string& script);
void emitToPage (const std::string& eventId, const std::string& json);
void applyVisibility();

// Keys (HelperKeys.cpp).
void onKeysMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
gboolean onKey (GtkWidget*, GdkEventKey* event, gpointer);

// Start and shutdown (HelperMain.cpp).
void beginShutdown();

}  // namespace bm::helper
