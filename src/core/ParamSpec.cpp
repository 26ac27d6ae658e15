/*
 * Builds parameter descriptions of three kinds and settles which curve a value is mapped with. The
 * factories store the range and curve as given; Auto and unusable curves are resolved only when
 * mapping() is called, so the stored field keeps what was asked for.
 */
#include "core/ParamSpec.h"

#include <algorithm>

namespace bm
{

int ParamSpec::mapping() const
{
    int c = curve;
    if (c == Auto)
    {
        const auto u = unit.trim().toLowerCase();
        if (u == "hz" || u == "khz") c = Log;
        else if (u == "ms" || u == "s" || u == "sec") c = Time;
        else if (u == "db") c = Decibel;
        else c = Linear;
    }
    // Log needs a positive lower end: 20 to 20000 Hz stays Log, while 0 to 100 Hz falls back to
    // Linear.
    if (c == Log && ! (min > 0.0f && max > min)) c = Linear;
    if (kind != Range || ! (max > min)) c = Linear;
    return c;
}

ParamSpec ParamSpec::range (juce::String id, juce::String name, float min, float max, float def, juce::String unit,
                            Curve curve)
{
    ParamSpec p;
    p.id = std::move (id);
    p.name = std::move (name);
    p.kind = Range;
    p.min = min;
    p.max = max;
    p.def = def;
    p.unit = std::move (unit);
    p.curve = curve;
    return p;
}

ParamSpec ParamSpec::choice (juce::String id, juce::String name, juce::StringArray choices, float def)
{
    ParamSpec p;
    p.id = std::move (id);
    p.name = std::move (name);
    p.kind = Choice;
    p.min = 0.0f;
    // Highest index, not the count: three choices give 2, an empty list 1. Read here because the
    // list is moved away below.
    p.max = (float) (std::max (choices.size(), 2) - 1);
    p.def = def;
    p.choices = std::move (choices);
    return p;
}

ParamSpec ParamSpec::toggle (juce::String id, juce::String name, float def)
{
    ParamSpec p;
    p.id = std::move (id);
    p.name = std::move (name);
    p.kind = Toggle;
    p.min = 0.0f;
    p.max = 1.0f;
    p.def = def;
    return p;
}

}  // namespace bm
