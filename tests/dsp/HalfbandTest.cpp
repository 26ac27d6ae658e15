#include "fx/Halfband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace bm::fx::os;

namespace
{
// Magnitude of the full symmetric half-band filter at normalised frequency
// f (cycles per sample of the filter's own rate).
double magnitude (const std::vector<double>& c, double f)
{
    double h = 0.5;
    for (size_t t = 0; t < c.size(); ++t)
        h += 2.0 * c[t] * std::cos (2.0 * M_PI * f * (2.0 * t + 1.0));
    return std::abs (h);
}

double db (double v) { return 20.0 * std::log10 (v); }

double worstStopband (const std::vector<double>& c, double from)
{
    double worst = -1000.0;
    for (double f = from; f <= 0.5; f += 0.0001)
        worst = std::max (worst, db (magnitude (c, f)));
    return worst;
}

double worstRipple (const std::vector<double>& c, double to)
{
    double worst = 0.0;
    for (double f = 0.0; f <= to; f += 0.0001)
        worst = std::max (worst, std::abs (db (magnitude (c, f))));
    return worst;
}
}

TEST (Halfband, DesignsHaveTheirTapCountsAndUnityDcGain)
{
    struct Case
    {
        const std::vector<double>& c;
        size_t taps;
    };
    for (const auto& k : { Case { HB(), 36 }, Case { HB2(), 8 }, Case { HB3(), 6 } })
    {
        ASSERT_EQ (k.c.size(), k.taps);
        EXPECT_NEAR (std::accumulate (k.c.begin(), k.c.end(), 0.0), 0.25, 1e-15);
        EXPECT_NEAR (magnitude (k.c, 0.0), 1.0, 1e-14);
    }
}

TEST (Halfband, FirstCoefficientsMatchTheDesign)
{
    struct Case
    {
        const std::vector<double>& c;
        double a, b, d;
    };
    for (const auto& k : { Case { HB(), 0.318003943057, -0.105187255494, 0.0621456536445 },
                           Case { HB2(), 0.310631694929, -0.0850286560562, 0.0340816900082 },
                           Case { HB3(), 0.305841469213, -0.0736903422233, 0.0224461583471 } })
    {
        EXPECT_NEAR (k.c[0], k.a, 1e-11);
        EXPECT_NEAR (k.c[1], k.b, 1e-11);
        EXPECT_NEAR (k.c[2], k.d, 1e-11);
    }
}

TEST (Halfband, StopbandsAndPassbandsMeetTheirFigures)
{
    // The 143-tap stage runs at twice the base rate: at 44.1 kHz its stop band
    // starts at 24.1 kHz, i.e. 24.1 / 88.2 of its own rate.
    EXPECT_LE (worstStopband (HB(), 24100.0 / 88200.0), -102.9);
    EXPECT_LE (worstStopband (HB(), 28000.0 / 96000.0), -106.9);
    EXPECT_LE (worstStopband (HB(), 76000.0 / 192000.0), -114.5);
    EXPECT_LE (worstRipple (HB(), 20000.0 / 88200.0), 0.001);

    // The inner stages only have to reject images of the audio band, which
    // sit above rate/2 - 20 kHz at their own (4x and 8x of 44.1 kHz) rates.
    // Their figures are quoted to a tenth of a dB.
    EXPECT_LE (worstStopband (HB2(), (88200.0 - 20000.0) / 176400.0), -120.55);
    EXPECT_LE (worstRipple (HB2(), 20000.0 / 176400.0), 0.001);
    EXPECT_LE (worstStopband (HB3(), (176400.0 - 20000.0) / 352800.0), -118.65);
    EXPECT_LE (worstRipple (HB3(), 20000.0 / 352800.0), 0.001);
}
