// The engine the product runs (the wide form, at every instruction-set level
// this processor has) against its plain one-channel form: the same bits, as
// doubles straight out of the engine, for every circuit, type, slope and
// drive, with settings moving, at 44.1, 48 and 96 kHz, for block lengths that
// do and do not fill whole registers.

#include "support/EngineRig.h"
#include "zarnet/ZarnetPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace testsupport;

namespace
{
using zarnet::simd::Level;

/** An engine that keeps a copy of every sample its run() hook produces. */
template <bool Plain>
struct Recorded : zarnet::EngineT<Plain>
{
    // One entry per sample, in order over the whole render; run() appends, so nothing here is
    // cleared between blocks.
    std::vector<double> left, right;
    void run (double* l, double* r, int n) override
    {
        // The base call must come first: it works in place, so l and r hold the engine's output
        // only once it has returned.
        zarnet::EngineT<Plain>::run (l, r, n);
        left.insert (left.end(), l, l + n);
        right.insert (right.end(), r, r + n);
    }
};

using Automation = std::function<void (int, std::vector<float>&)>;

// Both stages of one render. The doubles are compared bit for bit, because narrowing to float
// could hide a difference in the last places.
struct Rendered
{
    std::vector<double> left, right;  // the engine's own output
    Stereo out;                       // after the frame
};

// Runs one fresh engine over the input in blocks and returns what it made. Settings and input are
// copied, so automation and in-place processing cannot leak into the next render, and the results
// can be compared between levels.
template <bool Plain>
Rendered render (Level level, double fs, const std::vector<float>& settings, const Stereo& input, int block,
                 const Automation& automate)
{
    auto e = std::make_unique<Recorded<Plain>>();
    // The plain form ignores the level argument. For the wide form the level is read back, since a
    // silent fallback would otherwise test one level under another's name.
    if constexpr (! Plain)
    {
        e->setLevel (level);
        EXPECT_EQ (e->level(), level);
    }
    auto s = settings;
    e->prepare (fs, block, 2);
    e->latencyHint (s.data());
    Stereo a = input;
    e->left.reserve (a.left.size());
    e->right.reserve (a.left.size());
    bm::HostInfo host;
    host.bpm = 128.0;
    host.hasBpm = true;
    host.playing = true;
    host.hasPosition = true;
    const int total = (int) a.left.size();
    // k counts blocks and drives the automation; pos counts samples. The last block may be short:
    // 6000 samples in blocks of 256 make 23 full blocks and one of 112.
    for (int pos = 0, k = 0; pos < total; pos += block, ++k)
    {
        if (automate) automate (k, s);
        const int n = std::min (block, total - pos);
        float* chans[2] = { a.left.data(), a.right.data() };
        // The view refers to the channels of a, starting at pos, and owns no samples, so process()
        // writes its result straight into a.
        juce::AudioBuffer<float> view (chans, 2, pos, n);
        e->setSidechain (nullptr, nullptr);
        e->process (view, s.data(), host);
        // Advances by the samples really processed, in quarter notes: 256 samples at 48 kHz and
        // 128 BPM are 256 / 48000 * 128 / 60, about 0.0114.
        host.ppq += n / fs * host.bpm / 60.0;
    }
    return { std::move (e->left), std::move (e->right), std::move (a) };
}

// Stricter than ==, which takes 0.0 and -0.0 as equal; it also accepts two NaNs with the same bit
// pattern, which == would reject.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

std::vector<Level> levelsHere()
{
    std::vector<Level> out;
    for (int l = 0; l < zarnet::simd::LEVELS; ++l)
        if (zarnet::simd::available ((Level) l)) out.push_back ((Level) l);
    return out;
}

// Renders the plain form once as the reference, then each available level against it. Every render
// restarts the automation at block 0 from the same settings, so the callback must depend on
// nothing but its arguments. A failed ASSERT leaves only this function; callers that loop check
// HasFatalFailure() themselves.
void expectSameBits (double fs, const std::vector<float>& s, const Stereo& in, const std::string& what, int block = 256,
                     const Automation& automate = {})
{
    const auto plain = render<true> (zarnet::simd::baseline(), fs, s, in, block, automate);
    // run() must have produced exactly one sample per input sample; the loops below index by these
    // sizes.
    ASSERT_EQ (plain.left.size(), in.left.size());
    for (const Level level : levelsHere())
    {
        const auto wide = render<false> (level, fs, s, in, block, automate);
        const std::string where = what + " at " + zarnet::simd::levelName (level);
        ASSERT_EQ (wide.left.size(), plain.left.size()) << where;
        for (size_t i = 0; i < plain.left.size(); ++i)
        {
            ASSERT_TRUE (sameBits (plain.left[i], wide.left[i]))
                << where << ": left differs at " << i << ": " << plain.left[i] << " vs " << wide.left[i];
            ASSERT_TRUE (sameBits (plain.right[i], wide.right[i])) << where << ": right differs at " << i;
        }
        // The final floats are compared by value, so here zeros of either sign match, while a NaN
        // fails even against another NaN.
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_EQ (plain.out.left[i], wide.out.left[i]) << where << " (after the frame) at " << i;
            ASSERT_EQ (plain.out.right[i], wide.out.right[i]) << where << " (after the frame) at " << i;
        }
    }
}

