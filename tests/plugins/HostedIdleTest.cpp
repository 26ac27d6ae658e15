// A loaded plugin that nobody plays or looks at stays asleep: the framework's
// message thread inside the bundle waits in the kernel for its next message
// or window event, not in a loop of one-millisecond sleeps. Besides wasting
// the host's CPU, such a loop takes locks a thousand times a second beside the
// host's audio thread, and checkers that watch the whole process while the
// plugin runs (lv2lint) count those against it. The same thread must still
// wake when it is told to stop: loading and unloading the plugin again and
// again returns every time.

#include "HostRig.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace hostrig;

namespace
{
std::string firstLineOf (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

std::set<std::string> threadsOfThisProcess()
{
    std::set<std::string> found;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.') found.insert (entry->d_name);
        closedir (dir);
    }
    return found;
}

/** What a thread is doing now, from /proc: the system call it is in and
    that call's arguments, or "running". */
struct Activity
{
    long call = -1;  // -1: running (not in a system call)
    std::vector<unsigned long long> args;

    static Activity of (const std::string& task)
    {
        Activity a;
        std::istringstream in (firstLineOf ("/proc/self/task/" + task + "/syscall"));
        std::string first;
        in >> first;
        if (first.empty() || first == "running") return a;
        a.call = std::stol (first);
        std::string arg;
        while (in >> arg)
            a.args.push_back (std::stoull (arg, nullptr, 16));
        return a;
    }

    bool isWaitForEvents() const { return call == SYS_poll && args.size() >= 3 && args[2] != 0; }
    bool isSleep() const { return call == SYS_nanosleep || call == SYS_clock_nanosleep; }
};

// Whose code a thread runs: the thread is asked (by a signal) for its own
// stack, and a thread the plugin started has the plugin's code at its base.
// (The host's threads may sleep as they like.)
std::atomic<bool> stackTaken { false };
void* stackFrames[64];
int stackDepth = 0;

void takeStack (int)
{
    stackDepth = backtrace (stackFrames, 64);
    stackTaken.store (true);
}

bool runsCodeIn (const std::string& task, const juce::File& bundle)
{
    struct sigaction ask
    {
    }, old {};
    ask.sa_handler = takeStack;
    sigemptyset (&ask.sa_mask);
    sigaction (SIGUSR2, &ask, &old);
    stackTaken = false;
    const bool sent = syscall (SYS_tgkill, getpid(), std::stoi (task), SIGUSR2) == 0;
    while (sent && ! stackTaken.load())
        std::this_thread::yield();
    sigaction (SIGUSR2, &old, nullptr);
    for (int i = 0; sent && i < stackDepth; ++i)
    {
        Dl_info info {};
        if (dladdr (stackFrames[i], &info) != 0 && info.dli_fname != nullptr
            && juce::File (info.dli_fname).isAChildOf (bundle))
            return true;
    }
    return false;
}

class HostedIdle : public ::testing::TestWithParam<const char*>
{
protected:
    Format format { GetParam() };
};

TEST_P (HostedIdle, ItsThreadsWaitForEventsInsteadOfPolling)
{
    // The plugin's threads: those that loading it adds and that run its code.
    // (Their names do not tell: the kernel refuses the framework's name for
    // its message thread, longer than 15 bytes, so it keeps the program's.)
    const auto before = threadsOfThisProcess();
    auto h = load (format, 48000.0, 512);
    ASSERT_NE (h.plugin, nullptr);
    h.plugin->prepareToPlay (48000.0, 512);
    std::vector<std::string> added;
    for (const auto& task : threadsOfThisProcess())
        if (before.count (task) == 0 && runsCodeIn (task, format.bundle())) added.push_back (task);
    ASSERT_FALSE (added.empty()) << format.name << ": the loaded plugin started no thread of its own";

    // Looked at until one of them is seen waiting for events twenty times (a
    // sleeping loop is caught on its first samples: it spends nearly all its
    // time in the sleep). Each look is a fresh read of the kernel's view; a
    // thread never seen waiting fails after many looks, which on any machine
    // take far longer than the thread's idle time between two events.
    constexpr int maxLooks = 200000;
    int looks = 0, waiting = 0;
    while (waiting < 20)
    {
        ASSERT_LT (looks, maxLooks) << format.name << ": no thread of the plugin was seen waiting for events";
        for (const auto& task : added)
        {
            const auto now = Activity::of (task);
            ASSERT_FALSE (now.isSleep()) << format.name << ": a thread of the plugin sleeps in a loop (system call "
                                         << now.call << ") after " << looks << " looks";
            if (now.isWaitForEvents()) ++waiting;
        }
        ++looks;
        std::this_thread::yield();
    }
    std::cout << format.name << ": " << added.size() << " threads of the plugin, seen waiting for events " << waiting
              << " times in " << looks << " looks\n";
    h.plugin->releaseResources();
}

TEST_P (HostedIdle, LoadsAndUnloadsAgainAndAgain)
{
    // Each unload stops the bundle's message thread and waits for it; a thread
    // that cannot be woken would hang here.
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto h = load (format, 44100.0, 256);
        ASSERT_NE (h.plugin, nullptr);
        h.plugin->prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        h.plugin->processBlock (buffer, midi);
        h.plugin->releaseResources();
        h.plugin.reset();
        h.format.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedIdle, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info)
                          {
                              return std::string (info.param);
                          });

}  // namespace
