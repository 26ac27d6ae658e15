/*
 * Launches Xvfb as a child process, learns its display number through a pipe, points DISPLAY at it
 * and later ends it by process id. Starting follows a fixed order: find the program, spawn it,
 * read the number, set DISPLAY, create the atoms. A failure after the spawn goes through stop, so
 * no child is left running. A static instance lets a whole test program share one server, and
 * screen grabs open a separate connection to whatever DISPLAY names.
 */
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{

namespace
{
    bool findOnPath (const char* name, std::string& out)
    {
        const char* path = std::getenv ("PATH");
        std::string p = path != nullptr ? path : "/usr/bin:/bin";
        size_t start = 0;
        // For "/usr/bin:/bin" the start moves from 0 to 9 and then to 14, past the length of 13,
        // which ends the search.
        while (start <= p.size())
        {
            auto end = p.find (':', start);
            if (end == std::string::npos) end = p.size();
            auto candidate = p.substr (start, end - start) + "/" + name;
            if (::access (candidate.c_str(), X_OK) == 0)
            {
                out = candidate;
                return true;
            }
            start = end + 1;
        }
        return false;
    }
}

bool XvfbServer::start (std::string& why, int width, int height)
{
    std::string exe;
    if (! findOnPath ("Xvfb", exe))
    {
        why = "Xvfb is not installed (apt-get install xvfb)";
        return false;
    }

    int fds[2];
    // Close-on-exec keeps both original ends out of the child. The duplicate made at descriptor 3
    // does not carry the flag, so it survives the exec.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        why = "cannot make a pipe for Xvfb";
        return false;
    }

    // Xvfb writes the display number it chose to descriptor 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    const std::string screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    const char* argv[] = { exe.c_str(),    "-displayfd", "3",   "-screen",  "0",
                           screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr };
    pid_t child = 0;
    const int err = ::posix_spawn (&child, exe.c_str(), &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    // posix_spawn returns its error code instead of setting errno, hence strerror on the result.
    if (err != 0)
    {
        ::close (fds[0]);
        why = std::string ("cannot start Xvfb: ") + std::strerror (err);
        return false;
    }
    pid = child;

    std::string number;
    pollfd pfd { fds[0], POLLIN, 0 };
    // Only polls that bring no data count towards the limit, so about 20 seconds of silence end
    // the wait. The number may come in pieces, such as "9" and then "9\n", so reading goes on
    // until the newline.
    for (int waited = 0; waited < 20000 && number.find ('\n') == std::string::npos;)
    {
        if (::poll (&pfd, 1, 100) > 0)
        {
            char buf[32];
            const auto n = ::read (fds[0], buf, sizeof buf);
            // Zero is end of file. As the parent has closed its own write end, this comes when
            // Xvfb exits early, without waiting out the limit.
            if (n <= 0) break;
            number.append (buf, (size_t) n);
        }
        else
        {
            waited += 100;
        }
    }
    ::close (fds[0]);

    while (! number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty())
    {
        stop();
        why = "Xvfb did not start (no display number)";
        return false;
    }
    name = ":" + number;
    ::setenv ("DISPLAY", name.c_str(), 1);

    // A desktop's window manager creates these atoms; the framework looks
    // them up without creating them and then uses them, so on a bare server
    // they must exist before its first window. (-noreset keeps them alive.)
    if (auto* d = XOpenDisplay (name.c_str()))
    {
        for (const char* atom :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
            XInternAtom (d, atom, False);
        XSync (d, False);
        XCloseDisplay (d);
    }
    else
    {
        stop();
        why = "Xvfb started but its display cannot be opened";
        return false;
    }
    return true;
}

void XvfbServer::stop()
{
    // This check matters beyond saving work: kill with process id 0 would signal the caller's
    // whole process group. It also lets the destructor follow an explicit stop.
    if (pid <= 0) return;
    ::kill (pid, SIGTERM);
    // Allows about 3 seconds (300 waits of 10 ms) for a normal exit before SIGKILL. waitpid also
    // reaps the child, so no zombie remains.
    for (int i = 0; i < 300; ++i)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = 0;
            return;
        }
        ::usleep (10000);
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    pid = 0;
}

void ignoreXErrors()
{
    // Xlib's default handler prints the error and exits the process. The replacement applies to
    // every display connection in the process.
    XSetErrorHandler (
        [] (Display*, XErrorEvent*)
        {
            return 0;
        });
}

std::vector<uint32_t> grabScreen (int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr) return pixels;
    // The area must lie within the root window; otherwise the server raises an X error, which is
    // fatal unless ignoreXErrors was called before.
    if (auto* shot = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                                AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) width * (size_t) height);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels.push_back ((uint32_t) XGetPixel (shot, col, row) | 0xff000000u);
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return pixels;
}

bool sharedXServer (std::string& why)
{
    // The outcome is remembered, so a failed start is not retried and later callers get the same
    // reason at once. Destroying the static server at program exit ends Xvfb.
    static XvfbServer server;
    static bool tried = false;
    static bool ok = false;
    static std::string reason;
    if (! tried)
    {
        tried = true;
        ok = server.start (reason);
    }
    why = reason;
    return ok;
}

}  // namespace testsupport
