#pragma once
// Arithmetic for code templated on the lane type: these are the one-lane
// (double) forms; the wide forms (zarnet/ZarnetLaneKernel.inc) supply their own
// with the same names. Templated code performs, per lane, exactly the same
// IEEE operations in the same order, so every form gives the same bits.
// Branches are written as select(), which takes the chosen value without
// changing how it was computed.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bm::fx::lanes
{

inline bool less (double a, double b) { return a < b; }
inline bool greater (double a, double b) { return a > b; }
inline double select (bool m, double a, double b) { return m ? a : b; }
inline double squareRoot (double a) { return __builtin_sqrt (a); }
inline double magnitude (double a) { return __builtin_fabs (a); }
/** Whether any / every lane of a comparison holds: code may skip work that
    no lane will take (for one lane, the comparison itself). */
inline bool anyLane (bool m) { return m; }
inline bool everyLane (bool m) { return m; }
inline void loadLanes (const double* p, double& out) { out = *p; }
inline void storeLanes (double* p, double v) { *p = v; }

namespace detail
{
    // ln(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s), s = (m - 1) / (m + 1),
    // |s| < 0.1716, as a series in y = s^2 to below 1e-17, summed in Estrin's
    // form: short independent chains rather than one long one.
    template <typename V>
    [[gnu::always_inline]] inline V lnNearOne (V m)
    {
        const V s = (m - 1.0) / (m + 1.0);
        const V y = s * s;
        const V y2 = y * y;
        const V y4 = y2 * y2;
        const V y8 = y4 * y4;
        const V q01 = 1.0 / 3.0 + y * (1.0 / 5.0);
        const V q23 = 1.0 / 7.0 + y * (1.0 / 9.0);
        const V q45 = 1.0 / 11.0 + y * (1.0 / 13.0);
        const V q67 = 1.0 / 15.0 + y * (1.0 / 17.0);
        const V q89 = 1.0 / 19.0 + y * (1.0 / 21.0);
        const V p = ((q01 + y2 * q23) + y4 * (q45 + y2 * q67)) + y8 * (q89 + y2 * (1.0 / 23.0));
        return 2.0 * s + 2.0 * s * (y * p);
    }

    constexpr double LN2_HI = 0.693147180369123816490;     // high bits of ln 2, exact in e * LN2_HI
    constexpr double LN2_LO = 1.90821492927058770002e-10;  // the rest
    constexpr double SQRT2 = 1.4142135623730951;
}

/** Natural logarithm of a normal, positive, finite x, to within about 2 ulp.
    The wide forms run the same steps, so all agree. */
inline double logPositive (double x)
{
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int e = (int) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m);
    if (m >= detail::SQRT2)
    {
        m = m * 0.5;
        e = e + 1;
    }
    const double de = (double) e;
    return (de * detail::LN2_HI + (detail::lnNearOne (m) + de * detail::LN2_LO));
}

}  // namespace bm::fx::lanes
