/*
 * Evaluates Bite's hard curve and tabulates a curve with its running integral; build must run
 * before the first lookup.
 */
#include "zarnet/ZarnetCircuits.h"

#include <cmath>

namespace zarnet
{

double hardCurve (double u) noexcept
{
    const double u2 = u * u;
    return u / std::sqrt (std::sqrt (1.0 + u2 * u2));
}

void Antiderivative::build (double (*f) (double), double lower, double upper, int cellCount)
{
    lo = lower;
    hi = upper;
    cells = cellCount;
    h = (hi - lo) / cells;
    invH = 1.0 / h;
    // One node more than cells, because a read in the last cell also takes its right end.
    S.resize ((size_t) cells + 1);
    T.resize ((size_t) cells + 1);
    for (int i = 0; i <= cells; ++i)
        S[(size_t) i] = f (lo + i * h);
    T[0] = 0.0;
    for (int i = 0; i < cells; ++i)
    {
        const double e = lo + i * h;
        T[(size_t) i + 1] = T[(size_t) i]
                          + h / 90.0
                                * (7.0 * S[(size_t) i] + 32.0 * f (e + h / 4.0) + 12.0 * f (e + h / 2.0)
                                   + 32.0 * f (e + 3.0 * h / 4.0) + 7.0 * S[(size_t) i + 1]);
    }
    zero = 0.0;
    // raw counts from lo; subtracting this makes lookups give 0 at u = 0 when the range spans it.
    zero = (lo < 0.0 && 0.0 < hi) ? raw (0.0) : 0.0;
}

}  // namespace zarnet
