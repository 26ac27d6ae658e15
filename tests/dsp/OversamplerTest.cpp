/*
 * Tests the two oversampling stages alone and nested. Each step() takes one input sample, calls
 * the given function at the higher rate and returns one output sample. Nesting means calling the
 * inner stage from the outer stage's function, so the innermost function runs 4 * 2 = 8 times per
 * input sample. Both stages keep history between calls, so tests skip the first samples or compare
 * against the known delay.
 */
#include "fx/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace bm::fx;

namespace
{
struct Chain
{
    Oversampler outer;
    OversamplerMore inner;
    bool nested = false;

    double step (double v)
    {
        if (! nested)
            return outer.step (v,
                               [] (double x, int)
                               {
                                   return x;
                               });
        // The inner stage runs once for each call the outer one makes, so its history advances at
        // the outer stage's raised rate.
        return outer.step (v,
                           [this] (double x, int)
                           {
                               return inner.step (x,
                                                  [] (double y, int)
                                                  {
                                                      return y;
                                                  });
                           });
    }
};

std::vector<double> impulseResponse (bool nested, int length)
{
    Chain c;
    c.nested = nested;
    std::vector<double> out;
    for (int i = 0; i < length; ++i)
        out.push_back (c.step (i == 0 ? 1.0 : 0.0));
    return out;
}
}

TEST (Oversampler, ImpulsePeaksAtTheStatedDelay)
{
    for (bool nested : { false, true })
    {
        const auto h = impulseResponse (nested, 300);
        size_t at = 0;
        for (size_t i = 1; i < h.size(); ++i)
            if (std::abs (h[i]) > std::abs (h[at])) at = i;
        // Both delays are given in samples of the base rate and simply add up when nested.
        EXPECT_EQ ((int) at, nested ? OS_LATENCY + OS_MORE_LATENCY : OS_LATENCY);
        // The peak stays below 1 because the filters limit the band and spread part of the impulse
        // over its neighbours.
        EXPECT_NEAR (h[at], 0.984, 0.002);
    }
}

TEST (Oversampler, ConstantInputSettlesToTheSameConstant)
{
    for (bool nested : { false, true })
    {
        Chain c;
        c.nested = nested;
        double y = 0.0;
        for (int i = 0; i < 400; ++i)
            y = c.step (1.0);
        EXPECT_NEAR (y, 1.0, 1e-12);
    }
}

TEST (Oversampler, CallsTheFunctionInPhaseOrder)
{
    Oversampler outer;
    OversamplerMore inner;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
        outer.step (0.0,
                    [&] (double x, int p)
                    {
                        return inner.step (x,
                                           [&] (double y, int q)
                                           {
                                               seen.push_back (p * 10 + q);
                                               return y;
                                           });
                    });
    // Tens digit is the outer phase, units digit the inner one. Three steps of eight calls give
    // the 24 entries.
    const std::vector<int> one = { 0, 1, 10, 11, 20, 21, 30, 31 };
    ASSERT_EQ (seen.size(), 24u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ (seen[i], one[i % 8]);
}

TEST (Oversampler, ResetGivesExactSilence)
{
    Chain c;
    c.nested = true;
    for (int i = 0; i < 500; ++i)
        c.step (std::sin (i * 0.1));
    // Each stage has its own history. If only one were reset, remains of the sine in the other
    // would still come out.
    c.outer.reset();
    c.inner.reset();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (c.step (0.0), 0.0);
}

TEST (Oversampler, CountersWrapWithoutAGlitch)
{
    // A 1 kHz sine through 70000 samples crosses the 65536 wrap of every
    // counter; the output must stay the delayed sine throughout.
    Chain c;
    c.nested = true;
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;
    const int delay = OS_LATENCY + OS_MORE_LATENCY;
    double worst = 0.0;
    for (int i = 0; i < 70000; ++i)
    {
        const double y = c.step (std::sin (w * i));
        // The first 1000 samples are left out while the filters fill. The delay is a whole number
        // of samples, so the sine can be evaluated directly at i - delay.
        if (i > 1000) worst = std::max (worst, std::abs (y - std::sin (w * (i - delay))));
    }
    EXPECT_LT (worst, 1e-4);
}

TEST (Oversampler, RejectsWhatAFunctionFoldsAboveTheBand)
{
    // Squaring a 15 kHz tone at 48 kHz creates 30 kHz, which without
    // oversampling would fold to 18 kHz. At 8x it is filtered out instead.
    Chain c;
    double worst = 0.0;
    const double w = 2.0 * M_PI * 15000.0 / 48000.0;
    Oversampler outer;
    OversamplerMore inner;
    std::vector<double> out;
    for (int i = 0; i < 8192; ++i)
        out.push_back (outer.step (std::sin (w * i),
                                   [&] (double x, int)
                                   {
                                       return inner.step (x,
                                                          [] (double y, int)
                                                          {
                                                              // Squaring gives 0.5 - 0.5 * cos at 30 kHz. At 384
                                                              // kHz that tone fits without folding, and the way
                                                              // back down removes it.
                                                              return y * y;
                                                          });
                                   }));
    // Goertzel at 18 kHz over the settled part.
    const double k = 2.0 * std::cos (2.0 * M_PI * 18000.0 / 48000.0);
    double s1 = 0.0, s2 = 0.0;
    // 7000 samples hold exactly 2625 cycles of 18 kHz, so neither the constant 0.5 nor a cut-off
    // cycle leaks into the measurement.
    const int from = 1000, len = 7000;
    for (int i = from; i < from + len; ++i)
    {
        const double s0 = out[(size_t) i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Scaling by 2 / len turns the sum into the amplitude of a sine.
    const double mag = std::sqrt (s1 * s1 + s2 * s2 - k * s1 * s2) * 2.0 / len;
    worst = mag;
    EXPECT_LT (worst, 1e-4);  // the alias would be 0.5 without oversampling
}
