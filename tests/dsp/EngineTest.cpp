/*
 * Runs the whole engine through a Rig and checks its promises to the host: a fixed delay of 83
 * samples, an exact dry path, bounded output and processing without allocation. Each test writes
 * settings into the rig's s array, lets render replace a Stereo signal in place and then examines
 * the signal or the report. The order matters for the report, since reading it uses up the
 * snapshot that the last render left.
 */
#include "support/AllocationCounter.h"
#include "support/EngineRig.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST (Engine, ReportsEightyThreeSamplesAtEveryRate)
{
    // The delay is fixed in samples, not in time: 83 samples last 3.8 ms at 22050 Hz but 0.43 ms
    // at 192000 Hz.
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Rig r (fs);
        EXPECT_EQ (r.engine.latencyFor(), 83);
        EXPECT_EQ (r.engine.latencySamples(), 83);
        Stereo a { noise (256, 0.1), noise (256, 0.1, 2) };
        r.render (a);
        EXPECT_EQ ((int) r.report()->getProperty ("latency"), 83);
    }
}

TEST (Engine, MixZeroIsTheInputDelayedEightyThreeSamplesTimesTheOutputGain)
{
    Rig r;
    r.s[fxp::MIX] = 0.0f;
    r.s[fxp::OUT] = -3.0f;
    Stereo a { noise (3000, 0.5), noise (3000, 0.5, 3) };
    const Stereo in = a;
    // 333 does not divide 3000, so the delay has to carry over uneven block borders, down to a
    // last block of 3 samples.
    r.render (a, 333);
    const double g = std::pow (10.0, -3.0 / 20.0);
    for (int i = 0; i < 3000; ++i)
    {
        const double dl = i >= 83 ? in.left[(size_t) i - 83] : 0.0;
        const double dr = i >= 83 ? in.right[(size_t) i - 83] : 0.0;
        // Exact equality holds only if the engine, too, multiplies in double and rounds to float
        // once, at the end.
        ASSERT_EQ (a.left[(size_t) i], (float) (dl * g)) << i;
        ASSERT_EQ (a.right[(size_t) i], (float) (dr * g)) << i;
    }
}

TEST (Engine, OutputIsTheFilteredInputEightyThreeSamplesLate)
{
    // A high-pass at 20 Hz passes an impulse through whole, with its peak
    // where the delay says.
    Rig r;
    r.still();
    r.s[fxp::TYPE] = 1.0f;
    r.s[fxp::FREQ] = 20.0f;
    r.s[fxp::RES] = 0.0f;
    Stereo a { impulse (512, 10), impulse (512, 10) };
    r.render (a);
    // Compares magnitudes, so a peak of either sign is found.
    const auto at = std::max_element (a.left.begin(), a.left.end(),
                                      [] (float x, float y)
                                      {
                                          return std::abs (x) < std::abs (y);
                                      });
    EXPECT_EQ (at - a.left.begin(), 10 + 83);
}

TEST (Engine, ReportSnapshotIsTakenOnce)
{
    Rig r;
    auto before = r.report();
    EXPECT_FALSE (before->hasProperty ("cutL"));
    Stereo a { noise (512, 0.1), noise (512, 0.1, 4) };
    r.render (a);
    auto first = r.report();
    for (auto* key : { "cutL", "cutR", "env", "lfoPh", "lfoN", "lfoL", "lfoR", "keyed", "rate", "circ" })
        EXPECT_TRUE (first->hasProperty (key)) << key;
    EXPECT_TRUE ((bool) first->getProperty ("live"));
    // No render came in between, so the values of the first report must be gone and live must be
    // false.
    auto second = r.report();
    EXPECT_FALSE (second->hasProperty ("cutL"));
    EXPECT_FALSE ((bool) second->getProperty ("live"));
}

TEST (Engine, ResetKeepsTheLfoRunning)
{
    Rig r;
    r.s[fxp::RATE] = 1.0f;
    Stereo a { noise (4800, 0.1), noise (4800, 0.1, 5) };
    r.render (a, 480);
    // Read before the reset. The next 480 samples at 1 Hz and 48 kHz add 0.01 of a cycle, so the
    // phase must continue from this value.
    const double before = r.report()->getProperty ("lfoPh");
    r.engine.reset();
    Stereo b { noise (480, 0.1), noise (480, 0.1, 6) };
    r.render (b, 480);
    EXPECT_NEAR ((double) r.report()->getProperty ("lfoPh"), before + 0.01, 1e-6);
}

TEST (Engine, EveryCircuitStaysFiniteAndBoundedWhenDrivenHard)
{
    for (int circuit = 0; circuit < 3; ++circuit)
        for (int type = 0; type < 5; ++type)
            for (int slope = 0; slope < 2; ++slope)
            {
                Rig r;
                r.s[fxp::CIRCUIT] = (float) circuit;
                r.s[fxp::TYPE] = (float) type;
                r.s[fxp::SLOPE] = (float) slope;
                r.s[fxp::RES] = 100.0f;
                r.s[fxp::DRIVE] = 100.0f;
                r.s[fxp::RATE] = 7.0f;
                r.s[fxp::DEPTH] = 5.0f;
                // At 0 dB the limit below applies to the filter's own level, with no output gain
                // to hide a rise.
                r.s[fxp::OUT] = 0.0f;
                Stereo a { saw (24000, 55.0, r.fs, 1.0), saw (24000, 82.0, r.fs, 1.0) };
                r.render (a);
                for (float v : a.left)
                {
                    ASSERT_TRUE (std::isfinite (v));
                    ASSERT_LT (std::abs (v), 100.0f) << circuit << "/" << type << "/" << slope;
                }
            }
}

TEST (Engine, ProcessingAllocatesNothingAfterPreparation)
{
    if (! testsupport::AllocationScope::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    Rig r;
    r.s[fxp::SYNC] = 1.0f;
    // Created before counting starts and reused for all blocks, so the test's own buffers add
    // nothing to the count.
    Stereo a { noise (512, 0.5), noise (512, 0.5, 7) };
    bm::HostInfo host;
    host.playing = true;
    host.hasPosition = true;
    host.hasBpm = true;
    r.render (a);  // first block after prepare
    long count = 0;
    {
        AllocationScope scope;
        for (int k = 0; k < 200; ++k)
        {
            // The divisors differ, so the changes fall in ever new combinations: the circuit moves
            // every 20 blocks, the shape every 7, the frequency (100 to 700 Hz) and drive (0, 30,
            // 60) with each one.
            r.s[fxp::CIRCUIT] = (float) (k / 20 % 3);
            r.s[fxp::SHAPE] = (float) (k / 7 % 7);
            r.s[fxp::FREQ] = 100.0f + 50.0f * (float) (k % 13);
            r.s[fxp::DRIVE] = (float) (k % 3) * 30.0f;
            host.ppq = k * 0.25;
            // The transport runs for 50 blocks and stops for 50, so starts and stops are covered
            // too.
            host.playing = (k / 50) % 2 == 0;
            r.render (a, 512, host);
        }
        // Taken while the scope is still open; the EXPECT comes after it, so its own work is not
        // counted.
        count = scope.count();
    }
    EXPECT_EQ (count, 0);
}
