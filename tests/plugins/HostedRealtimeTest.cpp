// Real-time safety of the loaded bundles: after preparation and a warm-up
// block, processBlock makes no heap allocation, takes no lock another thread
// can hold, neither sleeps nor waits, and makes no blocking system call, at
// every rate and block size, with automation, tempo changes and state saved
// between blocks. The real-time watch (RealtimeWatch.h) counts those calls;
// first it is shown to see each kind of them, in the test's own code and in
// the bundle's.

#include "HostRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

using namespace hostrig;

namespace
{
#define SKIP_WITHOUT_WATCH()                                                                                           \
    if (! realtimeWatch)                                                                                               \
    GTEST_SKIP() << "the real-time watch is left out of sanitizer builds (their runtime owns malloc); "                \
                    "the realtime sanitizer covers processBlock there"

std::string thisProgram() { return juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString(); }

// Keeps the compiler from dropping an allocation whose result is unused.
std::atomic<void*> sink { nullptr };

//==============================================================================
TEST (RealtimeWatch, SeesEachKindOfCallThatCanWait)
{
    SKIP_WITHOUT_WATCH();

    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER, sharedMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;

    struct Probe
    {
        const char* name;
        long RealtimeReport::*count;
        std::function<void()> call;
        std::function<void()> afterwards;  // outside processBlock
    };
    const Probe probes[] = {
        { "operator new", &RealtimeReport::allocations,
          []
          {
              auto* v = new std::vector<float> (64);
              sink = v;
              delete v;
          } },
        { "malloc", &RealtimeReport::allocations,
          []
          {
              sink = std::malloc (32);
              std::free (sink);
          } },
        { "free",
          &RealtimeReport::frees,
          []
          {
              std::free (sink.load());
          },
          {} },
        { "usleep", &RealtimeReport::sleeps,
          []
          {
              usleep (1);
          } },
        { "sleep_for", &RealtimeReport::sleeps,
          []
          {
              std::this_thread::sleep_for (std::chrono::microseconds (1));
          } },
        { "write to a pipe", &RealtimeReport::systemCalls,
          [&]
          {
              ASSERT_EQ (write (fds[1], "x", 1), 1);
          } },
        { "read from a pipe", &RealtimeReport::systemCalls,
          [&]
          {
              char c;
              ASSERT_EQ (read (fds[0], &c, 1), 1);
          } },
        { "condition wait", &RealtimeReport::waits,
          [&]
          {
              pthread_mutex_lock (&held);
              timespec past {};
              pthread_cond_timedwait (&cond, &held, &past);
              pthread_mutex_unlock (&held);
          } },
        { "mutex another thread takes", &RealtimeReport::shared,
          [&]
          {
              pthread_mutex_lock (&sharedMutex);
              pthread_mutex_unlock (&sharedMutex);
          },
          [&]
          {
              std::thread other (
                  [&]
                  {
                      pthread_mutex_lock (&sharedMutex);
                      pthread_mutex_unlock (&sharedMutex);
                  });
              other.join();
          } },
    };

    const auto self = thisProgram();
    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.name);
        if (probe.count == &RealtimeReport::frees) sink = std::malloc (32);  // freed inside
        resetRealtimeWatch();
        {
            const InsideProcessBlock inside;
            probe.call();
        }
        if (probe.afterwards) probe.afterwards();
        const auto report = readRealtimeWatch();
        EXPECT_GE (report.*(probe.count), 1) << report.describe();
        EXPECT_FALSE (report.clean());
        ASSERT_FALSE (report.sites.empty()) << report.describe();
        for (const auto& site : report.sites)
            EXPECT_EQ (site.library, self) << report.describe();
    }

    // A mutex held elsewhere when processBlock asks for it.
    std::atomic<int> stage { 0 };
    std::thread holder (
        [&]
        {
            pthread_mutex_lock (&held);
            stage = 1;
            while (stage.load() != 2)
            {
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            pthread_mutex_unlock (&held);
        });
    while (stage.load() != 1)
    {
    }
    resetRealtimeWatch();
    {
        const InsideProcessBlock inside;
        stage = 2;
        pthread_mutex_lock (&held);
        pthread_mutex_unlock (&held);
    }
    holder.join();
    EXPECT_GE (readRealtimeWatch().contended, 1) << readRealtimeWatch().describe();

    close (fds[0]);
    close (fds[1]);
}

