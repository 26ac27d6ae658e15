#pragma once
// What the fuzz targets share: the framework started once for the whole run
// (the fuzzing thread is the message thread), and a check that stops the run
// with a message, so that libFuzzer keeps the input that broke it.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry points, defined by each target.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzsupport
{

/** Starts the framework on this thread, once; it stays up until the process
    ends (libFuzzer leaves through exit()). */
inline void startJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

[[noreturn]] inline void fail (const char* what, const char* file, int line)
{
    std::fprintf (stderr, "\nfuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush (stderr);
    std::abort();
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition)) ::fuzzsupport::fail (#condition, __FILE__, __LINE__);                                       \
    } while (false)
