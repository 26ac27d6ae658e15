#pragma once
// Handing keys to the host. A key that the page does not use is given to the
// top-level window of the application that holds the editor (a plugin host,
// or our own application's window) as the X server would have given it, and
// that window gets the keyboard focus back.
//
// Kept apart from WebView.cpp because the X headers it needs define names
// (Status, None, Bool, ...) that clash with ordinary C++ code.

#include <cstdint>

namespace bm::hostkeys
{

/** A key as X reported it. */
struct Key
{
    uint32_t keycode = 0;  // X keycode
    uint32_t keysym = 0;   // what the keyboard layout made of it
    uint32_t state = 0;    // X modifier and button state, keyboard group in bits 13-14
    bool pressed = false;  // false: released
    uint32_t time = 0;     // X server time
};

/** The top-level window of the application that holds `window`: the outermost
    ancestor that a window manager has taken in (it carries WM_STATE), or,
    without a window manager, the ancestor just below the root. `window`
    itself when it is a top-level; 0 when the X server knows no such window. */
unsigned long topLevelOf (unsigned long window);

/** Sends the key to `window` (a KeyPress or KeyRelease event for that window,
    the pointer's position filled in). False when it could not be sent. */
bool sendKey (unsigned long window, const Key& key);

/** Gives `window` the keyboard focus. */
void giveFocus (unsigned long window);

/** Shift, Control, Alt, Super and the other modifier keys: pressing one says
    nothing about where the next key should go. */
bool isModifier (uint32_t keysym);

}  // namespace bm::hostkeys
