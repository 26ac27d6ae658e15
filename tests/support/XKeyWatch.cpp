/*
 * Opens its own X connection, selects key presses on the given window, and gathers them in a list
 * that each query tops up before searching.
 */
#include "support/XKeyWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport
{

XKeyWatch::XKeyWatch (unsigned long w) : window (w)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr) return;
    display = d;
    // Key events go to every client that selects them on the window.
    XSelectInput (d, (Window) window, KeyPressMask);
    XSync (d, False);
}

XKeyWatch::~XKeyWatch()
{
    if (display != nullptr) XCloseDisplay (static_cast<Display*> (display));
}

void XKeyWatch::drain()
{
    auto* d = static_cast<Display*> (display);
    // The round trip brings in events the server has already sent, so XPending sees them.
    XSync (d, False);
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        // Index 0 is the unshifted keysym: Shift+A is stored as lower-case a.
        if (e.type == KeyPress) presses.emplace_back ((uint32_t) XLookupKeysym (&e.xkey, 0), e.xkey.send_event != 0);
    }
}

bool XKeyWatch::pressed (uint32_t keysym, bool sent)
{
    if (display == nullptr) return false;
    drain();
    for (const auto& p : presses)
        if (p.first == keysym && (p.second || ! sent)) return true;
    return false;
}

}  // namespace testsupport
