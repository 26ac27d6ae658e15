// The web view layer with its real helper process on a private X server:
// pages served from the resource provider, events both ways, JavaScript
// evaluation, what the page may not do (leave our scheme, reach the network),
// local storage in the data folder, and what happens when the helper is
// missing, dies, or loses its parent.

#include "webview/WebView.h"
#include "webview/PageJson.h"
#include "webview/HelperLookup.h"
#include "webview/WireFormat.h"
#include "support/GuiRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using bm::WebView;
using testsupport::runFor;
using testsupport::runUntil;

namespace
{

const juce::File helperExe { BM_TEST_HELPER };

WebView::Resource text (const std::string& utf8, const juce::String& mime)
{
    WebView::Resource r;
    r.data.resize (utf8.size());
    std::memcpy (r.data.data(), utf8.data(), utf8.size());
    r.mimeType = mime;
    return r;
}

// A page that says hello when loaded and answers "ping" with "pong".
const char* const testPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="sub/style.css?v=3"></head>
<body><p id="p">test page</p><script src="app.js"></script></body></html>)HTML";

const char* const testScript = R"JS(
window.pongs = 0;
window.__JUCE__.backend.addEventListener('ping', function (d) {
  window.pongs++;
  window.__JUCE__.backend.emitEvent('pong', d);
});
var token = window.__JUCE__.backend.addEventListener('gone', function () { window.goneCalls = (window.goneCalls || 0) + 1; });
window.__JUCE__.backend.removeEventListener(token);
window.__JUCE__.backend.emitEvent('hello', { n: 1, s: 'é', list: [1, 2.5, true, null], o: { k: 'v' } });
)JS";

struct Page
{
    juce::StringArray requests;
    std::vector<juce::var> hellos, pongs;

    WebView::Options options (const juce::File& folder = {})
    {
        return WebView::Options()
            .withHelper (helperExe)
            .withUserDataFolder (folder)
            .withBackgroundColour (juce::Colour (0xff050506))
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider (
                [this] (const juce::String& path) -> std::optional<WebView::Resource>
                {
                    requests.add (path);
                    if (path == "/" || path == "/index.html") return text (testPage, "text/html");
                    if (path == "/app.js") return text (testScript, "text/javascript");
                    if (path == "/sub/style.css?v=3") return text ("body{background:#050506;color:#fff}", "text/css");
                    return std::nullopt;
                })
            .withEventListener ("hello",
                                [this] (const juce::var& v)
                                {
                                    hellos.push_back (v);
                                })
            .withEventListener ("pong",
                                [this] (const juce::var& v)
                                {
                                    pongs.push_back (v);
                                });
    }
};

/** A view in a window, loaded with the test page. */
struct Shown
{
    Page page;
    std::unique_ptr<WebView> view;
    std::unique_ptr<testsupport::TestWindow> window;

    explicit Shown (const juce::File& folder = {})
    {
        view = std::make_unique<WebView> (page.options (folder));
        view->setSize (400, 300);
        window = std::make_unique<testsupport::TestWindow> (view.get());
        view->goToURL (WebView::getResourceProviderRoot());
    }

    ~Shown()
    {
        window = nullptr;
        view = nullptr;
    }

    bool loaded()
    {
        return runUntil (
                   [this]
                   {
                       return ! page.hellos.empty() || view->getStatus() == WebView::Status::failed;
                   })
            && ! page.hellos.empty();
    }

    /** Runs a script and waits for its result. */
    WebView::EvaluationResult eval (const juce::String& script)
    {
        bool done = false;
        WebView::EvaluationResult result;
        view->evaluateJavascript (script,
                                  [&] (const WebView::EvaluationResult& r)
                                  {
                                      result = r;
                                      done = true;
                                  });
        runUntil (
            [&]
            {
                return done;
            });
        return result;
    }
};

