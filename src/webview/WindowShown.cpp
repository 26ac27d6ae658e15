// On the framework's own display connection, under its lock (as HostKeys.cpp).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/WindowShown.h"

namespace bm::xwindow
{

bool viewable (const juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    // Unknown counts as shown, so WebView::sendVisibility then goes by isShowing() alone.
    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr) return true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    // A zero return means the query failed and the attributes tell nothing.
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (windowSystem->getDisplay(),
                                                               (::Window) peer->getNativeHandle(), &attributes)
        == 0)
        return true;
    // IsUnviewable, a mapped window with an unmapped ancestor, also gives false, so a host hiding
    // only its outer window is noticed.
    return attributes.map_state == IsViewable;
}

}  // namespace bm::xwindow