/** Loud, different on each side, so every lane carries its own signal. */
Stereo loudInput (int n, double fs)
{
    Stereo loud { saw (n, 110.0, fs, 0.9), saw (n, 165.0, fs, 0.9) };
    const auto hiss = noise (n, 0.2, 5);
    for (int i = 0; i < n; ++i)
        loud.right[(size_t) i] += hiss[(size_t) i];
    return loud;
}
}

TEST (WideForm, TheBuildHasItsArchitecturesLevelsAndNoOthers)
{
    // x86-64: sse2 on every processor, avx2 and avx512 where it has them;
    // AArch64: neon, and the portable level; elsewhere the portable one alone.
    using P = std::vector<std::pair<Level, bool>>;
    // A level missing from a row is not checked. On x86-64 that leaves out avx2 and avx512, whose
    // answer depends on the processor running the test.
    const P expected =
        zarnet::platform::X86_64    ? P { { Level::sse2, true }, { Level::neon, false }, { Level::portable, false } }
        : zarnet::platform::AARCH64 ? P { { Level::neon, true },
                                          { Level::portable, true },
                                          { Level::sse2, false },
                                          { Level::avx2, false },
                                          { Level::avx512, false } }
                                    : P { { Level::portable, true }, { Level::neon, false }, { Level::sse2, false } };
    for (const auto& [level, built] : expected)
        EXPECT_EQ (zarnet::simd::available (level), built) << zarnet::simd::levelName (level);
    // On AArch64 the baseline is the portable level although neon is available, so baseline and
    // widest differ there.
    EXPECT_EQ (zarnet::simd::baseline(), zarnet::platform::X86_64 ? Level::sse2 : Level::portable);
    if (zarnet::platform::AARCH64)
    {
        EXPECT_EQ (zarnet::simd::widest(), Level::neon);
    }
    // The plain form reads its cutoffs through the baseline's kernels.
    zarnet::EngineT<true> plain;
    EXPECT_EQ (plain.level(), zarnet::simd::baseline());
}

TEST (WideForm, TheEngineRunsTheChosenLevelWhichIsTheWidestUnlessForced)
{
    EXPECT_TRUE (zarnet::simd::available (zarnet::simd::baseline()));
    EXPECT_TRUE (zarnet::simd::available (zarnet::simd::chosen()));
    EXPECT_TRUE (zarnet::simd::available (zarnet::simd::widest()));
    zarnet::Engine e;
    EXPECT_EQ (e.level(), zarnet::simd::chosen());

    // ZARNET_SIMD forces an available level (ctest runs this once with it set).
    const char* forced = std::getenv ("ZARNET_SIMD");
    // Stays the widest when the variable is unset, names no known level, or names one that is not
    // available here.
    Level expected = zarnet::simd::widest();
    for (int l = 0; l < zarnet::simd::LEVELS; ++l)
        if (forced != nullptr && std::strcmp (forced, zarnet::simd::levelName ((Level) l)) == 0
            && zarnet::simd::available ((Level) l))
            expected = (Level) l;
    // The null check matters in the message too: a null char pointer must not be streamed.
    EXPECT_EQ (zarnet::simd::chosen(), expected) << "ZARNET_SIMD=" << (forced != nullptr ? forced : "(unset)");
}

