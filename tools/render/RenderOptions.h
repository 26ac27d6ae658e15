#pragma once
// Command line of zarnet-render.

#include "TransportScript.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace render
{

struct TempoChange
{
    double seconds = 0.0;
    double bpm = 120.0;
};

struct Options
{
    juce::String input, output, sidechain;
    std::vector<std::pair<juce::String, juce::String>> sets;  // id, text
    bool full = false;
    bool demo = false;
    bool hasBpm = false;
    double bpm = 120.0;
    std::vector<TempoChange> tempoChanges;
    std::vector<bm::transport::Change> transportChanges;  // --at
    int numerator = 4, denominator = 4;                   // --metre
    bool play = false;
    int block = 512;
    bool align = false;
    bool report = false;
    bool info = false;
    int bits = 32;
    bool quiet = false;
};

/** Reads the arguments; on failure returns false with a one-line message. */
bool parseOptions (const juce::StringArray& args, Options& options, juce::String& error);

juce::String usage();

}  // namespace render
