// What no input and no automation lane may do to the sound: leave it
// non-finite or unbounded, leave denormals behind, or click.

#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace testsupport;

namespace
{
// Lets the test look at the filter memory and the follower.
struct OpenEngine : zarnet::Engine
{
    bool memoryIsClean() const
    {
        for (const auto& copy : mem)
            for (const auto& slot : copy)
                for (double v : slot)
                    if (! std::isfinite (v) || (v != 0.0 && std::abs (v) < DBL_MIN)) return false;
        for (double v : ring)
            if (v != 0.0 && std::abs (v) < DBL_MIN) return false;
        return std::isfinite (envRaw) && std::isfinite (envNow) && std::isfinite (envPk);
    }
};

Signal hostile (int n, int kind)
{
    switch (kind)
    {
        case 0: return constant (n, 1.0f);  // full-scale DC
        case 1:
        {
            auto s = saw (n, 60.0, 48000.0, 1.0);
            for (auto& v : s)
                v = v > 0 ? 1.0f : -1.0f;
            return s;
        }  // clipped square
        case 2:
        {
            auto s = noise (n, 15.85, 3);
            for (int i = n / 3; i < n; ++i)
                s[(size_t) i] *= 0.01f;
            return s;
        }  // +24 dBFS burst, then quiet
        case 3:
        {
            auto s = sine (n, 110.0, 48000.0, 0.8);
            for (int i = 0; i < n; i += 97)
                s[(size_t) i] = std::nanf ("");
            return s;
        }
        case 4:
        {
            auto s = sine (n, 3000.0, 48000.0, 0.8);
            for (int i = 5; i < n; i += 211)
                s[(size_t) i] = (i % 2) ? INFINITY : -INFINITY;
            return s;
        }
        default:
        {
            Signal s ((size_t) n, 1e-39f);
            for (int i = 0; i < n; i += 2)
                s[(size_t) i] = -3e-42f;
            return s;
        }  // denormals only
    }
}
}

// Input is limited to +-64 and the strongest resonance lifts a tone at the
// cutoff by Q_MAX = 40 (a square's fundamental by 4/pi more), so with "out" at
// 0 dB no output can pass 64 * 40 * 4/pi, about 3300.
constexpr double OUTPUT_BOUND = 64.0 * 40.0 * 4.0 / M_PI;

TEST (Robustness, HostileInputsStayFiniteAndBoundedAtEveryCircuit)
{
    double loudest = 0.0;
    for (int circuit = 0; circuit < 3; ++circuit)
        for (int type = 0; type < 5; ++type)
            for (int slope = 0; slope < 2; ++slope)
            {
                OpenEngine e;
                auto s = fullDefaults();
                s[fxp::CIRCUIT] = (float) circuit;
                s[fxp::TYPE] = (float) type;
                s[fxp::SLOPE] = (float) slope;
                s[fxp::RES] = 100.0f;
                s[fxp::DRIVE] = 100.0f;
                s[fxp::OUT] = 0.0f;
                s[fxp::FREQ] = 60.0f;
                e.prepare (48000.0, 512, 2);
                e.latencyHint (s.data());
                for (int kind = 0; kind < 6; ++kind)
                {
                    Stereo a { hostile (12000, kind), hostile (12000, (kind + 1) % 6) };
                    renderBlocks (e, a, s, 512);
                    for (size_t i = 0; i < a.left.size(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite (a.left[i]) && std::isfinite (a.right[i]))
                            << circuit << "/" << type << "/" << slope << " input " << kind;
                        loudest = std::max ({ loudest, (double) std::abs (a.left[i]), (double) std::abs (a.right[i]) });
                    }
                    ASSERT_TRUE (e.memoryIsClean()) << circuit << "/" << type << "/" << slope << " input " << kind;
                }
            }
    EXPECT_LT (loudest, OUTPUT_BOUND);
    std::cout << "loudest output of the hostile inputs: " << loudest << " (bound " << OUTPUT_BOUND << ")\n";
}

