// The processor's parameter tree and timer expect the framework's message
// manager; the test thread becomes the message thread for the whole run.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    struct JuceEnvironment : ::testing::Environment
    {
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
        void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { juce.reset(); }
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
}
