#include "support/XKeyWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>
#include <vector>

namespace testsupport
{

struct XKeyWatch::Seen
{
    std::vector<std::pair<uint32_t, bool>> presses;  // keysym, sent by a client
};

XKeyWatch::XKeyWatch (unsigned long w) : window (w), seen (std::make_unique<Seen>())
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    // Key events go to every client that selects them on the window.
    XSelectInput (d, (Window) window, KeyPressMask);
    XSync (d, False);
}

XKeyWatch::~XKeyWatch()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

void XKeyWatch::drain()
{
    auto* d = static_cast<Display*> (display);
    XSync (d, False);
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        if (e.type == KeyPress)
            seen->presses.emplace_back ((uint32_t) XLookupKeysym (&e.xkey, 0), e.xkey.send_event != 0);
    }
}

bool XKeyWatch::pressed (uint32_t keysym, bool sent)
{
    if (display == nullptr)
        return false;
    drain();
    for (const auto& p : seen->presses)
        if (p.first == keysym && (p.second || ! sent))
            return true;
    return false;
}

} // namespace testsupport
