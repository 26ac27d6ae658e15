#pragma once
// Shared pieces of the tests that show real windows: a private X server, the
// framework's GUI set up on it, a way to run the message loop until something
// happens, and a top-level window to put components in.

#include "support/XvfbServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace testsupport
{

/** Runs the message loop until `done` is true or `ms` have passed; true when
    `done` became true. */
inline bool runUntil (const std::function<bool()>& done, int ms = 15000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** Runs the message loop for a while. */
inline void runFor (int ms)
{
    runUntil (
        []
        {
            return false;
        },
        ms);
}

/** The GUI environment: an X server of our own, then the framework on it. If
    no X server can be started, `available()` is false and `why()` says why. */
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ok = sharedXServer (reason);
        if (ok)
        {
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            // As the framework's own applications and every host do: an X
            // error about a window that has just gone (a helper that died)
            // is not fatal.
            ignoreXErrors();
        }
    }
    void TearDown() override { juce.reset(); }

    static bool available() { return ok; }
    static const std::string& why() { return reason; }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    static inline bool ok = false;
    static inline std::string reason;
};

#define BM_NEED_X_SERVER()                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! testsupport::GuiEnvironment::available())                                                                \
            GTEST_SKIP() << "no X server could be started: " << testsupport::GuiEnvironment::why();                    \
    } while (false)

/** A plain top-level window that shows one component at its own size. */
class TestWindow : public juce::DocumentWindow
{
public:
    explicit TestWindow (juce::Component* content, bool owned = false)
        : juce::DocumentWindow ("test", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        if (owned) setContentOwned (content, true);
        else setContentNonOwned (content, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
    void closeButtonPressed() override {}
};

}  // namespace testsupport