TEST (WideForm, EveryLevelGivesThePlainFormsBitsForEveryCircuitTypeSlopeAndDrive)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto loud = loudInput (6000, fs);
        // 3 circuits, 5 types, 2 slopes and 2 drives make 60 cases per sample rate, each with one
        // plain render and one per available level.
        for (int circuit = 0; circuit < 3; ++circuit)
            for (int type = 0; type < 5; ++type)
                for (int slope = 0; slope < 2; ++slope)
                    for (float drive : { 0.0f, 70.0f })
                    {
                        auto s = fullDefaults();
                        s[fxp::CIRCUIT] = (float) circuit;
                        s[fxp::TYPE] = (float) type;
                        s[fxp::SLOPE] = (float) slope;
                        s[fxp::DRIVE] = drive;
                        s[fxp::RES] = 85.0f;
                        s[fxp::RATE] = 3.0f;
                        s[fxp::AMOUNT] = 2.0f;
                        s[fxp::PHASE] = 90.0f;
                        const auto what = std::to_string ((int) fs) + " Hz circuit " + std::to_string (circuit)
                                        + " type " + std::to_string (type) + " slope " + std::to_string (slope)
                                        + " drive " + std::to_string ((int) drive);
                        expectSameBits (fs, s, loud, what);
                        // Stops at the first mismatch instead of repeating it through the
                        // remaining combinations.
                        if (HasFatalFailure()) return;
                    }
    }
}

TEST (WideForm, EveryLevelGivesThePlainFormsBitsWhileSettingsMove)
{
    // Blocks of 77 samples: slices that do not fill whole registers.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // 20000 samples in blocks of 77 give 259 full blocks and a last one of 57, so k runs from
        // 0 to 259.
        Stereo in { noise (20000, 0.5), noise (20000, 0.5, 77) };
        auto s = fullDefaults();
        s[fxp::SYNC] = 1.0f;
        expectSameBits (fs, s, in, "automated at " + std::to_string ((int) fs) + " Hz", 77,
                        [] (int k, std::vector<float>& v)
                        {
                            // The settings change at different periods, so their combinations keep
                            // shifting. At k = 20: circuit 0, shape 4, drive 0, frequency 600,
                            // slope 0, type 1, resonance 260 % 101 = 58.
                            v[fxp::CIRCUIT] = (float) ((k / 3) % 3);
                            v[fxp::SHAPE] = (float) ((k / 5) % 7);
                            v[fxp::DRIVE] = (float) (k % 4) * 25.0f;
                            v[fxp::FREQ] = 200.0f * (float) (1 + k % 9);
                            v[fxp::SLOPE] = (float) ((k / 7) % 2);
                            v[fxp::TYPE] = (float) ((k / 11) % 5);
                            // 13 and 101 share no factor, so 101 successive blocks visit each
                            // whole value from 0 to 100 once.
                            v[fxp::RES] = (float) ((k * 13) % 101);
                        });
        if (HasFatalFailure()) return;
    }
}

TEST (WideForm, EveryLevelGivesThePlainFormsBitsForOddBlockLengths)
{
    // One sample at a time, and lengths around a register's width.
    Stereo in = loudInput (3000, 48000.0);
    auto s = fullDefaults();
    s[fxp::CIRCUIT] = 2.0f;
    s[fxp::DRIVE] = 60.0f;
    // Some lengths also leave a short last block: of 3000 samples, blocks of 7 leave 4 and blocks
    // of 129 leave 33.
    for (const int block : { 1, 3, 7, 9, 127, 129 })
    {
        expectSameBits (48000.0, s, in, "Bite in blocks of " + std::to_string (block), block);
        if (HasFatalFailure()) return;
    }
}

TEST (WideForm, AnUnavailableLevelFallsBackToTheWidestAvailable)
{
    for (int l = 0; l < zarnet::simd::LEVELS; ++l)
    {
        // The returned table carries its own level, which shows whether the request was met or
        // replaced; asking for an unavailable level must still give a usable table.
        const auto& k = zarnet::simd::kernels ((Level) l);
        EXPECT_TRUE (zarnet::simd::available (k.level));
        if (zarnet::simd::available ((Level) l)) EXPECT_EQ (k.level, (Level) l);
        else EXPECT_EQ (k.level, zarnet::simd::widest());
    }
}
