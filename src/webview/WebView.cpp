// The editor's side of the web view: starts the helper process, talks to it
// over a socket pair, embeds its window, serves the page's files and carries
// events both ways. See WebView.h and WireFormat.h.

#include "webview/WebView.h"
#include "webview/HostKeys.h"
#include "webview/WindowShown.h"
#include "webview/WireFormat.h"
#include "core/Utf8.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef BM_WEBVIEW_HELPER_NAME
 #define BM_WEBVIEW_HELPER_NAME "zarnet-webview"
#endif

namespace bm
{

using wire::Type;

namespace
{
    // The framework's JSON reader adds up the digits of a number's whole part
    // in a 64-bit integer and those of an exponent in a 32-bit one without
    // looking for overflow, and it descends once per level of nesting.
    // JavaScript writes numbers from 1e19 up to 1e21 with all their digits,
    // so a page can send such a number. Before the reader sees JSON text,
    // every number whose whole part is beyond 64 bits is written in the same
    // value's exponent form (which the reader takes as a double), exponents
    // of more than four digits are capped (the reader makes any exponent
    // beyond 309 infinite or zero anyway), and text nested deeper than this is
    // refused.
    constexpr int maxJsonDepth = 64;

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    std::optional<std::string> tamedJson (const std::string& in)
    {
        std::string out;
        out.reserve (in.size());
        int depth = 0;
        const size_t n = in.size();
        size_t i = 0;
        while (i < n)
        {
            const char c = in[i];
            if (c == '"' || c == '\'')
            {
                // A string, copied as it is up to its closing quote.
                size_t j = i + 1;
                while (j < n && in[j] != c)
                    j += in[j] == '\\' ? 2 : 1;
                j = std::min (j + 1, n);
                out.append (in, i, j - i);
                i = j;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonDepth)
                    return std::nullopt;
                out += c;
                ++i;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
                out += c;
                ++i;
            }
            else if (c == '-')
            {
                // The reader takes whatever follows a minus (after spaces) as
                // the first digit.
                size_t j = i + 1;
                while (j < n && juce::CharacterFunctions::isWhitespace (in[j]))
                    ++j;
                if (j == n || ! isDigit (in[j]))
                    return std::nullopt;
                out.append (in, i, j - i);
                i = j;
            }
            else if (isDigit (c))
            {
                // A number: whole part, fraction, exponent.
                size_t j = i;
                while (j < n && isDigit (in[j]))
                    ++j;
                const auto whole = in.substr (i, j - i);
                std::string fraction;
                if (j < n && in[j] == '.')
                {
                    const size_t f = ++j;
                    while (j < n && isDigit (in[j]))
                        ++j;
                    fraction = in.substr (f, j - f);
                }
                bool negativeExponent = false;
                long long exponent = 0;
                size_t exponentDigits = 0;
                if (j < n && (in[j] == 'e' || in[j] == 'E'))
                {
                    ++j;
                    if (j < n && (in[j] == '+' || in[j] == '-'))
                        negativeExponent = in[j++] == '-';
                    for (; j < n && isDigit (in[j]); ++j)
                    {
                        if (exponent != 0 || in[j] != '0')
                            ++exponentDigits;
                        exponent = std::min (exponent * 10 + (in[j] - '0'), 1000000LL);
                    }
                }

                const auto first = whole.find_first_not_of ('0');
                const auto significant = first == std::string::npos ? std::string() : whole.substr (first);
                const bool wholeTooBig = significant.size() > 19
                                      || (significant.size() == 19 && significant > "9223372036854775807");
                if (! wholeTooBig && exponentDigits <= 4)
                {
                    out.append (in, i, j - i);
                }
                else
                {
                    // d.ddd...e<exponent + digits moved>, capped.
                    auto e = negativeExponent ? -exponent : exponent;
                    if (wholeTooBig)
                    {
                        e += (long long) significant.size() - 1;
                        out += significant[0];
                        out += '.';
                        out += significant.substr (1);
                    }
                    else
                    {
                        out += whole;
                        out += '.';
                    }
                    out += fraction.empty() ? std::string ("0") : fraction;
                    out += 'e';
                    out += std::to_string (juce::jlimit (-99999LL, 99999LL, e));
                }
                i = j;
            }
            else
            {
                out += c;
                ++i;
            }
        }
        return out;
    }
}

