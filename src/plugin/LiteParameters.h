#pragma once
// The Lite's host parameters and the engine settings it holds fixed, as plain
// data. Each host parameter is the engine's setting of its id (its range,
// default, unit and choices) under the name hosts show; the rest of the
// engine's settings keep their defaults, apart from the fixed ones below.
// Everything that lists the Lite's parameters reads this table: the plugin's
// description (Plugin.cpp), the factory presets, the page's parameter list
// written at build time (tools/params), and the tests.

#include "zarnet/ZarnetSettings.h"

#include <cstring>
#include <iterator>

namespace bm::lite
{

struct HostParameter
{
    const char* id;    // the engine setting it drives
    const char* name;  // what hosts show
};

// In the order hosts list them.
inline constexpr HostParameter HOST_PARAMETERS[] = {
    { "freq", "Frequency" }, { "res", "Resonance" }, { "depth", "Depth" },
    { "div", "Note" },       { "mix", "Mix" },       { "bypass", "Bypass" },
};

inline constexpr int HOST_PARAMETER_COUNT = (int) std::size (HOST_PARAMETERS);

// The host parameter that is also the host's bypass switch.
inline constexpr const char* BYPASS_ID = "bypass";

struct FixedSetting
{
    const char* id;
    float value;
};

// What the Lite holds fixed: a Clean 24 dB low-pass, a synced sine LFO, no key.
inline constexpr FixedSetting FIXED_SETTINGS[] = {
    { "circuit", (float) fxp::Circuit::clean },
    { "type", (float) fxp::Response::lowPass },
    { "slope", (float) fxp::Slope::db24 },
    { "shape", (float) fxp::Shape::sine },
    { "sync", 1.0f },
    { "key", 0.0f },
};

/** Where the host parameters hold this id; -1 for an id that is not one. */
inline int hostIndex (const char* id) noexcept
{
    for (int i = 0; i < HOST_PARAMETER_COUNT; ++i)
        if (std::strcmp (HOST_PARAMETERS[i].id, id) == 0) return i;
    return -1;
}

/** The engine's setting that a host parameter is. */
inline const fxp::Setting& settingOf (const HostParameter& p) noexcept
{
    return fxp::SETTINGS[fxp::settingIndex (p.id)];
}

}  // namespace bm::lite
