// An editor at rest costs its web view next to nothing: with no audio
// rendered and no control moved, the page is not sent the same state again
// at every tick of the editor's timer, only a few times a second, and the
// timer itself slows to the face's rest rate; a value the host moves and a
// block the engine renders still reach the page, and news or anything the
// page does brings the full rate back. The real editor, page and helper, on
// a private X server.

#include "editor/RealEditorRig.h"

#include <gtest/gtest.h>

using testsupport::runUntil;

namespace
{

class EditorRest : public RealEditorRig
{
protected:
    int received() { return (int) eval ("window.__pushes"); }
};

}  // namespace

TEST_F (EditorRest, RepeatsNoStateAtEveryTickButSendsEveryChange)
{
    ASSERT_TRUE (ready()) << editor->getWebView()->getFailureReason();
    int built = 0;
    editor->onPush = [&] (const juce::var&, bool)
    {
        ++built;
    };
    eval ("window.__pushes = 0; window.__JUCE__.backend.addEventListener('bmState', function () { window.__pushes++; "
          "}); true");

    // The editor's timer ticks on; the page hears one push in a quarter of a
    // second at most (a busy machine may tick less often, never more).
    const int sent0 = received();
    const double start = juce::Time::getMillisecondCounterHiRes();
    built = 0;
    ASSERT_TRUE (runUntil (
        [&]
        {
            return built >= 60;
        },
        20000));
    const int atRest = received() - sent0;
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    EXPECT_GE (atRest, 1) << "the page heard nothing from a live editor";
    EXPECT_LE (atRest, (int) (seconds * 4.0) + 2)
        << atRest << " pushes reached the page in " << seconds << " s (" << built << " ticks) at rest";
    EXPECT_EQ (editor->getTimerInterval(), 100) << "the editor kept looking for news at the full rate at rest";

    // A value the host moves is on the page at once.
    auto* freq = processor->parameters.getParameter ("freq");
    freq->setValueNotifyingHost (freq->convertTo0to1 (2500.0f));
    EXPECT_TRUE (runUntil (
        [&]
        {
            return std::abs ((double) eval ("window.ZarnetLite.kit.v.freq") - 2500.0) < 0.5;
        },
        5000));

    // Rendered audio makes every push news again: the live values arrive.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    EXPECT_TRUE (runUntil (
        [&]
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            return (bool) eval ("window.ZarnetLite.view().fresh");
        },
        5000));
    const int live0 = received();
    built = 0;
    ASSERT_TRUE (runUntil (
        [&]
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            return built >= 20;
        },
        20000));
    EXPECT_GE (received() - live0, built - 2) << "pushes with live values were left out";
    EXPECT_EQ (editor->getTimerInterval(), 33) << "live values came at the rest rate";
}

TEST_F (EditorRest, AnEventFromThePageBringsTheFullRateBack)
{
    ASSERT_TRUE (ready()) << editor->getWebView()->getFailureReason();
    ASSERT_TRUE (runUntil (
        [&]
        {
            return editor->getTimerInterval() == 100;
        },
        20000));

    // A drag begins: the values it sets must travel back at the full rate
    // from its first step on, not a rest tick later.
    const auto grab = [] (bool on)
    {
        auto* event = new juce::DynamicObject();
        event->setProperty ("t", "grab");
        event->setProperty ("id", "freq");
        event->setProperty ("v", on);
        return juce::var (event);
    };
    editor->handlePageEvent (grab (true));
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_TRUE (editor->getGrabbed().contains ("freq"));
    editor->handlePageEvent (grab (false));
}
