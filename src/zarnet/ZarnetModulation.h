#pragma once
// The modulation's pure maths: note divisions, the LFO shapes and their random
// levels, choice rounding, and the cutoff scale that turns a place on a
// logarithmic frequency axis into the circuits' prewarped coefficient.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarnet
{

/** Quarter notes per LFO cycle, by the "div" choice. */
constexpr double DIV_BEATS[8] = { 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25 };

constexpr int CYCLE_MASK = 1048575;     // LFO cycle numbers wrap at 2^20
constexpr int LOOK_BACK = 41;           // samples the follower and LFO look back
constexpr double EDGE_SECONDS = 0.002;  // how long the LFO's jumps take

/** Nearest whole number (ties to even) clamped to lo..hi; NaN gives lo. */
int roundChoice (double v, int lo, int hi) noexcept;

/** The random level of LFO cycle c, -1 <= level < 1. */
double hashLevel (uint32_t c) noexcept;

/** LFO value of shape s (0 Sine .. 6 Drift) at phase p (0 <= p < 1) of cycle c,
    with jumps taking w of a cycle. */
double lfoValue (int s, double p, int c, double w) noexcept;

/** Fractional part, x - floor(x). */
double fracPart (double x) noexcept;

/** sin(2 pi p) for a phase 0 <= p < 1 in turns, to within a few ulp. */
double sineOfTurns (double p) noexcept;

/** Places on a log-frequency axis from 16 Hz to the top cutoff, each holding
    tan(pi f / fs), so the per-sample cutoff needs no exp() and no tan(). */
struct CutoffScale
{
    static constexpr int PLACES = 4096;
    static constexpr double LOW_HZ = 16.0;
    static constexpr double LN_LOW = 2.772588722239781;  // ln 16

    double lnLow = LN_LOW;
    double gScale = 1.0;  // places per unit of natural-log frequency
    std::vector<double> gt;

    static double topHz (double fs) noexcept;
    void build (double fs);
    /** Coefficient at a place, linearly interpolated; place is clamped, NaN is 0. */
    double coefficient (double& place) const noexcept
    {
        if (! (place > 0.0)) place = 0.0;  // NaN too
        if (place > PLACES) place = PLACES;
        const int i0 = (int) place;
        return gt[(size_t) i0] + (gt[(size_t) i0 + 1] - gt[(size_t) i0]) * (place - i0);
    }
    double hz (double place) const noexcept;
};

}  // namespace zarnet
