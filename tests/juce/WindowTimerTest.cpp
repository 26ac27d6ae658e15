// A window of the framework's that has nothing to repaint lets its process
// sleep: its repaint timer ticks a few times a second instead of at the
// display's rate, and a repaint or a vertical-blank listener speeds it up
// again (third_party/juce/patches/09-linux-repaint-timer-rests-when-idle.patch).

#include "support/GuiRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>

namespace
{

using testsupport::runUntil;

struct CountedPaints : juce::Component
{
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }
};

// How often the framework's timer thread has gone to sleep and been woken.
long timerThreadWakeups()
{
    long total = 0;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* e = ::readdir (tasks))
        {
            const std::string task = std::string ("/proc/self/task/") + e->d_name;
            std::string comm;
            std::getline (std::ifstream (task + "/comm"), comm);
            if (comm != "JUCE Timer") continue;
            std::ifstream status (task + "/status");
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0) total += std::stol (line.substr (24));
        }
        ::closedir (tasks);
    }
    return total;
}

}  // namespace

TEST (WindowTimer, AWindowAtRestLetsItsProcessSleepAndStillRepaints)
{
    BM_NEED_X_SERVER();
    CountedPaints content;
    content.setSize (240, 120);
    testsupport::TestWindow window (&content);
    ASSERT_TRUE (runUntil (
        [&]
        {
            return content.paints > 0;
        }));

    // At rest, over a second and a half of the message loop running: the
    // display's rate (60 Hz or more, 100 where the display gives none) wakes
    // the timer thread two to three times a tick; a resting window, a few times a second.
    const auto wakeupsPerSecond = [] (int ms)
    {
        const long before = timerThreadWakeups();
        const auto start = std::chrono::steady_clock::now();
        testsupport::runFor (ms);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return (double) (timerThreadWakeups() - before) / seconds;
    };
    testsupport::runFor (300);  // the first tick after the window's painting finds nothing to do
    EXPECT_LT (wakeupsPerSecond (1500), 40.0);

    // A repaint asked for at rest is painted.
    const int paintsBefore = content.paints;
    content.repaint();
    EXPECT_TRUE (runUntil (
        [&]
        {
            return content.paints > paintsBefore;
        }));

    // A listener attached at rest is called at the display's rate: two
    // hundred calls take two to three seconds there, and fifty at the rest rate.
    int blanks = 0;
    juce::VBlankAttachment attachment (&content,
                                       [&]
                                       {
                                           ++blanks;
                                       });
    EXPECT_TRUE (runUntil (
        [&]
        {
            return blanks >= 200;
        },
        20000))
        << blanks << " calls";
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testsupport::GuiEnvironment);
    return RUN_ALL_TESTS();
}
