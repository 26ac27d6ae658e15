/*
 * Checks the nonlinear curves by themselves and then the three filter circuits as a whole. The
 * curves are held against the numerical slope of their own antiderivatives. For the circuits,
 * measuredGain sends a sine through a new Rig and reads the settled amplitude, which is compared
 * with the closed formula in expectedGain or with a level worked out by hand. The remaining tests
 * render noise or saws and look at linearity, peak level and the reported circuit. Settings go
 * into the rig's s array before render, which replaces the signal in place.
 */
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <complex>

using namespace testsupport;

TEST (LadderBend, AntiderivativeAndMeanAgreeWithTheCurve)
{
    for (double v = -8.0; v <= 8.0; v += 0.173)
    {
        const double h = 1e-5;
        // Central difference: the slope of the antiderivative over 2h must give back the curve.
        const double slope = (zarnet::bendAD (v + h) - zarnet::bendAD (v - h)) / (2 * h);
        EXPECT_NEAR (slope, zarnet::bend (v), 1e-6) << v;
        // With equal ends, a mean taken as a difference of antiderivatives over the distance would
        // be 0/0; it has to yield the curve's own value instead.
        EXPECT_DOUBLE_EQ (zarnet::bendMean (v, v), zarnet::bend (v));
    }
    // The curve is odd, so its two halves cancel over a symmetric span.
    EXPECT_NEAR (zarnet::bendMean (-5.0, 5.0), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ (zarnet::bend (100.0), 1.0 / 0.6);
    EXPECT_DOUBLE_EQ (zarnet::bend (-100.0), -1.0 / 0.6);
    EXPECT_NEAR (zarnet::bend (1e-3), 1e-3, 1e-9);  // unity slope at rest
}

TEST (HardCurve, TabledAntiderivativeIsTheCurvesIntegral)
{
    zarnet::Antiderivative ad;
    ad.build (zarnet::hardCurve, -32.0, 32.0, 32768);
    // Fixes the constant of integration, which the slope check below cannot see.
    EXPECT_EQ (ad (0.0), 0.0);
    // Runs to 40 on either side, past the -32 to 32 given to build, so the slope must also hold
    // beyond the table's ends.
    for (double u = -40.0; u <= 40.0; u += 0.37)
    {
        const double h = 1e-4;
        EXPECT_NEAR ((ad (u + h) - ad (u - h)) / (2 * h), zarnet::hardCurve (u), 1e-6) << u;
    }
    // Symmetric curve, even antiderivative.
    EXPECT_NEAR (ad (3.3), ad (-3.3), 1e-12);
    EXPECT_NEAR (zarnet::hardCurve (1.0), 1.0 / std::pow (2.0, 0.25), 1e-15);
}

namespace
{
// One state-variable section through the bilinear transform, at analog
// frequency s = j w (w relative to the cutoff).
std::complex<double> svf (int type, double k, double k0, std::complex<double> s)
{
    // At the cutoff s = j, so s * s + 1 vanishes and d = jk. The low-pass gain there is 1/k, and
    // the band-pass, scaled by k, is exactly 1.
    const auto d = s * s + k * s + 1.0;
    const auto hp = s * s / d, bp = s / d, lp = 1.0 / d;
    switch (type)
    {
        case 0: return lp;
        case 1: return hp;
        case 2: return k * bp;
        // The numerator is s * s + 1, which is zero at the cutoff: a notch.
        case 3: return hp + lp;
        // Equals (s * s + k0 * s + 1) / d: flat where k = k0, and a peak of k0/k at the cutoff
        // once resonance lowers k.
        default: return hp + k0 * bp + lp;
    }
}

double expectedGain (int type, int slope, double res, double f, double fc, double fs)
{
    // Resonance moves Q in equal ratios: 0 gives Q_MIN, 50 multiplies it by the root of Q_SPAN,
    // 100 by all of it.
    const double q = zarnet::Q_MIN * std::pow (zarnet::Q_SPAN, res / 100.0);
    // The bilinear transform bends the frequency axis by a tangent. With fc = 1000 and fs = 48000,
    // a tone at 4000 lands at w = 4.09 instead of 4, while f = fc stays at exactly 1.
    const double w = std::tan (M_PI * f / fs) / std::tan (M_PI * fc / fs);
    const std::complex<double> s (0.0, w);
    if (slope == 0) return std::abs (svf (type, 1.0 / q, zarnet::DAMP12_AT_RES0, s));
    // Two equal sections in series, each with Q = sqrt(q), multiply to q at the cutoff, so both
    // slopes peak at the same level.
    const auto one = svf (type, 1.0 / std::sqrt (q), zarnet::DAMP24_AT_RES0, s);
    return std::abs (one * one);
}

double measuredGain (float circuit, int type, int slope, double res, double f, double fc, float drive = 0.0f,
                     double amplitude = 0.1)
{
    Rig r;
    r.still();
    r.s[fxp::CIRCUIT] = circuit;
    r.s[fxp::TYPE] = (float) type;
    r.s[fxp::SLOPE] = (float) slope;
    r.s[fxp::RES] = (float) res;
    r.s[fxp::FREQ] = (float) fc;
    r.s[fxp::DRIVE] = drive;
    const int n = 48000;
    Stereo a { sine (n, f, r.fs, amplitude), sine (n, f, r.fs, amplitude) };
    r.render (a);
    // A span of whole periods keeps a cut-off cycle from skewing the amplitude. At 48 kHz, 250 Hz
    // gives 125 periods in 24000 samples; 1001 Hz would give 500 periods, 23976 samples.
    const int len = (int) (std::floor (24000 * f / r.fs) * r.fs / f);  // whole periods
    // Measures at the end of the render, so the first half is left for the filter to settle.
    return amplitudeAt (a.left, f, r.fs, n - len, len) / amplitude;
}
}

TEST (CleanCircuit, MatchesTheBilinearStateVariableFilter)
{
    const double fc = 1000.0;
    for (int type = 0; type < 5; ++type)
        for (int slope = 0; slope < 2; ++slope)
            for (double res : { 0.0, 60.0 })
                for (double f : { 250.0, 700.0, 1000.0, 1500.0, 4000.0 })
                {
                    const double want = dB (expectedGain (type, slope, res, f, fc, 48000.0));
                    if (want < -70.0 || (type == 3 && f == 1000.0))
                        continue;  // below what a 0.1 tone measures reliably
                    EXPECT_NEAR (dB (measuredGain (0.0f, type, slope, res, f, fc)), want, 0.02)
                        << "type " << type << " slope " << slope << " res " << res << " at " << f;
                }
}

TEST (CleanCircuit, LevelsAtTheCutoff)
{
    // Low-pass: -3 dB at resonance 0, +32 dB at 100 %, for either slope.
    for (int slope = 0; slope < 2; ++slope)
    {
        EXPECT_NEAR (dB (measuredGain (0.0f, 0, slope, 0.0, 900.0, 900.0)), -3.01, 0.02);
        // 32.04 dB is a gain of 40, hence the tiny input: 0.001 comes out as 0.04.
        EXPECT_NEAR (dB (measuredGain (0.0f, 0, slope, 100.0, 900.0, 900.0, 0.0f, 0.001)), 32.04, 0.05);
    }
    // Band-pass: unity at the cutoff at every resonance.
    for (double res : { 0.0, 35.0, 80.0, 100.0 })
        EXPECT_NEAR (measuredGain (0.0f, 2, 1, res, 2000.0, 2000.0, 0.0f, 0.01), 1.0, 0.003) << res;
}

// Doubling a float is exact in binary, so a linear filter must return exactly twice the output,
// and the comparison needs no tolerance. The LFO stays on, so this also demands that the cutoff's
// motion not depend on the signal.
TEST (CleanCircuit, IsLinearWithoutDrive)
{
    for (int type = 0; type < 5; ++type)
        for (int slope = 0; slope < 2; ++slope)
        {
            Rig a, b;
            for (auto* r : { &a, &b })
            {
                r->s[fxp::TYPE] = (float) type;
                r->s[fxp::SLOPE] = (float) slope;
                r->s[fxp::RES] = 90.0f;
                r->s[fxp::RATE] = 5.0f;
                r->s[fxp::DEPTH] = 3.0f;
            }
            Stereo x { noise (8192, 0.2), noise (8192, 0.2, 11) };
            // Copied before the renders, which overwrite their input.
            Stereo x2 = x;
            for (auto& v : x2.left)
                v *= 2.0f;
            for (auto& v : x2.right)
                v *= 2.0f;
            a.render (x);
            b.render (x2);
            for (size_t i = 0; i < x.left.size(); ++i)
            {
                ASSERT_EQ (2.0f * x.left[i], x2.left[i]) << type << "/" << slope << " at " << i;
                ASSERT_EQ (2.0f * x.right[i], x2.right[i]);
            }
        }
}

// The tones lie deep in the pass band, and their amplitudes are small enough to stay on the
// straight part of the bend: 0.0005 times 17 is only 0.0085. The expected gains are 0.45 for the
// bass at full resonance and 4.12 at full drive.
TEST (LadderCircuit, BassLossAndMakeUp)
{
    // 24 dB low-pass at full resonance: feedback 3.9 takes 1/4.9 off the bass,
    // the make-up gives back sqrt(4.9).
    EXPECT_NEAR (measuredGain (1.0f, 0, 1, 100.0, 30.0, 4000.0, 0.0f, 0.001), std::sqrt (4.9) / 4.9, 0.003);
    // Full drive: input gain 17, output divided by sqrt(17).
    EXPECT_NEAR (measuredGain (1.0f, 0, 1, 0.0, 30.0, 4000.0, 100.0f, 0.0005), 17.0 / std::sqrt (17.0), 0.01);
    // High-pass takes no make-up and passes the treble whole.
    EXPECT_NEAR (measuredGain (1.0f, 1, 1, 0.0, 12000.0, 200.0, 0.0f, 0.001), 1.0, 0.01);
}

TEST (BiteCircuit, ResonanceRingsUpToACeiling)
{
    auto loudPeak = [] (float circuit, float drive)
    {
        Rig r;
        r.still();
        r.s[fxp::CIRCUIT] = circuit;
        r.s[fxp::RES] = 100.0f;
        r.s[fxp::DRIVE] = drive;
        r.s[fxp::FREQ] = 300.0f;
        // The saw's fundamental sits right on the 300 Hz cutoff, where full resonance lifts it
        // most.
        Stereo a { saw (48000, 300.0, r.fs, 0.8), saw (48000, 300.0, r.fs, 0.8) };
        r.render (a);
        return peak (a.left, 24000);
    };
    const double clean = loudPeak (0.0f, 0.0f);
    const double bite = loudPeak (2.0f, 50.0f);
    EXPECT_TRUE (std::isfinite (bite));
    // The undriven clean circuit is linear and has no ceiling, so it serves as the yardstick: bite
    // must stay at least 12 dB below it.
    EXPECT_LT (bite, clean / 4.0);
    EXPECT_LT (bite, 8.0);
}

TEST (Circuits, CircuitSwitchCrossFadesAndReportsIt)
{
    Rig r;
    Stereo warm { noise (4800, 0.3), noise (4800, 0.3, 12) };
    r.render (warm, 480);
    EXPECT_EQ ((int) r.report()->getProperty ("circ"), 0);
    r.s[fxp::CIRCUIT] = 1.0f;
    std::vector<int> circ;
    for (int k = 0; k < 40; ++k)  // 10 ms blocks
    {
        // The seeds move with k, so each block brings new noise.
        Stereo a { noise (480, 0.3, 13u + (unsigned) k), noise (480, 0.3, 99u + (unsigned) k) };
        r.render (a, 480);
        circ.push_back (r.report()->getProperty ("circ"));
    }
    // The report gives -1 while two circuits are being blended, and the new index once the fade is
    // over.
    EXPECT_EQ (circ.front(), -1);
    EXPECT_EQ (circ.back(), 1);
    int fading = (int) std::count (circ.begin(), circ.end(), -1);
    // In blocks of 10 ms, the fade must take between 50 and 350 ms.
    EXPECT_GE (fading, 5);  // several time constants of 20 ms before the snap
    EXPECT_LE (fading, 35);
}
