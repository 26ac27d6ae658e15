#pragma once
// Whether a component's top-level window is really on the screen, as the X
// server sees it. A window manager unmaps the windows it minimises, and a
// host may unmap its plugin window; the framework's own idea of "showing"
// misses this where the window manager's atoms did not exist yet when the
// framework started (a bare X server), and says nothing when it happens.

namespace juce
{
class Component;
}

namespace bm::xwindow
{

/** False when the component's top-level window is not mapped and viewable;
    true when it is, or when that cannot be told (no peer, no X display). */
bool viewable (const juce::Component& component);

}  // namespace bm::xwindow
