// zarnet-webview: the process that shows the editor's page.
//
// WebKitGTK and GTK live here and never in the application or a plugin host:
// a host may run its own toolkit, and GTK cannot be unloaded once loaded. The
// page is shown in a GtkPlug that the editor embeds with XEmbed; everything
// else travels over the socket given on the command line (see WireFormat.h).
//
//   zarnet-webview --fd N --parent PID
//
// What this process guarantees:
//   - it shows only pages of our own scheme, all of whose files come from the
//     editor; navigation anywhere else is refused and the page cannot reach
//     the network (a content policy allows our scheme, data: and blob: only);
//   - the page bridge (window.__JUCE__) exists only in pages of our scheme;
//   - it ends when the editor closes the socket or says "quit", and within a
//     second when the editor's process dies (parent-death signal), taking its
//     WebKit processes with it;
//   - keys reach the page only when its focused element uses them (a text
//     field, a menu, the arrows of a knob); every other key goes back to the
//     editor, which hands it to the host, so that a host's space bar and
//     transport keys keep working while the editor is open.

#include "webview/HelperState.h"

#include "webview/HelperGlFree.h"
#include "webview/HelperProbe.h"

#include <glib-unix.h>
#include <gdk/gdkx.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace bm::helper
{

Helper helper;

namespace
{

    int signalPipe[2] = { -1, -1 };

    gboolean onSignalPipe (gint fd, GIOCondition, gpointer)
    {
        char c;
        while (::read (fd, &c, 1) > 0)
        {
        }
        helper.signalWatch = 0;
        beginShutdown();
        return G_SOURCE_REMOVE;
    }

    extern "C" void onTerminate (int)
    {
        // Whatever the main loop is doing, we are gone within a second: the
        // default action of SIGALRM ends the process.
        alarm (1);
        const char c = 1;
        [[maybe_unused]] auto n = ::write (signalPipe[1], &c, 1);
    }

    gboolean finish (gpointer)
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    bool parseArgs (int argc, char** argv, int& fd, long& parent)
    {
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const std::string key = argv[i];
            char* end = nullptr;
            const long v = std::strtol (argv[i + 1], &end, 10);
            if (end == argv[i + 1] || *end != 0) return false;
            if (key == "--fd") fd = (int) v;
            else if (key == "--parent") parent = v;
            else return false;
        }
        return fd >= 0 && parent > 0;
    }

}  // namespace

void beginShutdown()
{
    if (helper.quitting) return;
    helper.quitting = true;
    // The page may still be writing its local storage; tearing the view down
    // lets WebKit close its storage properly. A stuck teardown is cut short by
    // the alarm.
    alarm (2);
    failPendingRequests();
    if (helper.fdWatch != 0)
    {
        g_source_remove (helper.fdWatch);
        helper.fdWatch = 0;
    }
    if (helper.plug != nullptr)
    {
        gtk_widget_destroy (helper.plug);
        helper.plug = nullptr;
        helper.view = nullptr;
    }
    // Give WebKit's processes a moment to hear that their view is gone.
    g_timeout_add (100, finish, nullptr);
}

}  // namespace bm::helper

using namespace bm::helper;

int main (int argc, char** argv)
{
    int fd = -1;
    long parent = 0;
    if (! parseArgs (argc, argv, fd, parent))
    {
        std::fprintf (stderr, "usage: zarnet-webview --fd N --parent PID (started by the editor)\n");
        return 2;
    }

    // If the editor's process dies, we follow. The parent may already have
    // died between starting us and this call, which the check below catches.
    if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action
    {
    };
    action.sa_handler = onTerminate;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
    ::signal (SIGPIPE, SIG_IGN);
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if ((long) ::getppid() != parent) return 1;

    helper.fd = fd;
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);  // WebKit's own processes must not hold the editor's socket
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    // Compositing through DMA-BUF needs a GPU and fails on virtual displays;
    // the page is light enough for the shared-memory path everywhere.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // JavaScriptCore's optimising compilers (DFG, FTL) would compile the
    // page's few hot functions once more, for about 7 MB of memory in the web
    // process, and the frames cost the same without them: the page's own
    // script is a small part of each frame. Its first, baseline compiler stays.
    setenv ("JSC_useDFGJIT", "false", 0);
    setenv ("JSC_useFTLJIT", "false", 0);
    // The editor embeds our window with XEmbed, an X11 protocol; under a
    // Wayland session the framework's windows are X11 ones too.
    setenv ("GDK_BACKEND", "x11", 1);
    startWithoutGlDriver();

    const bool display = gtk_init_check (&argc, &argv);
    restoreGlEnvironment();
    if (! display)
    {
        fail ("no display");
        return 1;
    }
    // The editor's window can vanish before ours (a host closing its window,
    // the editor's process dying); requests about it then fail, which is
    // expected and must not end or trouble this process.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    helper.fdWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
    helper.signalWatch = g_unix_fd_add (signalPipe[0], G_IO_IN, onSignalPipe, nullptr);

    gtk_main();
    bm::probe::stop();

    if (helper.context != nullptr) g_object_unref (helper.context);
    if (helper.content != nullptr) g_object_unref (helper.content);
    return 0;
}
