// The web view's helper process: starting it, the I/O thread, stopping it
// (see HelperProcess.h).

#include "webview/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns a child joined to this process by a socket pair and runs one thread that polls that
// socket together with an eventfd. send() appends to an outgoing buffer and pokes the eventfd, so
// that the thread polls again, now for writing too. Arriving bytes are cut into frames and queued
// for take(), and the owner gets an async update. Each direction has its own lock, and the two are
// never held together. stop() joins the thread before it closes either descriptor.
extern char** environ;

namespace bm
{

using wire::Type;

bool HelperProcess::start (const juce::File& exe, juce::String& reason)
{
    if (! exe.existsAsFile())
    {
        reason = "the view's helper program is missing";
        return false;
    }

    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        reason = "cannot open a channel to the view's helper";
        return false;
    }
    sock = fds[0];

    // The child's end becomes its descriptor 3 (without close-on-exec).
    int childEnd = fds[1];
    if (childEnd == 3)
    {
        childEnd = ::fcntl (fds[1], F_DUPFD_CLOEXEC, 4);
        ::close (fds[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, 3);

    // A host may block or ignore signals on its threads; the helper starts
    // with a clean slate so that its parent-death signal and SIGTERM work.
    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGTERM, SIGPIPE, SIGHUP, SIGINT, SIGCHLD, SIGALRM })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = exe.getFullPathName().toStdString();
    const auto parent = std::to_string ((long) ::getpid());
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--fd"),         const_cast<char*> ("3"),
                     const_cast<char*> ("--parent"),   const_cast<char*> (parent.c_str()), nullptr };

    pid_t child = 0;
    const int err = ::posix_spawn (&child, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);
    ::close (childEnd);

    if (err != 0)
    {
        ::close (sock);
        sock = -1;
        reason = "the view's helper program cannot be started";
        return false;
    }
    pid = child;

    ::fcntl (sock, F_SETFL, ::fcntl (sock, F_GETFL) | O_NONBLOCK);
    wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    io = std::thread (
        [this]
        {
            run();
        });
    return true;
}

void HelperProcess::send (std::string frame)
{
    {
        const std::lock_guard<std::mutex> lock (outLock);
        if (dead || out.size() - outPos > backlogLimit) return;
        out += frame;
    }
    poke();
}

void HelperProcess::take (std::deque<std::pair<int, std::string>>& frames, bool& gone)
{
    const std::lock_guard<std::mutex> lock (inLock);
    // The swap also puts the caller's old contents into the incoming queue, so pass an empty
    // deque. Frames queued before the helper went are handed over along with gone.
    frames.swap (incoming);
    gone = dead;
}

void HelperProcess::stop()
{
    if (io.joinable())
    {
        // Quit is queued before stopping is set; the other way round, the thread could see nothing
        // to write and leave without sending it. The second poke covers a thread that used up the
        // first one and went back to an endless poll before the flag changed.
        send (wire::frame (wire::Quit {}));
        stopping = true;
        poke();
        io.join();
    }
    if (sock >= 0)
    {
        ::close (sock);
        sock = -1;
    }
    if (wake >= 0)
    {
        ::close (wake);
        wake = -1;
    }
    if (pid > 0)
    {
        // Closing the socket ends the helper; it needs a few tenths of a
        // second to tear its view down.
        // A host that ignores SIGCHLD has its children reaped for it;
        // then the id is no longer ours to wait for, or to kill.
        for (int i = 0; i < 100; ++i)
        {
            // 100 tries 10 ms apart allow about one second before the kill. The blocking wait
            // after it collects the exit status, so no zombie is left.
            const auto r = ::waitpid (pid, nullptr, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD))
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
}

void HelperProcess::poke()
{
    if (wake >= 0)
    {
        // The eventfd adds up its writes, so three pokes before the thread wakes are cleared by a
        // single read.
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write (wake, &one, sizeof one);
    }
}

void HelperProcess::markDead()
{
    {
        const std::lock_guard<std::mutex> lock (inLock);
        dead = true;
    }
    {
        const std::lock_guard<std::mutex> lock (outLock);
        out.clear();
        outPos = 0;
    }
    // Woken with both locks released; the owner learns of the end from the gone flag of take().
    owner.triggerAsyncUpdate();
}

void HelperProcess::run()
{
    wire::FrameBuffer frames;
    char buf[65536];
    bool flushedAfterStop = false;

    for (;;)
    {
        bool wantWrite;
        {
            const std::lock_guard<std::mutex> lock (outLock);
            wantWrite = outPos < out.size();
        }
        if (stopping && ! wantWrite) return;       // the quit frame is out
        if (stopping && flushedAfterStop) return;  // it will not drain; the socket's closing says enough

        pollfd fds[2] = { { sock, (short) (POLLIN | (wantWrite ? POLLOUT : 0)), 0 }, { wake, POLLIN, 0 } };
        const int r = ::poll (fds, 2, stopping ? 200 : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0)
        {
            markDead();
            return;
        }
        if (stopping && r == 0) flushedAfterStop = true;

        if ((fds[1].revents & POLLIN) != 0)
        {
            uint64_t n;
            [[maybe_unused]] auto got = ::read (wake, &n, sizeof n);
        }

        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            bool gotAny = false;
            for (;;)
            {
                const auto n = ::recv (sock, buf, sizeof buf, 0);
                if (n > 0)
                {
                    frames.append (buf, (size_t) n);
                    gotAny = true;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                markDead();  // end of stream: the helper has gone
                return;
            }
            if (gotAny)
            {
                Type type;
                std::string body;
                bool any = false;
                {
                    const std::lock_guard<std::mutex> lock (inLock);
                    while (frames.next (type, body))
                    {
                        incoming.emplace_back ((int) type, std::move (body));
                        any = true;
                    }
                }
                if (frames.broken)
                {
                    markDead();
                    return;
                }
                if (any) owner.triggerAsyncUpdate();
            }
        }

        if ((fds[0].revents & POLLOUT) != 0)
        {
            const std::lock_guard<std::mutex> lock (outLock);
            while (outPos < out.size())
            {
                const auto n = ::send (sock, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
                if (n > 0)
                {
                    outPos += (size_t) n;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;  // would block, or broken (the read side sees the end)
            }
            if (outPos == out.size())
            {
                out.clear();
                outPos = 0;
            }
        }
    }
}

}  // namespace bm