TEST (RealtimeWatch, CountsOnlyTheMarkedThreadWhileItIsInside)
{
    SKIP_WITHOUT_WATCH();

    // Another thread allocating and sleeping all along, and this thread
    // allocating outside: none of it is processBlock's.
    std::atomic<bool> stop { false };
    std::atomic<long> busy { 0 };
    std::thread other (
        [&]
        {
            while (! stop)
            {
                std::vector<int> v (100);
                sink = v.data();
                usleep (50);
                ++busy;
            }
        });
    while (busy.load() < 3)
    {
    }

    // Rounds of this thread inside and outside, until the other thread has
    // been round its loop twenty times meanwhile.
    pthread_mutex_t own = PTHREAD_MUTEX_INITIALIZER;
    resetRealtimeWatch();
    const long start = busy.load();
    long rounds = 0;
    while (busy.load() < start + 20)
    {
        {
            // A mutex only this code takes: counted, but it cannot block.
            const InsideProcessBlock inside;
            pthread_mutex_lock (&own);
            pthread_mutex_unlock (&own);
        }
        std::vector<float> outside (256);
        sink = outside.data();
        ++rounds;
    }
    stop = true;
    other.join();

    const auto report = readRealtimeWatch();
    EXPECT_TRUE (report.clean()) << report.describe();
    EXPECT_EQ (report.locks, rounds);
    EXPECT_EQ (report.elsewhere, 0);
}

//==============================================================================
class HostedRealtime : public ::testing::TestWithParam<const char*>
{
protected:
    Format format { GetParam() };
};

// Calls inside the bundle's own code are seen: saving the state (a test-only
// use of the watch, never made on an audio thread) allocates in the plugin.
TEST_P (HostedRealtime, SeesCallsMadeInsideTheBundle)
{
    SKIP_WITHOUT_WATCH();

    auto h = load (format, 48000.0, 256);
    ASSERT_NE (h.plugin, nullptr);
    h.plugin->prepareToPlay (48000.0, 256);
    juce::MemoryBlock state;
    state.ensureSize (1 << 16);
    resetRealtimeWatch();
    watchCodeIn (format.bundle());
    {
        const InsideProcessBlock inside;
        h.plugin->getStateInformation (state);
    }
    const auto report = readRealtimeWatch();
    EXPECT_GT (report.allocations, 0) << report.describe();
    for (const auto& site : report.sites)
        EXPECT_TRUE (juce::File (site.library).isAChildOf (format.bundle())) << site.describe();
    // The host's own allocations while it saves are told apart.
    EXPECT_GT (report.elsewhere, 0);
    h.plugin->releaseResources();
}

TEST_P (HostedRealtime, ProcessBlockNeitherAllocatesNorWaits)
{
    SKIP_WITHOUT_WATCH();

    const std::vector<double> rates { 44100.0, 96000.0, 192000.0 };
    const std::vector<int> sizes { 1, 17, 64, 256, 1024, 8192 };
    std::mt19937 rng (31);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    juce::Random noise (7);
    long watched = 0;
    long locks = 0;
    long framework = 0;
    forEachRateAndBlock (format, rates, sizes,
                         [&] (juce::AudioPluginInstance& p, double rate, int size)
                         {
                             Transport transport (120.0);
                             p.setPlayHead (&transport);
                             p.prepareToPlay (rate, size);
                             juce::AudioBuffer<float> b (2, size);
                             juce::MidiBuffer midi;
                             auto block = [&] (int n)
                             {
                                 juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, n);
                                 for (int c = 0; c < 2; ++c)
                                     for (int i = 0; i < n; ++i)
                                         view.setSample (c, i, noise.nextFloat() - 0.5f);
                                 {
                                     const InsideProcessBlock inside;
                                     p.processBlock (view, midi);
                                 }
                                 transport.advance (n, rate);
                             };
                             block (size);  // the warm-up block

                             resetRealtimeWatch();
                             watchCodeIn (format.bundle());
                             juce::MemoryBlock state;
                             const int count = std::max (12, 16384 / size);
                             for (int k = 0; k < count; ++k)
                             {
                                 // Automation between blocks, now and then a new tempo, and
                                 // the state saved as a host does while playing.
                                 for (auto* q : p.getParameters())
                                     if (q != p.getBypassParameter() && u (rng) < 0.3f)
                                         q->setValueNotifyingHost (u (rng));
                                 if (k % 50 == 49) transport.setTempo (60.0 + 120.0 * u (rng));
                                 if (k % 100 == 0) p.getStateInformation (state);
                                 const int n = k % 7 == 3 ? size / 2 + 1 : k % 7 == 5 ? 0 : size;
                                 block (n);
                                 ++watched;
                             }
                             const auto report = readRealtimeWatch();
                             framework += expectRealtimeSafe (report, count, format.name.toStdString());
                             locks += report.locks;
                             p.setPlayHead (nullptr);
                             p.releaseResources();
                         });
    std::cout << format.name << ": " << watched << " blocks watched at " << rates.size() << " rates and "
              << sizes.size() << " block sizes; " << locks << " locks of mutexes no other code takes; " << framework
              << " allocations and frees by the framework's wrapper\n";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedRealtime, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info)
                          {
                              return std::string (info.param);
                          });

}  // namespace
