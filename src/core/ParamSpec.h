#pragma once
// One parameter or engine setting, in plain values of its own unit.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace bm
{

struct ParamSpec
{
    enum Kind : int32_t
    {
        Range = 0,
        Choice = 1,
        Toggle = 2
    };
    enum Curve : int32_t
    {
        Auto = 0,
        Linear = 1,
        Log = 2,
        Time = 3,
        Decibel = 4
    };

    juce::String id;
    juce::String name;
    Kind kind = Range;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray choices;
    juce::String unit;
    Curve curve = Auto;

    /** The curve actually used to map a host position to a value (a Curve). */
    int mapping() const;

    static ParamSpec range (juce::String id, juce::String name, float min, float max, float def, juce::String unit,
                            Curve curve);
    /** A choice always spans at least two indices, so a one-entry list gets max 1. */
    static ParamSpec choice (juce::String id, juce::String name, juce::StringArray choices, float def);
    static ParamSpec toggle (juce::String id, juce::String name, float def);
};

}  // namespace bm
