#pragma once
// The web view's helper process and the thread that moves bytes to and from
// it. The message thread never blocks on the socket: it queues frames for the
// I/O thread, and the I/O thread queues what arrives and wakes the owner.

#include "webview/WireFormat.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>

namespace bm
{

class HelperProcess
{
public:
    explicit HelperProcess (juce::AsyncUpdater& ownerToWake) : owner (ownerToWake) {}

    ~HelperProcess() { stop(); }

    /** Starts the executable; false (with a reason) when it cannot. */
    bool start (const juce::File& exe, juce::String& reason);

    /** Queues a frame. Frames beyond a generous backlog are dropped: a helper
        that has stopped reading must not make the editor grow without end. */
    void send (std::string frame);

    /** Takes what has arrived. */
    void take (std::deque<std::pair<int, std::string>>& frames, bool& gone);

    /** Tells the helper to quit and makes sure it has ended: it gets a moment
        to close its storage, then it is killed. */
    void stop();

    int processId() const noexcept { return (int) pid; }

private:
    static constexpr size_t backlogLimit = 32u * 1024u * 1024u;

    void poke();
    void markDead();
    void run();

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

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

}  // namespace bm
