// The rules by which an LV2 host's control port owns a value while the
// editor proposes changes, against a host model that applies the UI's writes
// in order some periods late, as hosts do.

#include "shell/Lv2PortOwner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace
{

using bm::lv2::PortOwner;

constexpr double rate = 48000.0;

// One port, a host that applies each write `lag` periods after the UI made it,
// and a record of what the plugin ran after every period.
struct Host
{
    explicit Host (int lagIn, uint32_t periodIn = 256, float initial = 900.0f)
        : owner ({ { initial, 0.02f } }, rate), port (initial), running (initial), lag (lagIn), period (periodIn)
    {
    }

    void uiTick()
    {
        owner.tellHost (
            [this] (size_t, bool on)
            {
                touches.push_back (on);
            },
            [this] (size_t, float v)
            {
                queue.emplace_back (periods + lag, v);
            });
    }

    void runPeriod()
    {
        while (! queue.empty() && queue.front().first <= periods)
        {
            port = queue.front().second;
            queue.pop_front();
        }
        const auto v = owner.take (0, port, period);
        if (! std::isnan (v)) running = v;
        ran.push_back (running);
        ++periods;
    }

    void editorSets (float v)
    {
        running = v;  // the editor sets the parameter itself, at once
        owner.propose (0, v);
    }

    PortOwner owner;
    float port, running;
    int lag;
    uint32_t period;
    int periods = 0;
    std::deque<std::pair<int, float>> queue;
    std::vector<float> ran;
    std::vector<bool> touches;
};

}  // namespace

// A drag whose writes the host applies late: the plugin never runs an older
// value once it has run a newer one, and ends where the editor left it, as
// does the host's port; every touch on has its touch off.
TEST (Lv2PortOwner, ADragSurvivesEveryHostLag)
{
    for (const int lag : { 0, 1, 2, 3 })
        for (const int periodsPerTick : { 1, 2, 5 })
        {
            SCOPED_TRACE ("lag " + std::to_string (lag) + ", periods per UI tick " + std::to_string (periodsPerTick));
            Host h (lag);
            h.owner.gesture (0, true);
            std::vector<float> sent;
            for (int step = 1; step <= 12; ++step)
            {
                const float v = 900.0f + 37.5f * (float) step;
                h.editorSets (v);
                sent.push_back (v);
                if (step % 3 != 0)  // the editor moves faster than the UI tells the host
                    continue;
                h.uiTick();
                for (int p = 0; p < periodsPerTick; ++p)
                {
                    h.runPeriod();
                    EXPECT_FLOAT_EQ (h.running, v) << "the knob went back while the host caught up";
                }
            }
            h.owner.gesture (0, false);
            h.uiTick();
            for (int p = 0; p < 6; ++p)
                h.runPeriod();
            EXPECT_FLOAT_EQ (h.port, sent.back());
            EXPECT_FLOAT_EQ (h.running, sent.back());
            ASSERT_FALSE (h.touches.empty());
            EXPECT_TRUE (h.touches.front());
            EXPECT_FALSE (h.touches.back());
            EXPECT_EQ (std::count (h.touches.begin(), h.touches.end(), true), 1) << "one touch for the whole drag";
            EXPECT_EQ (std::count (h.touches.begin(), h.touches.end(), false), 1);
        }
}

// A switch set back to the value the host held before reaches the host (the
// editor's Bypass on, then off); a click outside a drag is bracketed by touch.
TEST (Lv2PortOwner, AValueSetBackReachesTheHost)
{
    for (const int lag : { 0, 1, 3 })
    {
        SCOPED_TRACE ("lag " + std::to_string (lag));
        Host h (lag, 256, 0.0f);
        h.editorSets (1.0f);
        h.uiTick();
        for (int p = 0; p < 5; ++p)
            h.runPeriod();
        EXPECT_EQ (h.port, 1.0f);
        h.editorSets (0.0f);
        h.uiTick();
        for (int p = 0; p < 5; ++p)
            h.runPeriod();
        EXPECT_EQ (h.port, 0.0f);
        EXPECT_EQ (h.running, 0.0f);
        EXPECT_EQ (h.touches, (std::vector<bool> { true, false, true, false }));
    }
}

// The host's own move while the editor's write is under way wins (automation,
// its own control), and so does its silence once it has dropped a write.
TEST (Lv2PortOwner, TheHostDecidesWhenItAnswersOtherwise)
{
    {
        Host h (3);
        h.editorSets (1500.0f);
        h.uiTick();
        h.queue.clear();  // the host ignores the write (its automation plays)
        h.port = 4000.0f;
        h.runPeriod();
        EXPECT_EQ (h.running, 4000.0f) << "a value the editor never wrote is the host's";
    }
    {
        Host h (2);
        h.editorSets (1500.0f);
        h.uiTick();
        h.port = 899.9998f;  // a host of 0..1 positions writes its old value back
        h.runPeriod();
        EXPECT_EQ (h.running, 1500.0f) << "a move within the tolerance is none";
    }
    {
        Host h (1);
        h.editorSets (1500.0f);
        h.uiTick();
        h.queue.clear();  // dropped, and the port stays where it was
        h.runPeriod();
        EXPECT_EQ (h.running, 1500.0f) << "the host may still answer";
        const int aSecond = (int) rate / (int) h.period + 2;
        for (int p = 0; p < aSecond; ++p)
            h.runPeriod();
        EXPECT_EQ (h.running, 900.0f) << "a write the host never shows is dropped after a second";
    }
}

// A restore moves nothing: the ports decide at the next block, in either order
// of "ports set" and "state restored".
TEST (Lv2PortOwner, TheHostsPortsWinOverARestoredState)
{
    for (const bool portsFirst : { true, false })
    {
        Host h (0);
        h.runPeriod();
        h.editorSets (1234.0f);  // in flight when the preset comes
        if (portsFirst) h.port = 2000.0f;
        EXPECT_EQ (h.owner.restored (0), 900.0f) << "until the next block: what the port held at the last";
        if (! portsFirst) h.port = 2000.0f;
        h.runPeriod();
        EXPECT_EQ (h.running, 2000.0f);
    }
    // The editor's change after a restore is newer than it.
    {
        Host h (1);
        h.runPeriod();
        h.owner.restored (0);
        h.editorSets (3000.0f);
        h.uiTick();
        for (int p = 0; p < 3; ++p)
        {
            h.runPeriod();
            EXPECT_EQ (h.running, 3000.0f);
        }
        EXPECT_EQ (h.port, 3000.0f);
    }
    // A port the host left where it was is applied again all the same.
    Host h (0);
    h.runPeriod();
    h.running = 5000.0f;  // what the state said
    h.owner.restored (0);
    h.runPeriod();
    EXPECT_EQ (h.running, 900.0f);
}

TEST (Lv2PortOwner, WritesTheShortestDecimalWithinTheTolerance)
{
    struct Case
    {
        float value, tolerance, written;
    };
    for (const auto& c : { Case { 899.999817f, 0.01f, 900.0f }, Case { 440.000031f, 0.01f, 440.0f },
                           Case { 1234.5678f, 0.01f, 1234.57f }, Case { 35.123456f, 5.0e-5f, 35.1235f },
                           Case { 1.0f, 5.0e-7f, 1.0f }, Case { 0.0f, 5.0e-7f, 0.0f } })
        EXPECT_FLOAT_EQ (PortOwner::shortestWithin (c.value, c.tolerance), c.written) << c.value;
}
