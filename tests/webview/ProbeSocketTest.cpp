// The web view helper's diagnostics socket (ZARNET_WEBVIEW_PROBE), with the
// real helper on a private X server: scripts sent to it run in the page and
// their results (or errors) come back as one line of JSON; the socket is its
// owner's alone, goes away with the helper, and does not exist at all
// without the variable.

#include "webview/WebView.h"
#include "support/GuiRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using bm::WebView;
using testsupport::runFor;
using testsupport::runUntil;

namespace
{

const juce::File probeHelper { BM_TEST_HELPER };

// Serves a single page at "/" and nothing else. Its paragraph holds 41, which a script below reads
// and adds 1 to.
WebView::Options pageOptions()
{
    return WebView::Options()
        .withHelper (probeHelper)
        .withNativeIntegrationEnabled()
        .withResourceProvider (
            [] (const juce::String& path) -> std::optional<WebView::Resource>
            {
                if (path != "/") return std::nullopt;
                const std::string html = "<!doctype html><body><p id=\"p\">41</p></body>";
                WebView::Resource r;
                r.data.resize (html.size());
                std::memcpy (r.data.data(), html.data(), html.size());
                r.mimeType = "text/html";
                return r;
            });
}

/** Sends one line and reads the answer line, running the message loop
    meanwhile (the page's view lives on it). */
std::string ask (const std::string& path, const std::string& script)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zero-initialised struct supplies the
    // terminator.
    std::strncpy (a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect (fd, (const sockaddr*) &a, sizeof a) != 0)
    {
        ::close (fd);
        return "no connection";
    }
    const std::string line = script + "\n";
    // MSG_NOSIGNAL makes a closed peer an error return; a SIGPIPE would end the whole test
    // program.
    [[maybe_unused]] auto n = ::send (fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    runUntil (
        [&]
        {
            char buf[4096];
            // Must not block, because the message loop has to keep running for the page to answer.
            // A result of -1 with nothing received yet simply means another round, while 0 means
            // the helper closed the connection.
            const auto got = ::recv (fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) answer.append (buf, (size_t) got);
            return got == 0 || (! answer.empty() && answer.back() == '\n');
        },
        10000);
    ::close (fd);
    return answer;
}

class ProbeSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BM_NEED_X_SERVER();
        folder = juce::File::createTempFile ("bm-probe-test");
        folder.createDirectory();
    }
    // The environment belongs to the whole process, so the variable is cleared here to keep it
    // from reaching helpers started by later tests.
    void TearDown() override
    {
        ::unsetenv ("ZARNET_WEBVIEW_PROBE");
        folder.deleteRecursively();
    }

    // The name contains the helper's process id, for example zarnet-webview-1234.sock, so the path
    // can be built only once the helper is running.
    std::string socketOf (int pid) const
    {
        return folder.getChildFile ("zarnet-webview-" + juce::String (pid) + ".sock").getFullPathName().toStdString();
    }

    juce::File folder;
};

}  // namespace

TEST_F (ProbeSocket, RunsScriptsInThePageAndAnswersInJson)
{
    ::setenv ("ZARNET_WEBVIEW_PROBE", folder.getFullPathName().toRawUTF8(), 1);
    // A process receives its environment at launch, so the variable is set before the view that
    // starts the helper is made.
    auto view = std::make_unique<WebView> (pageOptions());
    view->setSize (300, 200);
    auto window = std::make_unique<testsupport::TestWindow> (view.get());
    bool pageLoaded = false;
    // Installed before navigation starts, so the load cannot finish unnoticed.
    view->onPageLoaded = [&] (const juce::String&)
    {
        pageLoaded = true;
    };
    view->goToURL (WebView::getResourceProviderRoot());
    ASSERT_TRUE (runUntil (
        [&]
        {
            return pageLoaded;
        },
        30000))
        << view->getFailureReason();

    const int pid = view->getHelperProcessId();
    const auto path = socketOf (pid);
    struct stat st
    {
    };
    // An assertion, not an expectation: the mode checked next is meaningful only if stat filled in
    // the struct.
    ASSERT_EQ (::stat (path.c_str(), &st), 0) << "no socket at " << path;
    // The mask keeps the group and other bits: mode 0600 gives 0, while 0644 would give 044 and
    // fail.
    EXPECT_EQ (st.st_mode & 077, 0u) << "the socket is not its owner's alone";

    // [script, answer]
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "Number(document.getElementById('p').textContent) + 1", R"({"ok":true,"value":42})" },
        { "({ a: [1, 'two'] })", R"({"ok":true,"value":{"a":[1,"two"]}})" },
        { "undefined", R"({"ok":true,"value":null})" },
    };
    // Each script uses a new connection, so the socket must accept several clients in turn. The
    // newline is added because ask returns the answer with its terminator. JSON has no undefined,
    // so that case expects null.
    for (const auto& [script, want] : cases)
        EXPECT_EQ (ask (path, script), want + "\n") << script;

    const auto failed = ask (path, "throw new Error('broken on purpose')");
    // rfind from position 0 tests for a prefix. The rest of the error text is not fixed here; it
    // only has to contain the thrown message.
    EXPECT_EQ (failed.rfind (R"({"ok":false,"error":)", 0), 0u) << failed;
    EXPECT_NE (failed.find ("broken on purpose"), std::string::npos) << failed;

    // The helper removes its socket when it ends.
    window = nullptr;
    // The window was given the view as a raw pointer, so it is destroyed first.
    view = nullptr;
    // The removal happens in another process, so it is polled for. The path was built earlier
    // because the process id is no longer available from the view.
    EXPECT_TRUE (runUntil (
        [&]
        {
            return ::access (path.c_str(), F_OK) != 0;
        },
        5000))
        << path << " is left behind";
}

// The counterpart of the test above: the same page loads normally, which shows that a missing
// socket is not just a helper that failed to start.
TEST_F (ProbeSocket, NothingListensWithoutTheVariable)
{
    ::unsetenv ("ZARNET_WEBVIEW_PROBE");
    auto view = std::make_unique<WebView> (pageOptions());
    view->setSize (300, 200);
    auto window = std::make_unique<testsupport::TestWindow> (view.get());
    bool pageLoaded = false;
    view->onPageLoaded = [&] (const juce::String&)
    {
        pageLoaded = true;
    };
    view->goToURL (WebView::getResourceProviderRoot());
    ASSERT_TRUE (runUntil (
        [&]
        {
            return pageLoaded;
        },
        30000))
        << view->getFailureReason();
    // Allows extra time after loading, so a socket created late would still be noticed.
    runFor (300);
    juce::Array<juce::File> found;
    folder.findChildFiles (found, juce::File::findFiles, false);
    EXPECT_TRUE (found.isEmpty());
    // Tries the path the helper would have used in this folder; ask returns this text when connect
    // fails, before any script is sent.
    EXPECT_EQ (ask (socketOf (view->getHelperProcessId()), "1"), "no connection");
}
