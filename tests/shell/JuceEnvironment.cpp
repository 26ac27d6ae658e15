// The processor's parameter tree and timer expect the framework's message
// manager; the test thread becomes the message thread for the whole run.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct JuceEnvironment : ::testing::Environment
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    void SetUp() override
    {
        // Without a DISPLAY the framework tries ":0.0", which may be a private
        // X server another test started and is about to stop: these tests need
        // none, so they are pointed at a display no one runs.
        if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
            setenv ("DISPLAY", ":65000", 1);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
}
