// The helper draws nothing with OpenGL itself: with the DMA-BUF renderer off
// (HelperMain.cpp), the web process paints the page and hands us finished
// frames in shared memory, which GTK copies into the window. Still, GTK looks
// for GL visuals when it opens the display, and WebKit's window side opens an
// EGL display of its own; each loads the system's GL driver. On a machine
// without a GPU that is Mesa's software driver, and with it LLVM: about 20 MB
// of memory (its relocated tables and the pages its start-up touches) in a
// process that never uses it.
//
// GTK's part is switched off by its GDK_GL=disable. For EGL, the vendor-neutral
// libEGL (glvnd) reads its list of drivers once, at the first EGL call: asked
// once while the list is empty, this process has no EGL driver from then on,
// and WebKit's window side finds no EGL display and keeps to shared memory,
// which it uses here anyway. Both variables then get their former values
// back, so that the web process, started later from our environment, renders
// with the driver as before. A libEGL that is not glvnd ignores the variable:
// the driver is loaded as before and nothing else changes.

#include "webview/HelperGlFree.h"

#include <EGL/egl.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace bm::helper
{
namespace
{

    struct SavedVariable
    {
        const char* name;
        std::optional<std::string> value;
    };

    SavedVariable savedGl { "GDK_GL", {} };
    SavedVariable savedEglVendors { "__EGL_VENDOR_LIBRARY_FILENAMES", {} };
    bool replaced = false;

    void replace (SavedVariable& saved, const char* value)
    {
        if (const char* old = std::getenv (saved.name)) saved.value = old;
        setenv (saved.name, value, 1);
    }

    void restore (const SavedVariable& saved)
    {
        if (saved.value) setenv (saved.name, saved.value->c_str(), 1);
        else unsetenv (saved.name);
    }

    // Frames come in shared memory unless someone has turned the DMA-BUF renderer
    // back on (WebKit reads any value but "0" as off); then the window side needs
    // EGL to take the GPU's buffers, and this is left alone.
    bool framesInSharedMemory()
    {
        const char* off = std::getenv ("WEBKIT_DISABLE_DMABUF_RENDERER");
        return off != nullptr && std::strcmp (off, "0") != 0;
    }

}  // namespace

void startWithoutGlDriver()
{
    if (! framesInSharedMemory()) return;
    replaced = true;
    replace (savedGl, "disable");
    // No driver file by this name: glvnd's list of EGL drivers is left empty.
    replace (savedEglVendors, "/nonexistent/zarnet-webview-no-egl.json");
    eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS);
    restore (savedEglVendors);
}

void restoreGlEnvironment()
{
    if (replaced) restore (savedGl);
    replaced = false;
}

}  // namespace bm::helper