bool processGone (int pid)
{
    // Ours to reap once it is an orphan (we are a subreaper); a zombie is gone.
    ::waitpid (pid, nullptr, WNOHANG);
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    if (! stat) return true;
    std::string line;
    std::getline (stat, line);
    const auto close = line.rfind (')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<int> descendantsOf (int root)
{
    std::vector<int> found { root };
    for (size_t i = 0; i < found.size(); ++i)
    {
        juce::Array<juce::File> dirs;
        juce::File ("/proc").findChildFiles (dirs, juce::File::findDirectories, false);
        for (auto& d : dirs)
        {
            const int pid = d.getFileName().getIntValue();
            if (pid <= 0) continue;
            const auto stat = d.getChildFile ("stat").loadFileAsString();
            const auto after = stat.fromLastOccurrenceOf (")", false, false).trim();
            const int ppid = juce::StringArray::fromTokens (after, " ", "")[1].getIntValue();
            if (ppid == found[i] && std::find (found.begin(), found.end(), pid) == found.end()) found.push_back (pid);
        }
    }
    found.erase (found.begin());
    return found;
}

/** A loopback listener that counts the connections made to it. */
struct Listener
{
    int fd = -1;
    int port = 0;

    Listener()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, (sockaddr*) &a, sizeof a);
        ::listen (fd, 8);
        socklen_t len = sizeof a;
        ::getsockname (fd, (sockaddr*) &a, &len);
        port = ntohs (a.sin_port);
    }
    ~Listener() { ::close (fd); }

    int accepted()
    {
        int n = 0;
        for (;;)
        {
            const int c = ::accept (fd, nullptr, nullptr);
            if (c < 0) return n;
            ::close (c);
            ++n;
        }
    }
};

class WebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! testsupport::GuiEnvironment::available())
            GTEST_SKIP() << "no X server could be started: " << testsupport::GuiEnvironment::why();
        folder = juce::File::createTempFile ("bm-webview-test");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

}  // namespace

//==============================================================================
TEST_F (WebViewTest, ServesThePageAndCarriesEventsBothWays)
{
    Shown s (folder);
    ASSERT_TRUE (s.loaded()) << s.view->getFailureReason();
    EXPECT_EQ (s.view->getStatus(), WebView::Status::running);

    // Every file came from the provider, query and folders included.
    EXPECT_TRUE (s.page.requests.contains ("/"));
    EXPECT_TRUE (s.page.requests.contains ("/app.js"));
    EXPECT_TRUE (s.page.requests.contains ("/sub/style.css?v=3"));

    // The page's object arrives as a var with its types.
    const auto& hello = s.page.hellos.front();
    ASSERT_TRUE (hello.isObject());
    EXPECT_TRUE (hello["n"].isInt());
    EXPECT_EQ ((int) hello["n"], 1);
    EXPECT_EQ (hello["s"].toString(), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));
    ASSERT_TRUE (hello["list"].isArray());
    EXPECT_EQ (hello["list"].size(), 4);
    EXPECT_DOUBLE_EQ ((double) hello["list"][1], 2.5);
    EXPECT_TRUE (hello["list"][2].isBool());
    EXPECT_TRUE (hello["list"][3].isVoid());
    EXPECT_EQ (hello["o"]["k"].toString(), "v");

    // An event to the page reaches its listener, which answers.
    auto* ping = new juce::DynamicObject();
    ping->setProperty ("x", 42);
    const auto odd = juce::String ("quote \" and \\ and ") + juce::String::charToString (0x2028)
                   + juce::String::charToString (0x1f600);
    ping->setProperty ("t", odd);
    s.view->emitEventIfBrowserIsVisible ("ping", juce::var (ping));
    ASSERT_TRUE (runUntil (
        [&]
        {
            return ! s.page.pongs.empty();
        }));
    EXPECT_EQ ((int) s.page.pongs.front()["x"], 42);
    EXPECT_EQ (s.page.pongs.front()["t"].toString(), odd);

    // A removed listener is not called.
    s.view->emitEventIfBrowserIsVisible ("gone", juce::var (1));
    s.eval ("1");
    EXPECT_TRUE (s.eval ("window.goneCalls === undefined").value.equals (true));
}

TEST_F (WebViewTest, EventsToAHiddenViewAreNotSent)
{
    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    s.view->setVisible (false);
    s.view->emitEventIfBrowserIsVisible ("ping", juce::var (1));
    runFor (300);
    EXPECT_EQ ((int) s.eval ("window.pongs").value, 0);

    s.view->setVisible (true);
    s.view->emitEventIfBrowserIsVisible ("ping", juce::var (2));
    ASSERT_TRUE (runUntil (
        [&]
        {
            return ! s.page.pongs.empty();
        }));
    EXPECT_EQ ((int) s.page.pongs.front(), 2);
    // The page stayed loaded while hidden: no second hello.
    EXPECT_EQ (s.page.hellos.size(), 1u);
}

TEST_F (WebViewTest, EvaluationReportsResultsAndErrors)
{
    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    auto r = s.eval ("({ a: [1, 2], b: 'x' })");
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ ((int) r.value["a"][1], 2);
    EXPECT_EQ (r.value["b"].toString(), "x");

    r = s.eval ("undefined");
    EXPECT_TRUE (r.ok);
    EXPECT_TRUE (r.value.isVoid());

    r = s.eval ("throw new Error('boom')");
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (r.error.contains ("boom")) << r.error;
}

