// The helper's wire to the editor: frames out, and every frame in handled
// (see WireFormat.h for what each carries).
#include "webview/HelperState.h"

#include <cerrno>
#include <sys/select.h>
#include <sys/socket.h>

namespace bm::helper
{

using bm::wire::Type;

void sendFrame (const std::string& frame)
{
    if (helper.fd < 0) return;
    size_t done = 0;
    while (done < frame.size())
    {
        const auto n = ::send (helper.fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The socket is non-blocking for reading; wait until it drains.
            fd_set w;
            FD_ZERO (&w);
            FD_SET (helper.fd, &w);
            timeval tv { 1, 0 };
            if (::select (helper.fd + 1, nullptr, &w, nullptr, &tv) <= 0) return;
            continue;
        }
        if (n <= 0) return;  // the editor is gone; the read side notices and ends us
        done += (size_t) n;
    }
}

void fail (const char* reason) { sendFrame (bm::wire::frame (bm::wire::Failed { reason })); }

void handleFrame (Type type, const std::string& body)
{
    namespace wire = bm::wire;
    switch (type)
    {
        case Type::init:
        {
            wire::Init m;
            if (wire::read (body, m) && ! helper.initialised)
            {
                helper.initialised = true;
                createView (m.dataFolder, m.background, m.bridge);
            }
            break;
        }
        case Type::navigate:
        {
            wire::Navigate m;
            if (wire::read (body, m) && helper.view != nullptr && isOurs (m.url.c_str()))
                webkit_web_view_load_uri (helper.view, m.url.c_str());
            break;
        }
        case Type::emit:
        {
            wire::Emit m;
            if (wire::read (body, m)) emitToPage (m.eventId, m.json);
            break;
        }
        case Type::resourceReply:
        {
            wire::ResourceReply m;
            if (wire::read (body, m)) answerRequest (m.request, m.found, m.mime, m.bytes);
            break;
        }
        case Type::visible:
        {
            wire::Visible m;
            if (wire::read (body, m))
            {
                helper.editorShows = m.visible;
                applyVisibility();
            }
            break;
        }
        case Type::size:
        {
            wire::Size m;
            if (wire::read (body, m) && helper.plug != nullptr && m.width > 0 && m.height > 0 && m.width < 32768
                && m.height < 32768)
                gtk_window_resize (GTK_WINDOW (helper.plug), (int) m.width, (int) m.height);
            break;
        }
        case Type::evaluate:
        {
            wire::Evaluate m;
            if (wire::read (body, m)) evaluate (m.request, m.script);
            break;
        }
        case Type::quit: beginShutdown(); break;
        default: break;  // unknown types are skipped, so either side can grow
    }
}

gboolean onSocket (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buf[65536];
        for (;;)
        {
            const auto n = ::recv (fd, buf, sizeof buf, 0);
            if (n > 0)
            {
                helper.in.append (buf, (size_t) n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // End of stream or an error: the editor has gone.
            helper.fdWatch = 0;
            beginShutdown();
            return G_SOURCE_REMOVE;
        }
        Type type;
        std::string body;
        while (! helper.quitting && helper.in.next (type, body))
            handleFrame (type, body);
        if (helper.in.broken)
        {
            helper.fdWatch = 0;
            beginShutdown();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    helper.fdWatch = 0;
    beginShutdown();
    return G_SOURCE_REMOVE;
}

}  // namespace bm::helper
