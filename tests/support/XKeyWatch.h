#pragma once
// Watches a window for the keys that reach it, as the X server delivers them,
// on a connection of its own: what a plugin hands to its host's window is
// seen there whatever the host's toolkit then does with it.

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport
{

class XKeyWatch
{
public:
    /** Starts watching `window` (an X window id) for key presses. */
    explicit XKeyWatch (unsigned long window);
    ~XKeyWatch();

    bool ok() const { return display != nullptr; }

    /** Whether a press of `keysym` has reached the window since the watch
        began; `sent` limits it to presses another client sent there (as a
        plugin hands a key to its host), as opposed to the keyboard's own. */
    bool pressed (uint32_t keysym, bool sent);

private:
    void drain();

    void* display = nullptr;
    unsigned long window = 0;
    std::vector<std::pair<uint32_t, bool>> presses;  // keysym, sent by a client
};

}  // namespace testsupport