TEST_F (WebViewTest, ThePageSaysWhichKeysItsFocusedElementUses)
{
    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    EXPECT_EQ (s.view->getPageKeys(), WebView::PageKeys::none);
    ASSERT_TRUE (s.eval (R"JS(
      document.body.insertAdjacentHTML('beforeend',
        '<input id="text"><input id="number" type="number"><textarea id="area"></textarea>' +
        '<select id="menu"><option>a</option><option>b</option></select>' +
        '<div id="editable" contenteditable="true">x</div>' +
        '<div id="combo" role="combobox" tabindex="0"></div>' +
        '<div id="knob" role="slider" tabindex="0"></div><div id="spin" role="spinbutton" tabindex="0"></div>' +
        '<input id="range" type="range">' +
        '<button id="button">b</button><input id="check" type="checkbox"><div id="plain" tabindex="0"></div>' +
        '<div id="host"></div>');
      var inner = document.getElementById('host').attachShadow({ mode: 'open' });
      inner.innerHTML = '<input id="shadowed">';
      true
    )JS")
                     .ok);

    using K = WebView::PageKeys;
    const auto focus = [&] (const juce::String& script, K expected)
    {
        // Through another kind first, so that each answer is news.
        const auto other =
            expected == K::all ? "document.getElementById('knob').focus()" : "document.getElementById('text').focus()";
        const auto otherKind = expected == K::all ? K::arrows : K::all;
        EXPECT_TRUE (s.eval (other).ok);
        EXPECT_TRUE (runUntil (
            [&]
            {
                return s.view->getPageKeys() == otherKind;
            },
            5000));
        EXPECT_TRUE (s.eval (script).ok) << script;
        EXPECT_TRUE (runUntil (
            [&]
            {
                return s.view->getPageKeys() == expected;
            },
            5000))
            << script << ": " << (int) s.view->getPageKeys();
    };
    const auto focusId = [&] (const char* id, K expected)
    {
        focus ("document.getElementById('" + juce::String (id) + "').focus()", expected);
    };

    // Typing and menus: every key.
    for (auto* id : { "text", "number", "area", "menu", "editable", "combo" })
        focusId (id, K::all);
    focus ("document.getElementById('host').shadowRoot.getElementById('shadowed').focus()", K::all);
    // Value controls: the arrows.
    for (auto* id : { "knob", "spin", "range" })
        focusId (id, K::arrows);
    // Buttons, boxes, anything else, and the page itself: no keys.
    for (auto* id : { "button", "check", "plain" })
        focusId (id, K::none);
    focus ("document.activeElement.blur()", K::none);
    // A focused element that goes away, or changes its kind, takes its keys
    // along without a focus event.
    focusId ("area", K::all);
    EXPECT_TRUE (s.eval ("document.getElementById('area').remove()").ok);
    EXPECT_TRUE (runUntil (
        [&]
        {
            return s.view->getPageKeys() == K::none;
        },
        5000));
    focusId ("plain", K::none);
    EXPECT_TRUE (s.eval ("document.getElementById('plain').setAttribute('role', 'slider')").ok);
    EXPECT_TRUE (runUntil (
        [&]
        {
            return s.view->getPageKeys() == K::arrows;
        },
        5000));
}

TEST_F (WebViewTest, MissingFilesFailAndThePageCannotLeaveOrReachTheNetwork)
{
    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    Listener server;
    const auto http = "http://127.0.0.1:" + juce::String (server.port) + "/";

    // A file the provider does not have fails to load.
    s.eval (
        "window.missing = 'pending'; fetch('nothing.js').then(function (r) { window.missing = 'status ' + r.status; },"
        " function () { window.missing = 'failed'; })");
    ASSERT_TRUE (runUntil (
        [&]
        {
            return s.eval ("window.missing").value.toString() != "pending";
        }));
    EXPECT_EQ (s.eval ("window.missing").value.toString(), "failed");

    // Fetching, loading an image and opening a socket to a local server all fail.
    s.eval ("window.net = []; fetch('" + http
            + "').then(function () { net.push('fetched'); }, function () { net.push('refused'); });"
              "var i = new Image(); i.onerror = function () { net.push('img refused'); }; i.onload = function () { "
              "net.push('img'); }; i.src = '"
            + http
            + "x.png';"
              "try { var w = new WebSocket('ws://127.0.0.1:"
            + juce::String (server.port)
            + "/'); w.onerror = function () { net.push('ws refused'); }; }"
              " catch (e) { net.push('ws refused'); }");
    ASSERT_TRUE (runUntil (
        [&]
        {
            return s.eval ("window.net.length").value == juce::var (3);
        }));
    const auto net = s.eval ("window.net.slice().sort().join(',')").value.toString();
    EXPECT_EQ (net, "img refused,refused,ws refused");

    // Navigating away (the page itself, or a new window) is refused: the page stays.
    s.eval ("location.href = '" + http + "'");
    s.eval ("window.open('" + http + "')");
    s.eval ("location.href = 'data:text/html,<p>other</p>'");
    runFor (700);
    EXPECT_EQ (s.eval ("location.href").value.toString(), WebView::getResourceProviderRoot());
    EXPECT_EQ (s.eval ("document.getElementById('p').textContent").value.toString(), "test page");
    EXPECT_EQ (server.accepted(), 0);
    EXPECT_EQ (s.page.hellos.size(), 1u);
}