std::string WebView::toJson (const juce::var& value)
{
    // The framework writes U+0007 as "\a", which JSON does not have and
    // JavaScript reads as "a"; everything else it writes is standard.
    const auto text = juce::JSON::toString (value, true).toStdString();
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == '\\' && i + 1 < text.size())
        {
            ++i;
            out += text[i] == 'a' ? std::string ("u0007") : std::string (1, text[i]);
        }
    }
    return out;
}

juce::String WebView::readText (const std::string& text)
{
    const auto repaired = utf8::repaired (text);
    return juce::String::fromUTF8 (repaired.data(), (int) repaired.size());
}

juce::var WebView::readJson (const std::string& text)
{
    const auto tamed = tamedJson (utf8::repaired (text));
    if (! tamed.has_value())
        return {};
    return juce::JSON::fromString (juce::String::fromUTF8 (tamed->data(), (int) tamed->size()));
}

//==============================================================================
// The helper process and the thread that moves bytes to and from it. The
// message thread never blocks on the socket: it queues frames for the I/O
// thread, and the I/O thread queues what arrives and wakes the owner.
class WebView::Helper
{
public:
    explicit Helper (juce::AsyncUpdater& ownerToWake) : owner (ownerToWake) {}

    ~Helper() { stop(); }

    /** Starts the executable; false (with a reason) when it cannot. */
    bool start (const juce::File& exe, juce::String& reason)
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
        char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--fd"), const_cast<char*> ("3"),
                         const_cast<char*> ("--parent"), const_cast<char*> (parent.c_str()), nullptr };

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
        io = std::thread ([this] { run(); });
        return true;
    }

    /** Queues a frame. Frames beyond a generous backlog are dropped: a helper
        that has stopped reading must not make the editor grow without end. */
    void send (std::string frame)
    {
        {
            const std::lock_guard<std::mutex> lock (outLock);
            if (dead || out.size() - outPos > backlogLimit)
                return;
            out += frame;
        }
        poke();
    }

    /** Takes what has arrived. */
    void take (std::deque<std::pair<int, std::string>>& frames, bool& gone)
    {
        const std::lock_guard<std::mutex> lock (inLock);
        frames.swap (incoming);
        gone = dead;
    }

    /** Tells the helper to quit and makes sure it has ended: it gets a moment
        to close its storage, then it is killed. */
    void stop()
    {
        if (io.joinable())
        {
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

    int processId() const noexcept { return (int) pid; }

private:
    static constexpr size_t backlogLimit = 32u * 1024u * 1024u;

    void poke()
    {
        if (wake >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write (wake, &one, sizeof one);
        }
    }

    void markDead()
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
        owner.triggerAsyncUpdate();
    }

    void run()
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
            if (stopping && ! wantWrite)
                return;  // the quit frame is out
            if (stopping && flushedAfterStop)
                return;  // it will not drain; the socket's closing says enough

            pollfd fds[2] = { { sock, (short) (POLLIN | (wantWrite ? POLLOUT : 0)), 0 }, { wake, POLLIN, 0 } };
            const int r = ::poll (fds, 2, stopping ? 200 : -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
            {
                markDead();
                return;
            }
            if (stopping && r == 0)
                flushedAfterStop = true;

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
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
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
                    if (any)
                        owner.triggerAsyncUpdate();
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
                    if (n < 0 && errno == EINTR)
                        continue;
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

    juce::AsyncUpdater& owner;
    int sock = -1;
    int wake = -1;
    pid_t pid = 0;
    std::thread io;
    std::atomic<bool> stopping { false };

    std::mutex outLock;
    std::string out;
    size_t outPos = 0;

    std::mutex inLock;
    std::deque<std::pair<int, std::string>> incoming;
    bool dead = false;
};

//==============================================================================
WebView::Options WebView::Options::withResourceProvider (ResourceProvider p, std::optional<juce::String> allowedOrigin) const
{
    jassert (! allowedOrigin.has_value());  // the page is served from the root only
    juce::ignoreUnused (allowedOrigin);
    auto o = *this;
    o.provider = std::move (p);
    return o;
}

WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

WebView::Options WebView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto o = *this;
    o.keepPageLoadedWhenHidden = true;
    return o;
}

WebView::Options WebView::Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    o.listeners.emplace_back (eventId, std::move (listener));
    return o;
}

WebView::Options WebView::Options::withUserDataFolder (const juce::File& folder) const
{
    auto o = *this;
    o.userDataFolder = folder;
    return o;
}