TEST (Robustness, BadSamplesCostNothingButThemselves)
{
    // NaN, infinities and denormals are cleaned to 0, +-64 and 0 on the way
    // in; the output is exactly what the cleaned input gives, so the engine
    // has recovered before the next slice.
    Stereo dirty { hostile (9600, 3), hostile (9600, 4) };
    Stereo clean = dirty;
    for (auto* ch : { &clean.left, &clean.right })
        for (auto& v : *ch)
            v = std::isnan (v) ? 0.0f : std::isinf (v) ? (v > 0 ? 64.0f : -64.0f) : v;
    Rig a, b;
    a.s[fxp::CIRCUIT] = b.s[fxp::CIRCUIT] = 2.0f;
    a.s[fxp::DRIVE] = b.s[fxp::DRIVE] = 40.0f;
    a.render (dirty);
    b.render (clean);
    for (size_t i = 0; i < dirty.left.size(); ++i)
    {
        ASSERT_EQ (dirty.left[i], clean.left[i]) << i;
        ASSERT_EQ (dirty.right[i], clean.right[i]) << i;
    }
}

TEST (Robustness, SilenceAfterLoudSoundLeavesNoDenormalsOrTail)
{
    OpenEngine e;
    auto s = fullDefaults();
    s[fxp::RES] = 100.0f;
    s[fxp::CIRCUIT] = 1.0f;
    e.prepare (48000.0, 256, 2);
    e.latencyHint (s.data());
    Stereo loud { noise (4800, 1.0), noise (4800, 1.0, 5) };
    renderBlocks (e, loud, s, 256);
    Stereo quiet { constant (48000 * 4, 0.0f), constant (48000 * 4, 0.0f) };
    renderBlocks (e, quiet, s, 256);
    EXPECT_TRUE (e.memoryIsClean());
    EXPECT_LT (peak (quiet.left, 48000 * 3), 1.3e-4);
    EXPECT_EQ (peak (quiet.left, 48000 * 4 - 256), 0.0);  // settled to true silence
}

namespace
{
double largestStep (const Signal& s, int from, int to)
{
    double m = 0.0;
    for (int i = std::max (1, from); i < to; ++i)
        m = std::max (m, (double) std::abs (s[(size_t) i] - s[(size_t) i - 1]));
    return m;
}
}

TEST (Robustness, NoSettingJumpClicks)
{
    // A steady tone; at 0.25 s one setting jumps from one end of its range to
    // the other. Every setting glides (or cross-fades) over 20 ms, so in the
    // first 2 ms after the change reaches the output (83 samples later) the
    // largest sample-to-sample step stays within half again of the tone's own
    // steps (before the jump, or once settled at the new level); a step, a
    // reset or an unsmoothed switch would be many times larger.
    const auto specs = fxp::list();
    bm::HostInfo host;
    host.bpm = 120.0;
    host.hasBpm = true;
    host.playing = true;
    host.hasPosition = true;
    for (int index = 0; index < fxp::COUNT; ++index)
    {
        const auto& p = specs[(size_t) index];
        for (int direction = 0; direction < 2; ++direction)
        {
            Rig r;
            r.s[fxp::RES] = 60.0f;
            r.s[fxp::DEPTH] = 1.0f;
            const float from = direction == 0 ? p.min : p.max;
            const float to = direction == 0 ? p.max : p.min;
            r.s[(size_t) index] = from;
            const int n = 48000, jumpAt = 12000;
            Stereo a { sine (n, 220.0, 48000.0, 0.5), sine (n, 330.0, 48000.0, 0.5) };
            // Before the jump
            Stereo first { Signal (a.left.begin(), a.left.begin() + jumpAt),
                           Signal (a.right.begin(), a.right.begin() + jumpAt) };
            renderBlocks (r.engine, first, r.s, 128, host, r.fs);
            r.s[(size_t) index] = to;
            host.ppq = jumpAt / 48000.0 * 2.0;
            Stereo second { Signal (a.left.begin() + jumpAt, a.left.end()),
                            Signal (a.right.begin() + jumpAt, a.right.end()) };
            renderBlocks (r.engine, second, r.s, 128, host, r.fs);
            host.ppq = 0.0;

            const double before = largestStep (first.left, 6000, jumpAt);
            const double after = largestStep (second.left, 24000, (int) second.left.size());
            const double during = largestStep (second.left, 0, zarnet::LATENCY + 96);
            EXPECT_LE (during, 1.5 * std::max (before, after) + 1e-4)
                << p.id << " from " << from << " to " << to << ": own steps " << before << " / " << after;
        }
    }
}