TEST_F (WebViewTest, LocalStorageLivesInTheDataFolder)
{
    {
        Shown s (folder);
        ASSERT_TRUE (s.loaded());
        EXPECT_TRUE (s.eval ("localStorage.getItem('k')").value.isVoid());
        s.eval ("localStorage.setItem('k', 'remembered')");
    }
    {
        Shown s (folder);
        ASSERT_TRUE (s.loaded());
        EXPECT_EQ (s.eval ("localStorage.getItem('k')").value.toString(), "remembered");
    }
    // Another folder (another host) has its own storage.
    auto other = folder.getSiblingFile (folder.getFileName() + "-other");
    {
        Shown s (other);
        ASSERT_TRUE (s.loaded());
        EXPECT_TRUE (s.eval ("localStorage.getItem('k')").value.isVoid());
    }
    other.deleteRecursively();
}

TEST_F (WebViewTest, ClosingTheViewEndsTheHelperAndItsWebKitProcesses)
{
    int helper = 0;
    std::vector<int> family;
    {
        Shown s (folder);
        ASSERT_TRUE (s.loaded());
        helper = s.view->getHelperProcessId();
        ASSERT_GT (helper, 0);
        family = descendantsOf (helper);
        EXPECT_FALSE (family.empty()) << "WebKit's processes were expected below the helper";
    }
    EXPECT_TRUE (processGone (helper));
    EXPECT_TRUE (runUntil (
        [&]
        {
            return std::all_of (family.begin(), family.end(),
                                [] (int p)
                                {
                                    return processGone (p);
                                });
        },
        5000));
}

// The helper only copies finished frames into its window: the GL driver
// (with Mesa's software one, LLVM and about 20 MB) belongs to the web process
// alone, which must still start from the environment the helper was given.
TEST_F (WebViewTest, OnlyTheWebProcessLoadsAGlDriver)
{
    if (const char* off = std::getenv ("WEBKIT_DISABLE_DMABUF_RENDERER"); off != nullptr && std::strcmp (off, "0") == 0)
        GTEST_SKIP() << "the DMA-BUF renderer is on: the helper needs EGL for the GPU's buffers";
    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    // Frames have been drawn: whatever the view needs to draw is loaded.
    ASSERT_TRUE (s.eval ("requestAnimationFrame(() => requestAnimationFrame(() => { window.framed = true; })); 1").ok);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return s.eval ("window.framed === true").value.equals (true);
        }));

    const auto maps = [] (int pid)
    {
        return juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString();
    };
    const auto drivers = [] (const juce::String& m)
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines (m))
            if (line.contains ("/dri/") || line.contains ("libLLVM") || line.contains ("libEGL_")
                || line.contains ("libGLX_"))
                found.addIfNotAlreadyThere (line.fromLastOccurrenceOf (" ", false, false));
        return found.joinIntoString (", ");
    };
    const int helper = s.view->getHelperProcessId();
    ASSERT_GT (helper, 0);
    const auto inHelper = drivers (maps (helper));
    EXPECT_TRUE (inHelper.isEmpty()) << "the helper loaded " << inHelper;

    int web = 0;
    for (int pid : descendantsOf (helper))
        if (juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().startsWith ("WebKitWebProces"))
            web = pid;
    ASSERT_GT (web, 0) << "no web process below the helper";
    // What the helper changed for itself alone is not in the web process's environment.
    std::ifstream in ("/proc/" + std::to_string (web) + "/environ");
    const std::string environment =
        std::string ("\0", 1) + std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    for (const char* name : { "GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES" })
    {
        const auto at = environment.find (std::string ("\0", 1) + name + "=");
        const char* ours = std::getenv (name);
        if (ours == nullptr) EXPECT_EQ (at, std::string::npos) << name << " was left set for the web process";
        else
            EXPECT_NE (environment.find (std::string ("\0", 1) + name + "=" + ours + std::string ("\0", 1)),
                       std::string::npos)
                << name;
    }
}

