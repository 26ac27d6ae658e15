#pragma once
// Proof that a key did NOT reach the host's window. Keys the editor hands to
// the host travel as events sent on the framework's X connection to the
// host's top-level window; a marker key sent the same way afterwards arrives
// behind every one of them, so once a watch on that window (XKeyWatch) has
// seen the marker it has seen every key handed over before it.

namespace juce
{
class Component;
}

namespace testsupport
{

/** The marker's X keysym (F12): no test presses it. */
constexpr unsigned long markerKeysym = 0xffc9;

/** Sends the marker key (pressed and released) to the top-level window that
    holds `component`, the way the editor hands keys to a host. False when
    there is no window or X display. */
bool sendMarkerKey (juce::Component& component);

}  // namespace testsupport
