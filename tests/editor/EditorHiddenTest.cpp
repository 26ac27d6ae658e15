// A hidden editor draws nothing: the real editor with the real page and web
// view helper, in a window on a private X server, hidden in each of the ways
// a user or a host hides it: the host hides its window, the window is
// minimised (as a window manager does it), or another window covers it
// wholly. While hidden the page must paint no frame and receive no state
// push; shown again it draws at once. The page's own count of drawn frames is
// read through JavaScript.

#include "editor/RealEditorRig.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib's macro would hide the web view's own Status

#include <functional>
#include <memory>
#include <string>

using testsupport::runFor;
using testsupport::runUntil;

namespace
{

/** What a window manager does to a window, and another window on top. */
class XActions
{
public:
    XActions() : display (XOpenDisplay (nullptr)) {}
    ~XActions()
    {
        uncover();
        if (display != nullptr) XCloseDisplay (display);
    }

    bool ok() const { return display != nullptr; }

    void setIconic (::Window w, bool iconic)
    {
        const Atom wmState = XInternAtom (display, "WM_STATE", False);
        long data[2] = { iconic ? IconicState : NormalState, None };
        XChangeProperty (display, w, wmState, wmState, 32, PropModeReplace, (unsigned char*) data, 2);
        if (iconic) XUnmapWindow (display, w);
        else XMapWindow (display, w);
        XSync (display, False);
    }

    void cover (::Window w)
    {
        XWindowAttributes a;
        XGetWindowAttributes (display, w, &a);
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates (display, w, a.root, 0, 0, &x, &y, &child);
        XSetWindowAttributes s;
        s.override_redirect = True;
        s.background_pixel = BlackPixel (display, DefaultScreen (display));
        cover_ = XCreateWindow (display, a.root, x - 20, y - 20, (unsigned) a.width + 40, (unsigned) a.height + 40, 0,
                                CopyFromParent, InputOutput, nullptr, CWOverrideRedirect | CWBackPixel, &s);
        XMapRaised (display, cover_);
        XSync (display, False);
    }

    void uncover()
    {
        if (cover_ == 0) return;
        XDestroyWindow (display, cover_);
        XSync (display, False);
        cover_ = 0;
    }

private:
    Display* display = nullptr;
    ::Window cover_ = 0;
};

class EditorHidden : public RealEditorRig
{
protected:
    int frames() { return (int) eval ("window.ZarnetLite.view().frames"); }
    int pushes() { return (int) eval ("window.__pushes"); }

    /** Frames drawn over `ms` of running the message loop. */
    int framesOver (int ms)
    {
        const int f0 = frames();
        runFor (ms);
        return frames() - f0;
    }

    /** Whether the scene draws a few more frames within a few seconds (a busy
        machine may take a while to start drawing again). */
    bool moves()
    {
        const int f0 = frames();
        return runUntil (
            [&]
            {
                return frames() > f0 + 5;
            },
            8000);
    }

    ::Window topWindow() { return (::Window) window->getPeer()->getNativeHandle(); }
};

}  // namespace

TEST_F (EditorHidden, DrawsNothingWhileHiddenAndAtOnceWhenShownAgain)
{
    ASSERT_TRUE (ready()) << editor->getWebView()->getFailureReason();
    XActions x;
    ASSERT_TRUE (x.ok());
    eval ("window.__pushes = 0; window.__JUCE__.backend.addEventListener('bmState', function () { window.__pushes++; "
          "}); true");

    // [how, hide, show, whether the editor itself knows (then it sends no
    // pushes either; a covered window is known only to the web view helper)]
    const std::vector<std::tuple<std::string, std::function<void()>, std::function<void()>, bool>> ways = {
        { "the host hides its window",
          [&]
          {
              window->setVisible (false);
          },
          [&]
          {
              window->setVisible (true);
          },
          true },
        { "the window is minimised",
          [&]
          {
              x.setIconic (topWindow(), true);
          },
          [&]
          {
              x.setIconic (topWindow(), false);
          },
          true },
        { "another window covers it",
          [&]
          {
              x.cover (topWindow());
          },
          [&]
          {
              x.uncover();
          },
          false },
    };
    for (const auto& [how, hide, show, editorKnows] : ways)
    {
        SCOPED_TRACE (how);
        // Shown, the scene animates and the pushes arrive.
        const int p0 = pushes();
        EXPECT_TRUE (moves());
        EXPECT_GT (pushes(), p0);

        hide();
        EXPECT_TRUE (runUntil (
            [&]
            {
                return eval ("document.visibilityState").toString() == "hidden";
            },
            3000));
        runFor (300);  // a frame already under way may still land
        const int p1 = pushes();
        EXPECT_EQ (framesOver (1200), 0) << "a hidden editor drew frames";
        if (editorKnows)
        {
            EXPECT_EQ (pushes(), p1) << "a hidden editor received state pushes";
        }

        show();
        EXPECT_TRUE (runUntil (
            [&]
            {
                return eval ("document.visibilityState").toString() == "visible";
            },
            3000));
        EXPECT_TRUE (moves()) << "shown again, the scene does not move";
    }
}
