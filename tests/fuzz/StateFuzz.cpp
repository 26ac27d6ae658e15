// Fuzzes the saved-state reader, ShellProcessor::setStateInformation, with
// whatever bytes a host might hand back: damaged projects, other plugins'
// states, truncated files.
//
// After every input:
//   - a blob that fails the wrapper's checks (size, magic word, length)
//     changes nothing: the state saved before and after is the same;
//   - whatever was restored, every parameter is finite and inside its range,
//     the page's text is at most 8000 characters and the window scale is a
//     usable number;
//   - what the processor then saves, it restores exactly: saving, restoring
//     and saving again gives the same bytes (what every validator checks of a
//     saved state).

#include "FuzzSupport.h"

#include "shell/ShellProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

bm::ShellProcessor* processor = nullptr;
juce::MemoryBlock startState;

juce::MemoryBlock save()
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

/** The XML text of a saved state, for the report of a failed check. */
juce::String textOf (const juce::MemoryBlock& block)
{
    if (block.getSize() <= 9) return "(" + juce::String ((int) block.getSize()) + " bytes)";
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void expectSame (const juce::MemoryBlock& got, const juce::MemoryBlock& expected, const char* what)
{
    if (got == expected) return;
    std::fprintf (stderr, "\nexpected: %s\n     got: %s\n", textOf (expected).toRawUTF8(), textOf (got).toRawUTF8());
    fuzzsupport::fail (what, __FILE__, __LINE__);
}

bool passesWrapperChecks (const uint8_t* data, size_t size)
{
    if (size <= 8) return false;
    return juce::ByteOrder::littleEndianInt (data) == 0x21324356u
        && (int32_t) juce::ByteOrder::littleEndianInt (data + 4) > 0;
}

void checkWhatAnyRestoreLeaves()
{
    const auto& params = processor->config.params;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const float v = processor->liveValues[i].load();
        FUZZ_CHECK (std::isfinite (v));
        FUZZ_CHECK (v >= params[i].min && v <= params[i].max);
    }
    FUZZ_CHECK (processor->getUiText().length() <= bm::ShellProcessor::maxUiTextLength);
    const double scale = processor->winScale.load();
    FUZZ_CHECK (std::isfinite (scale) && scale >= 0.0 && scale <= 16.0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::startJuce();
    processor = new bm::ShellProcessor();  // lives for the whole run
    processor->prepareToPlay (48000.0, 512);

    // Every input starts from the same state, with values away from the
    // defaults so that a restore that loses one shows.
    auto set = [] (const char* id, float plain)
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("freq", 1234.0f);
    set ("res", 35.0f);
    set ("depth", 2.5f);
    set ("div", 3.0f);
    set ("mix", 80.0f);
    set ("bypass", 1.0f);
    processor->setUiText ("{\"view\":\"start\"}");
    processor->winScale = 1.25;
    startState = save();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->winScale = 1.25;
    processor->setStateInformation (startState.getData(), (int) startState.getSize());
    const auto before = save();
    const int restores = processor->restoreCount.load();

    processor->setStateInformation (data, (int) size);

    const auto after = save();
    const bool restored = processor->restoreCount.load() != restores;
    FUZZ_CHECK (processor->restoreCount.load() - restores <= 1);
    if (! passesWrapperChecks (data, size)) FUZZ_CHECK (! restored);
    if (! restored) expectSame (after, before, "a refused state changes nothing");
    checkWhatAnyRestoreLeaves();

    processor->setStateInformation (after.getData(), (int) after.getSize());
    FUZZ_CHECK (processor->restoreCount.load() - restores == (restored ? 2 : 1));
    expectSame (save(), after, "a saved state restores exactly");
    return 0;
}