TEST_F (WebViewTest, AMissingOrDeadHelperLeavesAPlainMessage)
{
    {
        Page page;
        WebView view (page.options().withHelper (juce::File ("/nonexistent/zarnet-webview")));
        EXPECT_EQ (view.getStatus(), WebView::Status::failed);
        bool called = false, ok = true;
        view.evaluateJavascript ("1",
                                 [&] (const WebView::EvaluationResult& r)
                                 {
                                     called = true;
                                     ok = r.ok;
                                 });
        EXPECT_TRUE (called);
        EXPECT_FALSE (ok);
        view.setSize (300, 200);
        auto image = view.createComponentSnapshot (view.getLocalBounds());
        // Background colour at the corner; the message is drawn in the middle.
        EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xff050506u);
    }

    Shown s (folder);
    ASSERT_TRUE (s.loaded());
    const int pid = s.view->getHelperProcessId();
    ASSERT_GT (pid, 0);
    bool failed = false;
    s.view->evaluateJavascript ("new Promise(function () {})",
                                [&] (const WebView::EvaluationResult& r)
                                {
                                    failed = ! r.ok;
                                });
    ::kill (pid, SIGKILL);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return s.view->getStatus() == WebView::Status::failed;
        },
        5000));
    EXPECT_TRUE (failed);  // the waiting evaluation is answered, not forgotten
    EXPECT_EQ (s.view->getHelperProcessId(), 0);
    s.view->emitEventIfBrowserIsVisible ("ping", juce::var (1));  // harmless
    s.window->repaint();
    runFor (100);
}

TEST_F (WebViewTest, AHelperThatNeverAnswersIsGivenUpAndEnded)
{
    // A stand-in that starts and then says nothing.
    auto silent = folder.getChildFile ("silent-helper");
    ASSERT_TRUE (silent.replaceWithText ("#!/bin/sh\nexec sleep 60\n", false, false, "\n"));
    ASSERT_TRUE (silent.setExecutePermission (true));

    Page page;
    WebView view (page.options().withHelper (silent).withStartTimeout (500));
    view.setSize (300, 200);
    const int pid = view.getHelperProcessId();
    ASSERT_GT (pid, 0) << view.getFailureReason();
    EXPECT_EQ (view.getStatus(), WebView::Status::starting);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return view.getStatus() == WebView::Status::failed;
        },
        10000));
    EXPECT_TRUE (view.getFailureReason().contains ("did not answer"));
    EXPECT_TRUE (processGone (pid));
}

