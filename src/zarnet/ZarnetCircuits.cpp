#include "zarnet/ZarnetCircuits.h"

#include <cmath>

namespace zarnet
{

namespace
{
    // Antiderivative of bend at its ceiling |z| = 3: 0.5 + (4/3) ln 4.
    double bendT3() noexcept
    {
        static const double t3 = 0.5 + 4.0 / 3.0 * std::log (4.0);
        return t3;
    }
}

double bend (double v) noexcept
{
    const double z = BEND_C * v;
    if (z < -3.0) return -1.0 / BEND_C;
    if (z > 3.0) return 1.0 / BEND_C;
    const double z2 = z * z;
    return v * (27.0 + z2) / (27.0 + 9.0 * z2);
}

double bendAD (double v) noexcept
{
    const double z = std::abs (BEND_C * v);
    const double a = z > 3.0 ? bendT3() + z - 3.0
                             : z * z / 18.0 + 4.0 / 3.0 * std::log (1.0 + z * z / 3.0);
    return a / (BEND_C * BEND_C);
}

double bendMean (double a, double b) noexcept
{
    const double d = b - a;
    if (std::abs (d) > 1e-5)
        return (bendAD (b) - bendAD (a)) / d;
    return bend ((a + b) / 2.0);
}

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