WebView::Options WebView::Options::withBackgroundColour (juce::Colour colour) const
{
    auto o = *this;
    o.background = colour;
    return o;
}

WebView::Options WebView::Options::withHelper (const juce::File& executable) const
{
    auto o = *this;
    o.helper = executable;
    return o;
}

WebView::Options WebView::Options::withStartTimeout (int milliseconds) const
{
    auto o = *this;
    o.startTimeoutMs = milliseconds;
    return o;
}

//==============================================================================
juce::String WebView::getResourceProviderRoot() { return wire::root; }

juce::String WebView::helperName() { return BM_WEBVIEW_HELPER_NAME; }

juce::Array<juce::File> WebView::helperCandidates (const juce::File& binary)
{
    const auto dir = binary.getParentDirectory();
    return { dir.getChildFile (helperName()),
             // A bundle keeps its binaries in Contents/<arch>/ and its other
             // files in Contents/Resources/.
             dir.getParentDirectory().getChildFile ("Resources").getChildFile (helperName()) };
}

namespace
{
    juce::File& defaultHelper()
    {
        static juce::File file;
        return file;
    }
}

void WebView::setDefaultHelper (const juce::File& executable) { defaultHelper() = executable; }

juce::File WebView::binaryOfThisCode()
{
    // The loader's record of the object that holds this function. A shared
    // object carries the path it was loaded from; the program itself carries
    // no name there (the loader's other answer for it, argv[0], is whatever
    // the program was started as, often a bare name found on the PATH).
    Dl_info info {};
    link_map* object = nullptr;
    if (::dladdr1 (reinterpret_cast<void*> (&WebView::binaryOfThisCode), &info, reinterpret_cast<void**> (&object),
                   RTLD_DL_LINKMAP) != 0
        && object != nullptr && object->l_name != nullptr && object->l_name[0] != 0)
    {
        const auto name = juce::String::fromUTF8 (object->l_name);
        if (juce::File::isAbsolutePath (name))
            return juce::File (name);
        return juce::File::getCurrentWorkingDirectory().getChildFile (name);  // loaded by a relative path
    }

    char path[PATH_MAX];
    const auto n = ::readlink ("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return juce::File (juce::String::fromUTF8 (path, (int) n));
}

juce::File WebView::findHelper()
{
    if (defaultHelper() != juce::File())
        return defaultHelper();

    // Beside the binary as it was loaded, then beside the file it links to
    // (a plugin's shared object linked into a host's folder).
    juce::Array<juce::File> binaries;
    const auto binary = binaryOfThisCode();
    if (binary == juce::File())
        return {};
    binaries.add (binary);
    const auto resolved = juce::File (binary.getFullPathName()).getLinkedTarget();
    if (resolved != binary)
        binaries.add (resolved);

    for (const auto& b : binaries)
        for (const auto& candidate : helperCandidates (b))
            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
    return {};
}

//==============================================================================
WebView::WebView (const Options& o) : options (o)
{
    setOpaque (true);
    helper = std::make_unique<Helper> (static_cast<juce::AsyncUpdater&> (*this));

    const auto exe = options.helper != juce::File() ? options.helper : findHelper();
    juce::String reason;
    if (exe == juce::File())
    {
        fail ("the view's helper program is missing");
        return;
    }
    if (! helper->start (exe, reason))
    {
        fail (reason);
        return;
    }

    const auto folder = options.userDataFolder == juce::File() ? std::string()
                                                                : options.userDataFolder.getFullPathName().toStdString();
    helper->send (wire::frame (wire::Init { folder, options.background.getARGB(), options.nativeIntegration }));

    // A helper that starts but never shows its window (a broken WebKit, a
    // display that does not answer) must not leave an empty editor forever.
    juce::Timer::callAfterDelay (options.startTimeoutMs, [self = juce::WeakReference<WebView> (this)] {
        if (self != nullptr && self->status == Status::starting)
            self->fail ("the view's helper program did not answer");
    });
}

WebView::~WebView()
{
    stopTimer();
    cancelPendingUpdate();
    // Our window goes first, so the helper's plug is never left in it.
    retireEmbed();
    helper.reset();
}

void WebView::retireEmbed()
{
    if (embed == nullptr)
        return;
    // The framework's XEmbedComponent answers each change of the embedded
    // window's size by posting a call to itself (a bare pointer) to the
    // message queue; one still waiting when the component is deleted would
    // run on freed memory, as happened when an editor closed right after
    // opening on a busy machine. The helper's window is let go first, so no
    // new call is posted, and the component is deleted by a message of its
    // own, behind those already posted (or at once, with the message, when
    // there is no message loop left to run any of them).
    removeChildComponent (embed.get());
    embed->removeClient();
    std::shared_ptr<juce::XEmbedComponent> retired (embed.release());
    juce::MessageManager::callAsync ([retired] {});
}

int WebView::getHelperProcessId() const noexcept
{
    return helper != nullptr ? helper->processId() : 0;
}

void WebView::fail (const juce::String& reason)
{
    if (status == Status::failed)
        return;
    status = Status::failed;
    failure = reason;
    retireEmbed();
    helper.reset();

    auto pending = std::move (evaluations);
    evaluations.clear();
    for (auto& [id, callback] : pending)
        if (callback)
            callback ({ false, {}, "the view is not available" });
    repaint();
}

void WebView::goToURL (const juce::String& url)
{
    pendingUrl = url;
    if (helper != nullptr && status != Status::failed)
        helper->send (wire::frame (wire::Navigate { url.toStdString() }));
}

void WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // lastVisible also knows a window that was unmapped (minimised).
    if (helper == nullptr || status != Status::running || ! isShowing() || lastVisible == 0)
        return;
    helper->send (wire::frame (wire::Emit { eventId.toString().toStdString(), toJson (object) }));
}

