#include "webview/HelperProbe.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace bm::probe
{

namespace
{
    constexpr size_t maxScriptBytes = 1 << 20;

    struct State
    {
        int listenFd = -1;
        guint watch = 0;
        std::string path;
        Evaluator evaluate;
    };

    State state;

    struct Client
    {
        int fd = -1;
        std::string in;
        bool asked = false;
    };

    void answer (int fd, const std::string& line)
    {
        std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size())
        {
            const auto n = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += (size_t) n;
        }
        ::close (fd);
    }

    gboolean onClient (gint fd, GIOCondition condition, gpointer data)
    {
        auto* client = static_cast<Client*> (data);
        char buf[4096];
        const auto n = (condition & G_IO_IN) != 0 ? ::recv (fd, buf, sizeof buf, 0) : 0;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
        if (n > 0) client->in.append (buf, (size_t) n);
        const auto end = client->in.find ('\n');
        if (end == std::string::npos && n > 0 && client->in.size() < maxScriptBytes) return G_SOURCE_CONTINUE;

        std::unique_ptr<Client> owned (client);
        if (end == std::string::npos || ! state.evaluate)
        {
            ::close (fd);
            return G_SOURCE_REMOVE;
        }
        const int out = fd;
        state.evaluate (client->in.substr (0, end),
                        [out] (const std::string& line)
                        {
                            answer (out, line);
                        });
        return G_SOURCE_REMOVE;
    }

    gboolean onAccept (gint fd, GIOCondition, gpointer)
    {
        const int c = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0)
        {
            auto* client = new Client();
            client->fd = c;
            g_unix_fd_add (c, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onClient, client);
        }
        return G_SOURCE_CONTINUE;
    }
}

bool start (Evaluator evaluate)
{
    const char* folder = std::getenv ("ZARNET_WEBVIEW_PROBE");
    if (folder == nullptr || *folder == 0 || state.listenFd >= 0) return false;

    const std::string path = std::string (folder) + "/zarnet-webview-" + std::to_string ((long) ::getpid()) + ".sock";
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    ::unlink (path.c_str());
    const auto mask = ::umask (077);
    const bool bound = ::bind (fd, (const sockaddr*) &address, sizeof address) == 0;
    ::umask (mask);
    if (! bound || ::listen (fd, 4) != 0)
    {
        ::close (fd);
        return false;
    }
    state.listenFd = fd;
    state.path = path;
    state.evaluate = std::move (evaluate);
    state.watch = g_unix_fd_add (fd, G_IO_IN, onAccept, nullptr);
    return true;
}

void stop()
{
    if (state.listenFd < 0) return;
    if (state.watch != 0) g_source_remove (state.watch);
    ::close (state.listenFd);
    ::unlink (state.path.c_str());
    state = State {};
}

}  // namespace bm::probe
