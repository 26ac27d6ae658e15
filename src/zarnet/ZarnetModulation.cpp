/*
 * Rounds choices, evaluates LFO shapes and fills the cutoff table; build must run before any
 * coefficient is read, because until then the table is empty.
 */
#include "zarnet/ZarnetModulation.h"

#include <algorithm>
#include <cmath>

namespace zarnet
{

int roundChoice (double v, int lo, int hi) noexcept
{
    if (! (v == v)) return lo;
    // Clamping first keeps the cast to int within range, even for an infinite value.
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

double lfoValue (int s, double p, int c, double w) noexcept
{
    switch (s)
    {
        case 0: return lfoShape<0> (p, c, w);
        case 1: return lfoShape<1> (p, c, w);
        case 2: return lfoShape<2> (p, c, w);
        case 3: return lfoShape<3> (p, c, w);
        case 4: return lfoShape<4> (p, c, w);
        case 5: return lfoShape<5> (p, c, w);
        default: return lfoShape<6> (p, c, w);
    }
}

// At 44100 Hz the limit is 20947.5 Hz; at half the rate the tangent in build would grow without
// bound.
double CutoffScale::topHz (double fs) noexcept { return std::min (21000.0, 0.475 * fs); }

void CutoffScale::build (double fs)
{
    lnLow = LN_LOW;
    gScale = PLACES / (std::log (topHz (fs)) - lnLow);
    // A place clamped to PLACES still reads the entry after it, hence the extra entries.
    gt.resize (PLACES + 2);
    const double pi = 3.141592653589793;
    for (int i = 0; i < PLACES + 2; ++i)
        gt[(size_t) i] = std::tan (pi / fs * std::exp (lnLow + i / gScale));
}

double CutoffScale::hz (double place) const noexcept { return std::exp (lnLow + place / gScale); }

}  // namespace zarnet
