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
    S.resize ((size_t) cells + 1);
    T.resize ((size_t) cells + 1);
    for (int i = 0; i <= cells; ++i)
        S[(size_t) i] = f (lo + i * h);
    T[0] = 0.0;
    for (int i = 0; i < cells; ++i)
    {
        const double e = lo + i * h;
        T[(size_t) i + 1] = T[(size_t) i] + h / 90.0 * (7.0 * S[(size_t) i] + 32.0 * f (e + h / 4.0) + 12.0 * f (e + h / 2.0)
                                                        + 32.0 * f (e + 3.0 * h / 4.0) + 7.0 * S[(size_t) i + 1]);
    }
    zero = 0.0;
    zero = (lo < 0.0 && 0.0 < hi) ? raw (0.0) : 0.0;
}

double Antiderivative::raw (double u) const noexcept
{
    if (u <= lo) return T[0] + S[0] * (u - lo);
    if (u >= hi) return T[(size_t) cells] + S[(size_t) cells] * (u - hi);
    double t = (u - lo) / h;
    int i = (int) t;
    if (i > cells - 1) i = cells - 1;
    t -= i;
    const double t2 = t * t, t3 = t2 * t;
    return (2.0 * t3 - 3.0 * t2 + 1.0) * T[(size_t) i] + (t3 - 2.0 * t2 + t) * h * S[(size_t) i]
         + (-2.0 * t3 + 3.0 * t2) * T[(size_t) i + 1] + (t3 - t2) * h * S[(size_t) i + 1];
}

double Antiderivative::operator() (double u) const noexcept { return raw (u) - zero; }

} // namespace zarnet