void WebView::evaluateJavascript (const juce::String& script, std::function<void (const EvaluationResult&)> callback)
{
    if (helper == nullptr || status == Status::failed)
    {
        if (callback)
            callback ({ false, {}, "the view is not available" });
        return;
    }
    const auto id = nextEvaluation++;
    evaluations[id] = std::move (callback);
    helper->send (wire::frame (wire::Evaluate { id, script.toStdString() }));
}

void WebView::paint (juce::Graphics& g)
{
    g.fillAll (options.background);
    if (status == Status::failed)
    {
        g.setColour (options.background.contrasting (0.6f));
        g.setFont (juce::Font (15.0f));
        g.drawFittedText ("The editor's page cannot be shown here.\n(" + failure + ")",
                          getLocalBounds().reduced (20), juce::Justification::centred, 4);
    }
}

void WebView::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
    sendSize();
}

void WebView::visibilityChanged() { sendVisibility(); }

// Nothing tells a component that its window was minimised, or that a parent
// (a host's window) was hidden; both only show in isShowing(). A hidden view
// must draw nothing at all, so the helper is told within a quarter second.
void WebView::timerCallback() { sendVisibility(); }

void WebView::parentHierarchyChanged() { sendVisibility(); }

void WebView::sendVisibility()
{
    if (helper == nullptr || status == Status::failed)
        return;
    const int visible = isShowing() && xwindow::viewable (*this) ? 1 : 0;
    if (visible == lastVisible)
        return;
    lastVisible = visible;
    helper->send (wire::frame (wire::Visible { visible != 0 }));
}

void WebView::sendSize()
{
    if (helper == nullptr || status != Status::running)
        return;
    // The plug is sized in physical pixels.
    auto scale = 1.0;
    if (auto* peer = getPeer())
        scale = peer->getPlatformScaleFactor();
    const auto bounds = getLocalBounds();
    const auto physical = juce::Rectangle<int> (juce::roundToInt (bounds.getWidth() * scale),
                                                juce::roundToInt (bounds.getHeight() * scale));
    if (physical == lastSize || physical.isEmpty())
        return;
    lastSize = physical;
    helper->send (wire::frame (wire::Size { (uint32_t) physical.getWidth(), (uint32_t) physical.getHeight() }));
}

void WebView::passKeyToHost (const hostkeys::Key& key)
{
    auto* peer = getPeer();
    if (peer == nullptr || key.keycode < 8 || key.keycode > 255)
        return;  // X keycodes are 8 ... 255

    const auto top = hostkeys::topLevelOf ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (top == 0)
        return;

    // A key for the host also ends the page's hold on the keyboard (but a
    // modifier alone does not: Shift may be on its way to a knob's arrows).
    // Our part of the window lets go of the focus, so that clicking the page
    // again takes it back, and the host's window gets it.
    if (key.pressed && ! hostkeys::isModifier (key.keysym))
    {
        if (embed != nullptr && embed->hasKeyboardFocus (true))
            embed->giveAwayKeyboardFocus();
        // Our own application's window (the framework's) is already given the
        // focus by the framework when the view lets go.
        bool ours = false;
        for (int i = 0; i < juce::ComponentPeer::getNumPeers() && ! ours; ++i)
            ours = (unsigned long) (juce::pointer_sized_uint) juce::ComponentPeer::getPeer (i)->getNativeHandle() == top;
        if (! ours)
            hostkeys::giveFocus (top);
    }
    hostkeys::sendKey (top, key);
}

