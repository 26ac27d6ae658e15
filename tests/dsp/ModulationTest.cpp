/*
 * Checks the modulation that moves a filter's cutoff, from the bare LFO formulas up to the running
 * engine. The first tests call the shape, hash and rounding functions directly. The others render
 * short noise blocks through a Rig and read phase, cycle number, LFO value, cutoff and envelope
 * from its report after each block, so the block length sets how finely time is seen. Song
 * position tests advance the host's ppq themselves. They also subtract 41 samples, because the
 * modulation runs that far behind the input.
 */
#include "support/EngineRig.h"

#include <gtest/gtest.h>

using namespace testsupport;
using zarnet::lfoValue;

TEST (LfoShapes, FollowTheirFormulas)
{
    const double w = 0.02;
    struct Case
    {
        int shape;
        double p;
        double want;
    };
    // With edges of width w = 0.02, the saws run over 0.98 of the cycle and return in the rest.
    // Shape 2 at 0.49 is 2 * 0.49 / 0.98 - 1 = 0, and at 0.99 it is halfway back, again 0. The
    // square takes w for each edge, so it crosses 0 at 0.01 and 0.51.
    const Case cases[] = {
        { 0, 0.0, 0.0 },   { 0, 0.25, 1.0 },  { 0, 0.75, -1.0 }, { 1, 0.0, 0.0 },  { 1, 0.25, 1.0 }, { 1, 0.5, 0.0 },
        { 1, 0.75, -1.0 }, { 2, 0.0, -1.0 },  { 2, 0.49, 0.0 },  { 2, 0.98, 1.0 }, { 2, 0.99, 0.0 }, { 3, 0.0, 1.0 },
        { 3, 0.49, 0.0 },  { 3, 0.98, -1.0 }, { 3, 0.99, 0.0 },  { 4, 0.0, -1.0 }, { 4, 0.01, 0.0 }, { 4, 0.02, 1.0 },
        { 4, 0.3, 1.0 },   { 4, 0.51, 0.0 },  { 4, 0.8, -1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (lfoValue (c.shape, c.p, 7, w), c.want, 1e-12) << "shape " << c.shape << " at " << c.p;
}

TEST (LfoShapes, RandomShapesStepOncePerCycleAndJoinUp)
{
    const double w = 0.02;
    // Starting at 1 keeps c - 1 from going below zero; the wrap at cycle 0 is checked after the
    // loop.
    for (int c = 1; c < 50; ++c)
    {
        // S&H: ramps from the last cycle's level to this cycle's over w, then holds.
        EXPECT_DOUBLE_EQ (lfoValue (5, 0.0, c, w), zarnet::hashLevel ((uint32_t) c - 1));
        EXPECT_DOUBLE_EQ (lfoValue (5, 0.5, c, w), zarnet::hashLevel ((uint32_t) c));
        // Drift: reaches the next cycle's level exactly at the boundary.
        EXPECT_DOUBLE_EQ (lfoValue (6, 0.0, c, w), zarnet::hashLevel ((uint32_t) c));
        EXPECT_NEAR (lfoValue (6, 1.0 - 1e-12, c, w), lfoValue (6, 0.0, c + 1, w), 1e-9);
    }
    // Cycle numbers wrap at 2^20: cycle 0's S&H ramps from cycle 1048575's level.
    EXPECT_DOUBLE_EQ (lfoValue (5, 0.0, 0, w), zarnet::hashLevel (1048575u));
}

TEST (LfoShapes, HashLevelsAreSpreadOverMinusOneToOne)
{
    double sum = 0.0, lo = 1.0, hi = -1.0;
    for (uint32_t c = 0; c < 100000; ++c)
    {
        const double h = zarnet::hashLevel (c);
        ASSERT_GE (h, -1.0);
        ASSERT_LT (h, 1.0);
        sum += h;
        lo = std::min (lo, h);
        hi = std::max (hi, h);
    }
    EXPECT_NEAR (sum / 100000.0, 0.0, 0.01);
    EXPECT_LT (lo, -0.999);
    EXPECT_GT (hi, 0.999);
    // The golden-ratio offset and MurmurHash3 finaliser, worked by hand for cycle 0.
    uint32_t h = 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    // Dividing by 2^31 maps the 32-bit range to 0 up to just under 2, so after subtracting 1 the
    // level can be -1 but never +1.
    EXPECT_DOUBLE_EQ (zarnet::hashLevel (0), h / 2147483648.0 - 1.0);
}

TEST (ChoiceRounding, RoundsToNearestTiesToEvenAndClamps)
{
    EXPECT_EQ (zarnet::roundChoice (2.5, 0, 6), 2);
    EXPECT_EQ (zarnet::roundChoice (3.5, 0, 6), 4);
    EXPECT_EQ (zarnet::roundChoice (2.49, 0, 6), 2);
    EXPECT_EQ (zarnet::roundChoice (-3.0, 0, 6), 0);
    EXPECT_EQ (zarnet::roundChoice (1e9, 0, 6), 6);
    // NaN has no nearest choice and must still give a valid index, here 0.
    EXPECT_EQ (zarnet::roundChoice (std::nan (""), 0, 6), 0);
}

TEST (Modulation, WithoutDepthOrAmountTheCutoffIsTheFrequency)
{
    struct Case
    {
        double fs;
        float freq;
        double want;
    };
    // The last case asks for more than the sample rate allows: the cutoff stops at 0.475 * 22050 =
    // 10473.75 Hz. At 48 kHz the same limit is 22800 Hz, so 20 kHz passes unchanged.
    for (const auto& c : { Case { 48000.0, 900.0f, 900.0 }, Case { 44100.0, 20.0f, 20.0 },
                           Case { 48000.0, 20000.0f, 20000.0 }, Case { 22050.0, 20000.0f, 0.475 * 22050.0 } })
    {
        Rig r (c.fs);
        r.still();
        r.s[fxp::FREQ] = c.freq;
        Stereo a { noise (2048, 0.5), noise (2048, 0.5, 4) };
        r.render (a);
        auto rep = r.report();
        EXPECT_NEAR ((double) rep->getProperty ("cutL"), c.want, c.want * 1e-5);
        EXPECT_NEAR ((double) rep->getProperty ("cutR"), c.want, c.want * 1e-5);
    }
}

TEST (Modulation, PhaseOffsetSetsTheRightSidesLead)
{
    Rig zero, half;
    zero.s[fxp::PHASE] = 0.0f;
    half.s[fxp::PHASE] = 180.0f;
    for (auto* r : { &zero, &half })
        r->s[fxp::RATE] = 3.0f;
    for (int k = 0; k < 20; ++k)
    {
        Stereo a { noise (256, 0.1), noise (256, 0.1, 5) }, b = a;
        zero.render (a, 256);
        half.render (b, 256);
        auto rz = zero.report(), rh = half.report();
        EXPECT_EQ ((double) rz->getProperty ("cutL"), (double) rz->getProperty ("cutR"));
        EXPECT_EQ ((double) rz->getProperty ("lfoL"), (double) rz->getProperty ("lfoR"));
        // Half a cycle further on, a sine has the same size and the opposite sign.
        EXPECT_NEAR ((double) rh->getProperty ("lfoR"), -(double) rh->getProperty ("lfoL"), 1e-6);
    }
}

TEST (Modulation, SyncedLfoFollowsTheSongPosition)
{
    Rig r;
    r.s[fxp::SYNC] = 1.0f;
    r.s[fxp::DIV] = 2.0f;  // 1 bar
    bm::HostInfo host;
    host.bpm = 120.0;
    host.hasBpm = true;
    host.playing = true;
    host.hasPosition = true;
    host.ppq = 10.0;
    const int block = 480;
    for (int k = 0; k < 30; ++k)
    {
        Stereo a { noise (block, 0.1), noise (block, 0.1, 6) };
        renderBlocks (r.engine, a, r.s, block, host, r.fs);
        // Moved on before the report is read, so ppq now stands at the end of the block just
        // rendered. At 120 BPM a second holds 2 quarter notes, and a bar of 4 therefore gives 0.5
        // Hz.
        host.ppq += block / r.fs * 2.0;
        auto rep = r.report();
        EXPECT_NEAR ((double) rep->getProperty ("rate"), 0.5, 1e-6);
        // After the first block this is (10.02 - 0.0017) / 4 = 2.5046, which means cycle 2 at
        // phase 0.5046.
        const double q = (host.ppq - 41.0 / r.fs * 2.0) / 4.0;  // cycles at the block's end
        EXPECT_NEAR ((double) rep->getProperty ("lfoPh"), q - std::floor (q), 1e-6);
        EXPECT_EQ ((int) rep->getProperty ("lfoN"), (int) std::floor (q));
    }
}

namespace
{
// The left LFO value after each block of 4 samples, with `change` applied
// before block k.
std::vector<double> lfoTrace (Rig& r, std::function<void (int, bm::HostInfo&)> change, int blocks)
{
    bm::HostInfo host;
    host.bpm = 120.0;
    host.hasBpm = true;
    std::vector<double> out;
    const int block = 4;
    for (int k = 0; k < blocks; ++k)
    {
        change (k, host);
        Stereo a { noise (block, 0.1), noise (block, 0.1, 7) };
        renderBlocks (r.engine, a, r.s, block, host, r.fs);
        // Only a playing host with a known position moves on; before that the LFO runs free.
        if (host.playing && host.hasPosition) host.ppq += block / r.fs * host.bpm / 60.0;
        out.push_back (r.report()->getProperty ("lfoL"));
    }
    return out;
}

// Each value is compared with the one before it, so from must be at least 1; to is not included.
double largestStep (const std::vector<double>& v, int from, int to)
{
    double worst = 0.0;
    for (int k = from; k < to; ++k)
        worst = std::max (worst, std::abs (v[(size_t) k] - v[(size_t) k - 1]));
    return worst;
}
}

// Per 4-sample block the LFO itself moves at most 2 pi f 4 / fs, and a fading
// offset at most 2 (1 - exp(-4 / 240)) = 0.033; a jump would be far larger.
TEST (Modulation, SongTakeOverDoesNotStep)
{
    // Synced 1/16 at 120 BPM (8 Hz). Free for 800 samples: phase 0.133. The
    // song then puts it at 0.633, where the sine has the opposite sign.
    Rig r;
    r.s[fxp::SYNC] = 1.0f;
    r.s[fxp::DIV] = 7.0f;
    // A 1/16 note is 0.25 quarter notes long, so this is cycle 12 at phase 0.633. The 41 samples
    // are added because the engine takes them off again.
    const double ppq = (12 + 0.633) * 0.25 + 41.0 / 48000.0 * 2.0;
    const auto v = lfoTrace (
        r,
        [ppq] (int k, bm::HostInfo& h)
        {
            if (k == 200)
            {
                h.playing = true;
                h.hasPosition = true;
                h.ppq = ppq;
            }
        },
        1000);
    // The free sine is near 0.74 here and the song's near -0.74. A value more than 1 away from the
    // song's sine shows that the old value was carried over.
    EXPECT_GT (std::abs (v[200] - std::sin (2.0 * M_PI * 0.633)), 1.0);  // the offset is carrying it
    EXPECT_LT (largestStep (v, 1, 1000), 0.04);
    // 3200 samples on (13 time constants of the fade) it is the song's own sine.
    EXPECT_NEAR (v[999], std::sin (2.0 * M_PI * (0.633 + 3199 * 8.0 / 48000.0)), 1e-4);
}

TEST (Modulation, ShapeChangeContinuesFromTheOldValue)
{
    Rig r;
    r.s[fxp::RATE] = 2.0f;  // a cycle is 24000 samples, 6000 blocks
    const auto v = lfoTrace (
        r,
        [&r] (int k, bm::HostInfo&)
        {
            if (k == 1500) r.s[fxp::SHAPE] = 4.0f;  // square, at phase 0.25: no edge nearby
            if (k == 2400) r.s[fxp::SHAPE] = 3.0f;  // saw down, at phase 0.4
        },
        3000);
    EXPECT_LT (largestStep (v, 1490, 1600), 0.04);
    EXPECT_LT (largestStep (v, 2390, 2500), 0.04);
    EXPECT_NEAR (v[1700], 1.0, 1e-3);  // square high by then
    // The phase is 0.5 here, and the edge width is 0.004 of a cycle, 2 ms at 2 Hz. That gives 1 -
    // 1 / 0.996 = -0.004. The last shape change is 600 blocks back, ten time constants of 240
    // samples, so its offset has faded.
    EXPECT_NEAR (v[2999], 1.0 - 2.0 * (3000 * 4 * 2.0 / 48000.0) / (1.0 - 0.004), 1e-3);
}

TEST (Modulation, SongJumpIsFollowedTheShortWayRound)
{
    Rig r;
    r.s[fxp::SYNC] = 1.0f;
    r.s[fxp::DIV] = 2.0f;  // 1 bar = 4 quarter notes
    bm::HostInfo host;
    host.bpm = 120.0;
    host.hasBpm = true;
    host.playing = true;
    host.hasPosition = true;
    const int block = 64;
    auto step = [&]
    {
        Stereo a { noise (block, 0.1), noise (block, 0.1, 8) };
        renderBlocks (r.engine, a, r.s, block, host, r.fs);
        host.ppq += block / r.fs * 2.0;
        return r.report();
    };
    for (int k = 0; k < 50; ++k)
        step();
    // 41.3 / 4 is 10.325 cycles. The phase target moves 0.325 ahead, less than half a cycle, so
    // the short way is forward.
    host.ppq += 41.3;  // locate: a quarter of a bar further on, ten bars later
    auto first = step();
    const double q = (host.ppq - 41.0 / r.fs * 2.0) / 4.0;
    EXPECT_EQ ((int) first->getProperty ("lfoN"), (int) std::floor (q));  // cycle follows at once
    const double off = std::abs ((double) first->getProperty ("lfoPh") - (q - std::floor (q)));
    EXPECT_GT (off, 0.05);  // the phase glides instead of jumping
    juce::DynamicObject::Ptr last;
    for (int k = 0; k < 100; ++k)
        last = step();  // about 0.13 s
    const double q2 = (host.ppq - 41.0 / r.fs * 2.0) / 4.0;
    EXPECT_NEAR ((double) last->getProperty ("lfoPh"), q2 - std::floor (q2), 1e-4);
}

TEST (Modulation, SampleAndHoldHoldsBetweenItsEdges)
{
    Rig r;
    r.s[fxp::SHAPE] = 5.0f;
    r.s[fxp::RATE] = 10.0f;
    int changes = 0;
    double last = 0.0;
    for (int k = 0; k < 4800 / 16; ++k)  // 100 ms in blocks of 16: one cycle
    {
        Stereo a { noise (16, 0.1), noise (16, 0.1, 9) };
        r.render (a, 16);
        auto rep = r.report();
        const double v = rep->getProperty ("lfoL");
        const double ph = rep->getProperty ("lfoPh");
        // Compared exactly, because a held level must not drift even by a rounding error.
        if (k > 0 && v != last)
        {
            ++changes;
            // The value is read at the end of a block, so a block that began inside the edge may
            // end up to 16 / 4800 of a cycle past it.
            EXPECT_LE (ph, 0.02 + 16.0 / 4800.0 + 1e-6) << "S&H may only move during the edge";
        }
        last = v;
    }
    EXPECT_GT (changes, 0);
}

TEST (Modulation, FollowerHearsTheKeyOnlyWhenOneIsConnected)
{
    Rig r;
    r.s[fxp::KEY] = 1.0f;
    Stereo a { constant (512, 0.0f), constant (512, 0.0f) };
    r.render (a);
    auto noKey = r.report();
    EXPECT_EQ ((int) noKey->getProperty ("keyed"), 0);
    EXPECT_EQ ((double) noKey->getProperty ("env"), 0.0);

    Signal side (512, 0.5f);
    juce::AudioBuffer<float> buf (2, 512);
    buf.clear();
    // The main input is silent, so an envelope above 0 can only come from the key signal. It has
    // to be set before process() runs.
    r.engine.setSidechain (side.data(), side.data());
    r.engine.process (buf, r.s.data(), {});
    auto keyed = r.report();
    EXPECT_EQ ((int) keyed->getProperty ("keyed"), 1);
    EXPECT_GT ((double) keyed->getProperty ("env"), 0.1);
}

TEST (Modulation, FollowerSeesASpikeFortyOneSamplesLate)
{
    // Blocks of one sample give a report after every sample, which is needed to place the
    // envelope's start exactly.
    Rig r (48000.0, 1);
    Signal spike = impulse (200, 0, 1.0f);
    for (int i = 0; i < 200; ++i)
    {
        Stereo a { Signal (1, spike[(size_t) i]), Signal (1, spike[(size_t) i]) };
        r.render (a, 1);
        const double env = r.report()->getProperty ("env");
        if (i < 41)
        {
            ASSERT_EQ (env, 0.0) << i;
        }
        else if (i == 41)
        {
            EXPECT_GT (env, 0.0);
        }
    }
}
