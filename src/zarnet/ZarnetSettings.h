#pragma once
// The filter engine's 21 settings as plain data: ids, names, ranges,
// defaults, units, curves and choice lists, in the order the engine reads
// them. fxp::list() makes the framework's records from it; the build's
// parameter-list writer (tools/params) and the test hosts, which have no
// framework of ours, read the very same table.

#include "zarnet/ZarnetChoices.h"

#include <cstring>
#include <iterator>

namespace fxp
{

struct Setting
{
    // The same values as bm::ParamSpec's Kind and Curve.
    enum Kind : int
    {
        Range = 0,
        Choice = 1,
        Toggle = 2
    };
    enum Curve : int
    {
        Auto = 0,
        Linear = 1,
        Log = 2,
        Time = 3,
        Decibel = 4
    };

    const char* id;
    const char* name;
    Kind kind;
    float min;
    float max;
    float def;
    const char* unit;
    Curve curve;
    const char* const* choices;  // Choice only: choiceCount names, in index order
    int choiceCount;
};

constexpr Setting range (const char* id, const char* name, float min, float max, float def, const char* unit,
                         Setting::Curve curve)
{
    return { id, name, Setting::Range, min, max, def, unit, curve, nullptr, 0 };
}

/** A choice always spans at least two indices, so a one-entry list gets max 1. */
template <size_t N>
constexpr Setting choice (const char* id, const char* name, const char* const (&names)[N], float def)
{
    return { id, name, Setting::Choice, 0.0f, (float) ((N < 2 ? 2 : N) - 1), def, "", Setting::Auto, names, (int) N };
}

constexpr Setting toggle (const char* id, const char* name, float def)
{
    return { id, name, Setting::Toggle, 0.0f, 1.0f, def, "", Setting::Auto, nullptr, 0 };
}

inline constexpr Setting SETTINGS[] = {
    range ("freq", "FREQUENCY", 20.0f, 20000.0f, 900.0f, "Hz", Setting::Log),
    range ("res", "RESONANCE", 0.0f, 100.0f, 35.0f, "%", Setting::Linear),
    range ("drive", "DRIVE", 0.0f, 100.0f, 0.0f, "%", Setting::Linear),
    range ("depth", "LFO DEPTH", 0.0f, 5.0f, 2.0f, "oct", Setting::Linear),
    range ("rate", "LFO RATE", 0.01f, 30.0f, 0.25f, "Hz", Setting::Log),
    range ("amount", "ENV AMOUNT", -6.0f, 6.0f, 0.0f, "oct", Setting::Linear),
    range ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", Setting::Linear),
    range ("out", "OUTPUT", -24.0f, 24.0f, -3.0f, "dB", Setting::Decibel),
    range ("tempo", "TEMPO", 40.0f, 240.0f, 120.0f, "BPM", Setting::Linear),
    range ("phase", "LFO PHASE", 0.0f, 180.0f, 30.0f, "deg", Setting::Linear),
    range ("sens", "ENV SENS", -24.0f, 24.0f, 0.0f, "dB", Setting::Decibel),
    range ("attack", "ENV ATTACK", 0.1f, 200.0f, 5.0f, "ms", Setting::Time),
    range ("release", "ENV RELEASE", 10.0f, 2000.0f, 150.0f, "ms", Setting::Time),
    choice ("circuit", "Circuit", CIRCUIT_NAMES, (float) Circuit::clean),
    choice ("type", "Type", RESPONSE_NAMES, (float) Response::lowPass),
    choice ("slope", "Slope", SLOPE_NAMES, (float) Slope::db24),
    choice ("shape", "LFO", SHAPE_NAMES, (float) Shape::sine),
    choice ("div", "Per", DIVISION_NAMES, (float) Division::quarter),
    toggle ("sync", "Sync", 0.0f),
    toggle ("key", "Ext key", 0.0f),
    toggle ("bypass", "Bypass", 0.0f),
};

inline constexpr int SETTING_COUNT = (int) std::size (SETTINGS);

/** Where the list holds the setting of this id; -1 for an id it does not have. */
inline int settingIndex (const char* id) noexcept
{
    for (int i = 0; i < SETTING_COUNT; ++i)
        if (std::strcmp (SETTINGS[i].id, id) == 0) return i;
    return -1;
}

}  // namespace fxp