void WebView::handleAsyncUpdate()
{
    if (helper == nullptr)
        return;
    std::deque<std::pair<int, std::string>> frames;
    bool gone = false;
    helper->take (frames, gone);

    juce::WeakReference<WebView> self (this);
    for (auto& [type, body] : frames)
    {
        handleFrame (type, body);
        if (self == nullptr || status == Status::failed)
            return;  // a listener closed the editor, or the helper gave up
    }
    if (gone)
        fail ("the view's helper program has stopped");
}

bool WebView::readPageEvent (const std::string& json, juce::String& eventId, juce::var& payload)
{
    const auto message = readJson (json);
    if (! message.isObject())
        return false;
    eventId = message.getProperty ("id", {}).toString();
    payload = message.getProperty ("v", {});
    return true;
}

void WebView::handleFrame (int type, const std::string& body)
{
    switch ((Type) type)
    {
        case Type::plug:
        {
            wire::Plug m;
            if (! wire::read (body, m) || m.window == 0 || embed != nullptr)
                return;
            embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) m.window, true, false);
            addAndMakeVisible (*embed);
            embed->setBounds (getLocalBounds());
            status = Status::running;
            lastVisible = -1;
            sendVisibility();
            sendSize();
            startTimer (250);
            if (pendingUrl.isNotEmpty())
                helper->send (wire::frame (wire::Navigate { pendingUrl.toStdString() }));
            return;
        }
        case Type::resourceRequest:
        {
            wire::ResourceRequest m;
            if (! wire::read (body, m))
                return;
            std::optional<Resource> found;
            if (options.provider)
                found = options.provider (readText (m.path));
            wire::ResourceReply reply { m.request, found.has_value(), {}, {} };
            if (found.has_value())
            {
                reply.bytes.assign (reinterpret_cast<const char*> (found->data.data()), found->data.size());
                reply.mime = found->mimeType.toStdString();
            }
            helper->send (wire::frame (reply));
            return;
        }
        case Type::pageEvent:
        {
            wire::PageEvent m;
            if (! wire::read (body, m) || ! options.nativeIntegration)
                return;
            juce::String id;
            juce::var payload;
            if (! readPageEvent (m.json, id, payload))
                return;
            juce::WeakReference<WebView> self (this);
            for (const auto& [eventId, listener] : options.listeners)
            {
                if (eventId.toString() == id && listener)
                    listener (payload);
                if (self == nullptr)
                    return;
            }
            return;
        }
        case Type::evalResult:
        {
            wire::EvalResult m;
            if (! wire::read (body, m))
                return;
            auto it = evaluations.find (m.request);
            if (it == evaluations.end())
                return;
            auto callback = std::move (it->second);
            evaluations.erase (it);
            if (callback)
                callback (m.ok ? EvaluationResult { true, readJson (m.text), {} }
                               : EvaluationResult { false, {}, readText (m.text) });
            return;
        }
        case Type::loaded:
        {
            wire::Loaded m;
            if (wire::read (body, m) && onPageLoaded)
                onPageLoaded (readText (m.url));
            return;
        }
        case Type::pageKeys:
        {
            wire::PageKeys m;
            if (wire::read (body, m))
                pageKeys = m.uses == "all" ? PageKeys::all : m.uses == "arrows" ? PageKeys::arrows : PageKeys::none;
            return;
        }
        case Type::key:
        {
            wire::Key m;
            if (wire::read (body, m))
                passKeyToHost ({ m.keycode, m.keysym, m.state, m.pressed, m.time });
            return;
        }
        case Type::failed:
        {
            wire::Failed m;
            wire::read (body, m);  // the helper has given up, whatever its reason says
            const auto reason = readText (m.reason);
            fail (reason == "no display" ? juce::String ("no display for the view") : reason);
            return;
        }
        case Type::init:
        case Type::navigate:
        case Type::emit:
        case Type::resourceReply:
        case Type::visible:
        case Type::size:
        case Type::evaluate:
        case Type::quit:
        default:
            return;  // not ours to receive
    }
}

} // namespace bm
