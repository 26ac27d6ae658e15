#pragma once
// A private X server for tests that show windows: Xvfb on a display number it
// picks itself (-displayfd), started once per test program and ended by its
// process id when the program ends. Where no X server can be started the
// tests that need one skip, saying why.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

class XvfbServer
{
public:
    /** Starts Xvfb and points DISPLAY at it; returns false (with `why`) when
        it cannot. Call before the framework opens its display connection. */
    bool start (std::string& why, int width = 1600, int height = 1200);
    void stop();
    ~XvfbServer() { stop(); }

    bool running() const { return pid > 0; }
    const std::string& display() const { return name; }

private:
    int pid = 0;
    std::string name;
};

/** Makes X errors in this process non-fatal, as the framework's own
    applications and every host do (a helper's window that has just gone). */
void ignoreXErrors();

/** The screen's pixels in an area, as 0xffRRGGBB, row by row; empty when the
    display cannot be read. */
std::vector<uint32_t> grabScreen (int x, int y, int width, int height);

/** The process-wide server, started by the first caller. `why` says what went
    wrong when there is none. */
bool sharedXServer (std::string& why);

}  // namespace testsupport
