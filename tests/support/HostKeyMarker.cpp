// Looks up the keycode of F12, finds the top-level window above the component's peer and sends it
// a press and then a release, returning false if a piece is missing. The macro has to precede the
// JUCE include to bring in the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/keysym.h>

#include "support/HostKeyMarker.h"
#include "webview/HostKeys.h"

namespace testsupport
{

bool sendMarkerKey (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr) return false;

    bm::hostkeys::Key key;
    static_assert (markerKeysym == XK_F12);
    key.keysym = XK_F12;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        key.keycode = juce::X11Symbols::getInstance()->xKeysymToKeycode (windowSystem->getDisplay(), XK_F12);
    }
    const auto top = bm::hostkeys::topLevelOf ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (key.keycode == 0 || top == 0) return false;
    key.pressed = true;
    const bool down = bm::hostkeys::sendKey (top, key);
    key.pressed = false;
    // A failed press short-circuits, so no release is sent without one.
    return down && bm::hostkeys::sendKey (top, key);
}

}  // namespace testsupport