TEST_F (WebViewTest, TheHelperEndsWhenItsParentIsKilled)
{
    // A child of ours opens a view and reports its helper's id, then we kill
    // the child outright, as a crash would.
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    int out[2];
    ASSERT_EQ (::pipe2 (out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    const auto self =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto dir = folder.getFullPathName().toStdString();
    const char* argv[] = { self.c_str(), "--host-child", dir.c_str(), nullptr };
    pid_t child = 0;
    ASSERT_EQ (::posix_spawn (&child, self.c_str(), &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);

    std::string line;
    pollfd pfd { out[0], POLLIN, 0 };
    for (int i = 0; i < 300 && line.find ('\n') == std::string::npos; ++i)
        if (::poll (&pfd, 1, 100) > 0)
        {
            char buf[64];
            const auto n = ::read (out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append (buf, (size_t) n);
        }
    ::close (out[0]);
    const int helper = std::atoi (line.c_str());
    if (helper <= 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
        FAIL() << "the child did not report a helper: " << line;
    }
    const auto family = descendantsOf (helper);
    EXPECT_FALSE (family.empty());

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);

    // The helper follows its parent and takes WebKit's processes along. The
    // bound here is generous; the helper's own limit is one second.
    EXPECT_TRUE (runUntil (
        [&]
        {
            return processGone (helper);
        },
        3000))
        << "helper " << helper << " still runs";
    EXPECT_TRUE (runUntil (
        [&]
        {
            return std::all_of (family.begin(), family.end(),
                                [] (int p)
                                {
                                    return processGone (p);
                                });
        },
        5000));
    for (int p : family)
        if (! processGone (p)) ::kill (p, SIGKILL);
    if (! processGone (helper)) ::kill (helper, SIGKILL);
}

TEST (WebViewHelperLookup, BesideTheBinaryThenInTheBundlesResources)
{
    // The application: the helper sits beside it.
    const auto app = bm::helperlookup::helperCandidates (juce::File ("/opt/brenmoor/bin/Velmora Zarnet Lite"));
    ASSERT_EQ (app.size(), 2);
    EXPECT_EQ (app[0], juce::File ("/opt/brenmoor/bin/zarnet-webview"));
    // A bundle: binaries in Contents/<arch>/, other files in Contents/Resources/.
    const auto vst3 =
        bm::helperlookup::helperCandidates (juce::File ("/p/Zarnet.vst3/Contents/x86_64-linux/Zarnet.so"));
    ASSERT_EQ (vst3.size(), 2);
    EXPECT_EQ (vst3[0], juce::File ("/p/Zarnet.vst3/Contents/x86_64-linux/zarnet-webview"));
    EXPECT_EQ (vst3[1], juce::File ("/p/Zarnet.vst3/Contents/Resources/zarnet-webview"));

    // The default can be pointed elsewhere (test programs) and back.
    bm::helperlookup::setDefaultHelper (helperExe);
    EXPECT_EQ (bm::helperlookup::findHelper(), helperExe);
    bm::helperlookup::setDefaultHelper ({});
    // This test program has no helper beside it.
    EXPECT_EQ (bm::helperlookup::findHelper(), juce::File());
    // The application in this build has one.
    EXPECT_TRUE (juce::File (BM_TEST_APP_DIR).getChildFile (bm::helperlookup::helperName()).existsAsFile());
}

namespace
{
/** Runs `command` with /bin/sh in `dir` with this PATH; what it printed. */
std::string runShell (const std::string& command, const juce::File& dir, const std::string& path)
{
    int out[2];
    if (::pipe2 (out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    const auto script = "cd \"$0\" && " + command;
    const auto where = dir.getFullPathName().toStdString();
    const auto pathVar = "PATH=" + path;
    const char* argv[] = { "/bin/sh", "-c", script.c_str(), where.c_str(), nullptr };
    const char* envp[] = { pathVar.c_str(), nullptr };
    pid_t child = 0;
    const int err =
        ::posix_spawn (&child, "/bin/sh", &actions, nullptr, const_cast<char**> (argv), const_cast<char**> (envp));
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);
    std::string text;
    if (err == 0)
    {
        char buf[256];
        for (ssize_t n; (n = ::read (out[0], buf, sizeof buf)) > 0;)
            text.append (buf, (size_t) n);
        ::waitpid (child, nullptr, 0);
    }
    ::close (out[0]);
    return text;
}
}

TEST (WebViewHelperLookup, AProgramStartedByItsNameOnThePathFindsTheHelperBesideIt)
{
    // A copy of this program with a helper beside it, in a folder on the
    // PATH, started by its bare name from another folder, as a shell starts
    // an installed application; then through a symbolic link in a third
    // folder, as an application linked into ~/.local/bin is started.
    const auto tmp = juce::File::createTempFile ("bm-helper-lookup");
    ASSERT_TRUE (tmp.createDirectory());
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup { tmp };
    const auto bin = tmp.getChildFile ("bin"), elsewhere = tmp.getChildFile ("elsewhere"),
               links = tmp.getChildFile ("links");
    for (const auto& d : { bin, elsewhere, links })
        ASSERT_TRUE (d.createDirectory());
    const auto self = juce::File (bm::helperlookup::binaryOfThisCode());
    EXPECT_EQ (self, juce::File::getSpecialLocation (juce::File::hostApplicationPath));
    const auto program = bin.getChildFile ("zarnet-lookup-probe");
    ASSERT_TRUE (self.copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));
    const auto helper = bin.getChildFile (bm::helperlookup::helperName());
    ASSERT_TRUE (helper.replaceWithText ("#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE (helper.setExecutePermission (true));
    ASSERT_TRUE (program.createSymbolicLink (links.getChildFile ("zarnet-lite"), true));

    const auto pathWith = [] (const juce::File& d)
    {
        return d.getFullPathName().toStdString() + ":/usr/bin:/bin";
    };
    const auto expected = program.getFullPathName() + "\n" + helper.getFullPathName() + "\n";
    EXPECT_EQ (runShell ("exec zarnet-lookup-probe --print-helper", elsewhere, pathWith (bin)), expected.toStdString());
    EXPECT_EQ (runShell ("exec zarnet-lite --print-helper", elsewhere, pathWith (links)), expected.toStdString());
    // By a relative path, and from its own folder.
    EXPECT_EQ (runShell ("exec ../bin/zarnet-lookup-probe --print-helper", elsewhere, "/usr/bin:/bin"),
               expected.toStdString());
    EXPECT_EQ (runShell ("exec ./zarnet-lookup-probe --print-helper", bin, "/usr/bin:/bin"), expected.toStdString());

    // Without a helper beside it there is none, wherever it is started from.
    ASSERT_TRUE (helper.deleteFile());
    EXPECT_EQ (runShell ("exec zarnet-lookup-probe --print-helper", bin, pathWith (bin)),
               (program.getFullPathName() + "\n\n").toStdString());
}

//==============================================================================
// What the editor reads from the helper and writes to it, without a helper.
// Found by fuzzing the framing and the page's events (tests/fuzz/corpus/wire
// and page_event, regress-*): text that is not UTF-8, numbers and nesting the
// framework's JSON reader mishandles, and an escape JavaScript reads wrongly.

TEST (WebViewText, MalformedUtf8FromTheHelperIsRepaired)
{
    EXPECT_EQ (bm::pagejson::readText ("/zarnet-lite.js?v=3"), "/zarnet-lite.js?v=3");
    const auto valid = std::string ("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8c\x8a");
    EXPECT_EQ (bm::pagejson::readText (valid), juce::String::fromUTF8 (valid.c_str()));

    // Each byte that starts no well-formed sequence becomes U+FFFD: stray
    // continuation bytes, a lead byte without its followers (once read past
    // the end of the string), overlong forms, surrogates.
    const juce::String r = juce::String::fromUTF8 ("\xef\xbf\xbd");
    EXPECT_EQ (bm::pagejson::readText ("/-oh\xedstb.js"), "/-oh" + r + "stb.js");
    EXPECT_EQ (bm::pagejson::readText ("a\xf4"), "a" + r);
    EXPECT_EQ (bm::pagejson::readText ("\x9f\x9f"), r + r);
    EXPECT_EQ (bm::pagejson::readText ("\xc0\x80"), r + r);
    EXPECT_EQ (bm::pagejson::readText ("\xed\xa0\x80"), r + r + r);

    // An event with such bytes inside a string still reads.
    const auto event = bm::pagejson::readJson ("{\"t\":\"ui\",\"v\":\"a\xffz\"}");
    EXPECT_EQ (event.getProperty ("v", {}).toString(), "a" + r + "z");
}

TEST (WebViewText, NumbersBeyondSixtyFourBitsReadAsDoubles)
{
    auto first = [] (const char* json)
    {
        return bm::pagejson::readJson (json)[0];
    };

    // JavaScript writes numbers from 1e19 to 1e21 with all their digits; the
    // framework's reader once added those up in a 64-bit integer and overflowed.
    EXPECT_TRUE (first ("[100000000000000000000]").isDouble());
    EXPECT_EQ ((double) first ("[100000000000000000000]"), 1e20);
    EXPECT_DOUBLE_EQ ((double) first ("[-33333333333333333333.5e-3]"), -33333333333333333333.5e-3);
    EXPECT_DOUBLE_EQ ((double) first ("[9223372036854775808]"), 9223372036854775808.0);
    EXPECT_DOUBLE_EQ ((double) first ("[-9223372036854775808]"), -9223372036854775808.0);
    EXPECT_DOUBLE_EQ ((double) first ("[000000000000000000000000012345678901234567890]"), 12345678901234567890.0);
    // ... and exponents in a 32-bit one.
    EXPECT_EQ ((double) first ("[1e99999999999]"), std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) first ("[-1e+00000000000099999999999]"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) first ("[1e-99999999999]"), 0.0);

    // Everything the reader handles keeps its type and value.
    EXPECT_TRUE (first ("[123]").isInt());
    EXPECT_EQ ((int) first ("[-123]"), -123);
    EXPECT_TRUE (first ("[9223372036854775807]").isInt64());
    EXPECT_EQ ((juce::int64) first ("[9223372036854775807]"), std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((double) first ("[1.5e3]"), 1500.0);
    EXPECT_EQ ((double) first ("[2.5E-1]"), 0.25);
    EXPECT_EQ (first ("[\"123456789012345678901234567890\"]").toString(), "123456789012345678901234567890");

    // Not numbers.
    EXPECT_TRUE (bm::pagejson::readJson ("[-x]").isVoid());
    EXPECT_TRUE (bm::pagejson::readJson ("[-]").isVoid());
}

TEST (WebViewText, NestingDeeperThanAnyEventIsRefused)
{
    auto nested = [] (int levels)
    {
        return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']');
    };
    EXPECT_TRUE (bm::pagejson::readJson (nested (64)).isArray());
    EXPECT_TRUE (bm::pagejson::readJson (nested (65)).isVoid());
    // The framework's reader descends once per level: this deep, it would run
    // out of stack.
    EXPECT_TRUE (bm::pagejson::readJson (nested (1000000)).isVoid());
    // Brackets inside strings do not count.
    EXPECT_TRUE (bm::pagejson::readJson ("[\"" + std::string (1000, '[') + "\"]").isArray());

    juce::String id;
    juce::var payload;
    EXPECT_FALSE (bm::pagejson::readPageEvent ("{\"id\":\"bm\",\"v\":" + nested (100) + "}", id, payload));
    EXPECT_TRUE (bm::pagejson::readPageEvent ("{\"id\":\"bm\",\"v\":{\"t\":\"ready\"}}", id, payload));
    EXPECT_EQ (id, "bm");
    EXPECT_EQ (payload.getProperty ("t", {}).toString(), "ready");
}

TEST (WebViewText, EventsToThePageAreStandardJson)
{
    // The framework writes U+0007 as "\a": not JSON, and JavaScript reads it as "a".
    const auto bell = bm::pagejson::toJson (juce::var (juce::String ("ring\a!")));
    EXPECT_EQ (bell, "\"ring\\u0007!\"");
    // A backslash that is followed by an "a" stays as it is.
    EXPECT_EQ (bm::pagejson::toJson (juce::var (juce::String ("C:\\a"))), "\"C:\\\\a\"");

    auto* o = new juce::DynamicObject();
    o->setProperty ("ui", juce::String ("tab\tquote\"bell\a"));
    o->setProperty ("n", 1.5);
    const juce::var object (o);
    const auto text = bm::pagejson::toJson (object);
    EXPECT_EQ (text.find ("\\a"), std::string::npos);
    EXPECT_EQ (juce::JSON::fromString (juce::String::fromUTF8 (text.c_str())).getProperty ("ui", {}).toString(),
               juce::String ("tab\tquote\"bell\a"));
}

TEST (WireFormat, MessagesReadBackAsWrittenAndShortBodiesAreRefused)
{
    namespace wire = bm::wire;
    auto bodyOf = [] (const std::string& frame, wire::Type expected)
    {
        wire::FrameBuffer b;
        b.append (frame.data(), frame.size());
        wire::Type type;
        std::string body;
        EXPECT_TRUE (b.next (type, body));
        EXPECT_EQ (type, expected);
        return body;
    };

    const auto reply = bodyOf (wire::frame (wire::ResourceReply { 42, true, "text/css", std::string ("a\0b", 3) }),
                               wire::Type::resourceReply);
    wire::ResourceReply r;
    ASSERT_TRUE (wire::read (reply, r));
    EXPECT_EQ (r.request, 42u);
    EXPECT_TRUE (r.found);
    EXPECT_EQ (r.mime, "text/css");
    EXPECT_EQ (r.bytes, std::string ("a\0b", 3));
    for (size_t n = 0; n < reply.size(); ++n)
        EXPECT_FALSE (wire::read (reply.substr (0, n), r)) << n;

    wire::Size size;
    ASSERT_TRUE (wire::read (bodyOf (wire::frame (wire::Size { 1125, 700 }), wire::Type::size), size));
    EXPECT_EQ (size.width, 1125u);
    EXPECT_EQ (size.height, 700u);

    wire::Quit quit;
    EXPECT_TRUE (wire::read (bodyOf (wire::frame (wire::Quit {}), wire::Type::quit), quit));

    // A string whose length runs past the body.
    std::string lying = wire::frame (wire::Navigate { "bmpage://app/" });
    lying[5] = '\x7f';
    wire::Navigate nav;
    EXPECT_FALSE (wire::read (bodyOf (lying, wire::Type::navigate), nav));

    // An event id quoted for the page's script cannot end its string early.
    EXPECT_EQ (wire::jsonString ("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

//==============================================================================
// The child of TheHelperEndsWhenItsParentIsKilled: shows the test page and
// prints its helper's process id once the page has loaded, then waits to be
// killed (at most a minute).
static int hostChild (const char* folder)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Shown s { juce::File (folder) };
    if (! s.loaded())
    {
        std::printf ("0 %s\n", s.view->getFailureReason().toRawUTF8());
        std::fflush (stdout);
        return 1;
    }
    std::printf ("%d\n", s.view->getHelperProcessId());
    std::fflush (stdout);
    runFor (60000);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc == 3 && std::string (argv[1]) == "--host-child") return hostChild (argv[2]);
    // For AProgramStartedByItsNameOnThePathFindsTheHelperBesideIt: this
    // program's file and the helper it would start, one a line.
    if (argc == 2 && std::string (argv[1]) == "--print-helper")
    {
        std::printf ("%s\n%s\n", bm::helperlookup::binaryOfThisCode().getFullPathName().toRawUTF8(),
                     bm::helperlookup::findHelper().getFullPathName().toRawUTF8());
        return 0;
    }

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testsupport::GuiEnvironment);
    return RUN_ALL_TESTS();
}
