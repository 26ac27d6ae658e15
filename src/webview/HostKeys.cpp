// X11 side of handing keys to the host (see HostKeys.h). It works on the
// framework's own display connection, under its lock, so that nothing here
// opens a connection of its own inside a host.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/HostKeys.h"

namespace bm::hostkeys
{

namespace
{
    using juce::X11Symbols;

    // X.h's event type numbers; the framework's header takes back the name
    // KeyPress, which is also one of its classes.
    constexpr int xKeyPress = 2;
    constexpr int xKeyRelease = 3;

    ::Display* display()
    {
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating()) return windowSystem->getDisplay();
        return nullptr;
    }

    bool hasWmState (::Display* d, ::Window w, Atom wmState)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const auto r = X11Symbols::getInstance()->xGetWindowProperty (d, w, wmState, 0, 0, False, AnyPropertyType,
                                                                      &type, &format, &items, &left, &data);
        if (data != nullptr) X11Symbols::getInstance()->xFree (data);
        return r == Success && type != 0;
    }
}

unsigned long topLevelOf (unsigned long window)
{
    auto* d = display();
    if (d == nullptr || window == 0) return 0;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *X11Symbols::getInstance();
    const auto wmState = x.xInternAtom (d, "WM_STATE", True);  // none yet: no window manager

    ::Window w = (::Window) window, managed = 0;
    for (int depth = 0; depth < 64; ++depth)
    {
        if (wmState != 0 && hasWmState (d, w, wmState)) managed = w;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.xQueryTree (d, w, &root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) x.xFree (children);
        if (parent == 0 || parent == root) break;
        w = parent;
    }
    return managed != 0 ? managed : w;
}

bool sendKey (unsigned long window, const Key& key)
{
    auto* d = display();
    if (d == nullptr || window == 0) return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *X11Symbols::getInstance();

    XEvent event {};
    auto& k = event.xkey;
    k.type = key.pressed ? xKeyPress : xKeyRelease;
    k.display = d;
    k.window = (::Window) window;
    k.subwindow = 0;
    k.time = (Time) key.time;
    k.state = key.state;
    k.keycode = key.keycode;
    k.same_screen = True;

    // Hosts that act on keys by where the pointer is (the track or the
    // timeline under it) need its position.
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (x.xQueryPointer (d, (::Window) window, &root, &child, &rootX, &rootY, &winX, &winY, &mask) != 0)
    {
        k.root = root;
        k.x = winX;
        k.y = winY;
        k.x_root = rootX;
        k.y_root = rootY;
    }
    else
    {
        k.root = x.xDefaultRootWindow (d);
    }

    const auto sent = x.xSendEvent (d, (::Window) window, False, key.pressed ? KeyPressMask : KeyReleaseMask, &event);
    x.xFlush (d);
    return sent != 0;
}

void giveFocus (unsigned long window)
{
    auto* d = display();
    if (d == nullptr || window == 0) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *X11Symbols::getInstance();
    // At the server's current time: the key's own time can be older than a
    // focus change the framework has just made, and would then be ignored.
    x.xSetInputFocus (d, (::Window) window, RevertToParent, CurrentTime);
    x.xFlush (d);
}

bool isModifier (uint32_t keysym)
{
    // Shift_L ... Hyper_R, and the ISO level and group shifts and locks.
    return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe0f)
        || keysym == 0xff7e /* Mode_switch */ || keysym == 0xff7f /* Num_Lock */;
}

}  // namespace bm::hostkeys
