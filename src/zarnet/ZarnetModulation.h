#pragma once
// The modulation's pure maths: note divisions, the LFO shapes and their random
// levels, choice rounding, and the cutoff scale that turns a place on a
// logarithmic frequency axis into the circuits' prewarped coefficient.

#include "zarnet/ZarnetChoices.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarnet
{

/** Quarter notes per LFO cycle, by the "div" choice. */
constexpr double DIV_BEATS[fxp::countOf<fxp::Division>()] = { 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25 };

constexpr int CUTOFF_PLACES = 4096;     // places on the cutoff scale (CutoffScale::PLACES)
constexpr int CYCLE_MASK = 1048575;     // LFO cycle numbers wrap at 2^20
constexpr int LOOK_BACK = 41;           // samples the follower and LFO look back
constexpr double EDGE_SECONDS = 0.002;  // how long the LFO's jumps take

/** Nearest whole number (ties to even) clamped to lo..hi; NaN gives lo. */
int roundChoice (double v, int lo, int hi) noexcept;

/** A choice setting's value: the nearest of its list's values. */
template <typename Choice>
Choice choiceOf (double v) noexcept
{
    return (Choice) roundChoice (v, 0, fxp::countOf<Choice>() - 1);
}

/** The random level of LFO cycle c, -1 <= level < 1. */
double hashLevel (uint32_t c) noexcept;

/** Fractional part, x - floor(x). */
inline double fracPart (double x) noexcept { return x - __builtin_floor (x); }

/** The comparisons and choice for one value at a time; a wide form passes
    its own for its registers to the templates below. */
struct OneValue
{
    static bool below (double a, double b) noexcept { return a < b; }
    static bool above (double a, double b) noexcept { return a > b; }
    static double pick (bool m, double a, double b) noexcept { return m ? a : b; }
    static double splat (double x) noexcept { return x; }
};

/** sin(2 pi p) for a phase 0 <= p < 1 in turns, to within a few ulp. Written
    once for every lane type V, with Ops its comparisons and choice. */
template <typename V, typename Ops>
[[gnu::always_inline]] inline V sineOfTurnsT (V p) noexcept
{
    // Folded exactly onto a quarter turn (each subtraction is exact for the
    // range it is used on), then the odd Taylor series in x = 2 pi q, x <= pi/2,
    // whose first omitted term is below 1e-18: within a few ulp of the library
    // sine, at a fraction of its cost on the audio thread.
    const auto firstHalf = Ops::below (p, 0.5);
    V q = Ops::pick (firstHalf, p, p - 0.5);
    q = Ops::pick (Ops::above (q, 0.25), 0.5 - q, q);
    const V x = q * 6.283185307179586;
    const V y = x * x;
    // The series after x, as a polynomial in y = x^2, in Estrin's form: a few
    // short independent chains rather than one long one.
    const V y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    const V p01 = 1.0 / 6.0 - y * (1.0 / 120.0);
    const V p23 = 1.0 / 5040.0 - y * (1.0 / 362880.0);
    const V p45 = 1.0 / 39916800.0 - y * (1.0 / 6227020800.0);
    const V p67 = 1.0 / 1307674368000.0 - y * (1.0 / 355687428096000.0);
    const V p89 = 1.0 / 121645100408832000.0 - y * (1.0 / 51090942171709440000.0);
    const V s = ((p01 + y2 * p23) + y4 * (p45 + y2 * p67)) + y8 * p89;
    const V r = x - x * (y * s);
    return Ops::pick (firstHalf, r, -r);  // the second half turn is the first's negative
}

inline double sineOfTurns (double p) noexcept { return sineOfTurnsT<double, OneValue> (p); }

/** Clamps a cutoff place to the table (NaN to 0) and reads its coefficient,
    linearly interpolated: ReadPair gives the table's entries at and after
    each value's whole part, and that whole part. */
template <typename V, typename Ops, typename ReadPair>
[[gnu::always_inline]] inline V coefficientAt (const double* table, V& place, ReadPair&& readPair) noexcept
{
    place = Ops::pick (Ops::above (place, 0.0), place, Ops::splat (0.0));  // NaN too
    place = Ops::pick (Ops::above (place, (double) CUTOFF_PLACES), Ops::splat ((double) CUTOFF_PLACES), place);
    V whole, at, next;
    readPair (table, place, whole, at, next);
    return at + (next - at) * (place - whole);
}

/** LFO value of shape S (0 Sine .. 6 Drift) at phase p (0 <= p < 1) of cycle c,
    with jumps taking w of a cycle. A template so a loop over one shape's
    samples carries that shape's code alone. */
template <int S>
inline double lfoShape (double p, int c, double w) noexcept
{
    if constexpr (S == 0) return sineOfTurns (p);
    else if constexpr (S == 1) return 1.0 - 4.0 * __builtin_fabs (fracPart (p + 0.25) - 0.5);
    else if constexpr (S == 2) return p < 1.0 - w ? 2.0 * p / (1.0 - w) - 1.0 : 1.0 - 2.0 * (p - (1.0 - w)) / w;
    else if constexpr (S == 3) return p < 1.0 - w ? 1.0 - 2.0 * p / (1.0 - w) : 2.0 * (p - (1.0 - w)) / w - 1.0;
    else if constexpr (S == 4)
    {
        if (p < w) return 2.0 * p / w - 1.0;
        if (p < 0.5) return 1.0;
        if (p < 0.5 + w) return 1.0 - 2.0 * (p - 0.5) / w;
        return -1.0;
    }
    else if constexpr (S == 5)
    {
        const double b = hashLevel ((uint32_t) c);
        if (p < w)
        {
            const double a = hashLevel ((uint32_t) ((c - 1) & CYCLE_MASK));
            return a + (b - a) * p / w;
        }
        return b;
    }
    else
    {
        const double a = hashLevel ((uint32_t) c);
        const double b = hashLevel ((uint32_t) ((c + 1) & CYCLE_MASK));
        return a + (b - a) * p * p * (3.0 - 2.0 * p);
    }
}

constexpr int LFO_SHAPES = fxp::countOf<fxp::Shape>();

/** The same for a shape chosen at run time. */
double lfoValue (int s, double p, int c, double w) noexcept;

/** Places on a log-frequency axis from 16 Hz to the top cutoff, each holding
    tan(pi f / fs), so the per-sample cutoff needs no exp() and no tan(). */
struct CutoffScale
{
    static constexpr int PLACES = CUTOFF_PLACES;  // the table has PLACES + 2 entries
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
        return coefficientAt<double, OneValue> (gt.data(), place,
                                                [] (const double* t, double pl, double& whole, double& at, double& next)
                                                {
                                                    const int i0 = (int) pl;
                                                    whole = i0;
                                                    at = t[i0];
                                                    next = t[i0 + 1];
                                                });
    }
    double hz (double place) const noexcept;
};

}  // namespace zarnet
