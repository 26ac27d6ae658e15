#include "zarnet/ZarnetModulation.h"

#include <algorithm>
#include <cmath>

namespace zarnet
{

int roundChoice (double v, int lo, int hi) noexcept
{
    if (! (v == v))
        return lo;
    const double r = std::nearbyint (std::clamp (v, (double) lo - 1.0, (double) hi + 1.0));
    return std::clamp ((int) r, lo, hi);
}

double hashLevel (uint32_t c) noexcept
{
    uint32_t h = c + 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return (double) h / 2147483648.0 - 1.0;
}

double fracPart (double x) noexcept { return x - std::floor (x); }

double sineOfTurns (double p) noexcept
{
    // Folded exactly onto a quarter turn (each subtraction is exact for the
    // range it is used on), then the odd Taylor series in x = 2 pi q, x <= pi/2,
    // whose first omitted term is below 1e-18: within a few ulp of the library
    // sine, at a fraction of its cost on the audio thread, once or twice a sample.
    double sign = 1.0;
    double q = p;
    if (q >= 0.5)
    {
        q = q - 0.5;
        sign = -1.0;
    }
    if (q > 0.25)
        q = 0.5 - q;
    const double x = q * 6.283185307179586;
    const double y = x * x;
    // The series after x, as a polynomial in y = x^2, in Estrin's form: a few
    // short independent chains rather than one long one.
    const double y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    const double p01 = 1.0 / 6.0 - y * (1.0 / 120.0);
    const double p23 = 1.0 / 5040.0 - y * (1.0 / 362880.0);
    const double p45 = 1.0 / 39916800.0 - y * (1.0 / 6227020800.0);
    const double p67 = 1.0 / 1307674368000.0 - y * (1.0 / 355687428096000.0);
    const double p89 = 1.0 / 121645100408832000.0 - y * (1.0 / 51090942171709440000.0);
    const double s = ((p01 + y2 * p23) + y4 * (p45 + y2 * p67)) + y8 * p89;
    return sign * (x - x * (y * s));
}

double lfoValue (int s, double p, int c, double w) noexcept
{
    switch (s)
    {
        case 0: return sineOfTurns (p);
        case 1: return 1.0 - 4.0 * std::abs (fracPart (p + 0.25) - 0.5);
        case 2: return p < 1.0 - w ? 2.0 * p / (1.0 - w) - 1.0 : 1.0 - 2.0 * (p - (1.0 - w)) / w;
        case 3: return p < 1.0 - w ? 1.0 - 2.0 * p / (1.0 - w) : 2.0 * (p - (1.0 - w)) / w - 1.0;
        case 4:
            if (p < w) return 2.0 * p / w - 1.0;
            if (p < 0.5) return 1.0;
            if (p < 0.5 + w) return 1.0 - 2.0 * (p - 0.5) / w;
            return -1.0;
        case 5:
        {
            const double b = hashLevel ((uint32_t) c);
            if (p < w)
            {
                const double a = hashLevel ((uint32_t) ((c - 1) & CYCLE_MASK));
                return a + (b - a) * p / w;
            }
            return b;
        }
        default:
        {
            const double a = hashLevel ((uint32_t) c);
            const double b = hashLevel ((uint32_t) ((c + 1) & CYCLE_MASK));
            return a + (b - a) * p * p * (3.0 - 2.0 * p);
        }
    }
}

double CutoffScale::topHz (double fs) noexcept { return std::min (21000.0, 0.475 * fs); }

void CutoffScale::build (double fs)
{
    lnLow = LN_LOW;
    gScale = PLACES / (std::log (topHz (fs)) - lnLow);
    gt.resize (PLACES + 2);
    const double pi = 3.141592653589793;
    for (int i = 0; i < PLACES + 2; ++i)
        gt[(size_t) i] = std::tan (pi / fs * std::exp (lnLow + i / gScale));
}

double CutoffScale::hz (double place) const noexcept { return std::exp (lnLow + place / gScale); }

}  // namespace zarnet
