/* What a window manager does to a window, for the editor's benchmark on a bare
 * X server (no window manager runs there):
 *
 *   zarnet-bench-xwin iconify <window>   minimise: WM_STATE Iconic,
 *                                         _NET_WM_STATE_HIDDEN, unmapped
 *   zarnet-bench-xwin restore <window>   back to normal and mapped
 *   zarnet-bench-xwin cover <window>     a plain window over it, until this
 *                                         program is ended (SIGTERM)
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static void onTerm (int sig) { (void) sig; stopping = 1; }

static void setState (Display* d, Window w, long state, int hidden)
{
    Atom wmState = XInternAtom (d, "WM_STATE", False);
    long data[2] = { state, None };
    XChangeProperty (d, w, wmState, wmState, 32, PropModeReplace, (unsigned char*) data, 2);
    Atom net = XInternAtom (d, "_NET_WM_STATE", False);
    Atom hid = XInternAtom (d, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty (d, w, net, XA_ATOM, 32, PropModeReplace, (unsigned char*) &hid, hidden ? 1 : 0);
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: zarnet-bench-xwin iconify|restore|cover <window>\n");
        return 2;
    }
    Display* d = XOpenDisplay (NULL);
    if (d == NULL)
    {
        fprintf (stderr, "no X display\n");
        return 1;
    }
    const Window w = (Window) strtoul (argv[2], NULL, 0);
    if (strcmp (argv[1], "iconify") == 0)
    {
        setState (d, w, IconicState, 1);
        XUnmapWindow (d, w);
    }
    else if (strcmp (argv[1], "restore") == 0)
    {
        setState (d, w, NormalState, 0);
        XMapWindow (d, w);
    }
    else if (strcmp (argv[1], "cover") == 0)
    {
        XWindowAttributes a;
        if (! XGetWindowAttributes (d, w, &a))
            return 1;
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates (d, w, a.root, 0, 0, &x, &y, &child);
        XSetWindowAttributes s;
        s.override_redirect = True;
        s.background_pixel = BlackPixel (d, DefaultScreen (d));
        Window cover = XCreateWindow (d, a.root, x - 10, y - 10, (unsigned) a.width + 20, (unsigned) a.height + 20, 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &s);
        XMapRaised (d, cover);
        XFlush (d);
        signal (SIGTERM, onTerm);
        signal (SIGINT, onTerm);
        printf ("covered\n");
        fflush (stdout);
        while (! stopping)
            pause();
        XDestroyWindow (d, cover);
    }
    else
    {
        fprintf (stderr, "unknown command %s\n", argv[1]);
        return 2;
    }
    XSync (d, False);
    XCloseDisplay (d);
    return 0;
}
