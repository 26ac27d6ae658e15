#pragma once
// What the engine's two source files share: its time constants, how a
// setting is read (limited to its range) and how the LFO's phase wraps.
// Internal to the engine.

#include "zarnet/ZarnetModulation.h"
#include "zarnet/ZarnetParams.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarnet::engine
{

constexpr double LN2 = 0.6931471805599453;
constexpr double SETTING_GLIDE_SECONDS = 0.020;
constexpr double SETTING_SNAP = 1e-6;
constexpr double OFFSET_FADE_SECONDS = 0.005;
constexpr double OFFSET_SNAP = 1e-7;
constexpr double SONG_LOCK_SECONDS = 0.015;
constexpr double PEAK_DECAY_PER_SECOND = 100.0;  // peak lets go in 10 ms
constexpr double FOLLOWER_SMOOTH_PER_SECOND = 1000.0;
constexpr double MEMORY_LIMIT = 1e6;
constexpr double TINY = 1e-20;

inline double settingIn (const float* s, int index, const std::vector<bm::ParamSpec>& specs)
{
    // Ranges are limited to the list, so a wild value from outside the host
    // (a file, a script) cannot turn the circuits unstable.
    const auto& p = specs[(size_t) index];
    const double v = s[index];
    if (! (v == v)) return p.def;
    return std::clamp (v, (double) p.min, (double) p.max);
}

inline const std::vector<bm::ParamSpec>& specList()
{
    static const auto specs = fxp::list();
    return specs;
}

inline bool finiteOrZero (double& v) noexcept
{
    if (! std::isfinite (v))
    {
        v = 0.0;
        return false;
    }
    return true;
}

inline void flushState (double& v) noexcept
{
    if (! std::isfinite (v) || std::abs (v) < TINY) v = 0.0;
}

// Reduces a phase that ran past 1 and carries the cycle along.
inline void wrapPhase (double& p, int& cycle) noexcept
{
    if (p >= 1.0)
    {
        p -= 1.0;
        cycle = (cycle + 1) & CYCLE_MASK;
    }
}

}  // namespace zarnet::engine
