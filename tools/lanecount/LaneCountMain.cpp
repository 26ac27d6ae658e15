// zarnet-lane-count: the Lite's sound (its fixed settings and the host
// parameters' defaults: Clean 24 dB low-pass, a synced sine LFO) through the
// engine's plain form or one level of its wide form, for a number of
// samples, and nothing else: the program an instruction counter watches
// (tools/lane-instructions.py runs it under valgrind).
//
//   zarnet-lane-count plain|sse2|avx2|avx512|neon|portable SAMPLES

#include "zarnet/ZarnetEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
std::vector<float> liteSettings()
{
    std::vector<float> s;
    for (const auto& p : fxp::list())
        s.push_back (p.def);
    s[fxp::CIRCUIT] = (float) fxp::Circuit::clean;
    s[fxp::TYPE] = (float) fxp::Response::lowPass;
    s[fxp::SLOPE] = (float) fxp::Slope::db24;
    s[fxp::SHAPE] = (float) fxp::Shape::sine;
    s[fxp::SYNC] = 1.0f;
    s[fxp::KEY] = 0.0f;
    return s;
}

template <bool Plain>
void runFor (zarnet::simd::Level level, long samples)
{
    auto engine = std::make_unique<zarnet::EngineT<Plain>>();
    if constexpr (! Plain) engine->setLevel (level);
    constexpr int block = 128;
    auto s = liteSettings();
    engine->prepare (48000.0, block, 2);
    engine->latencyHint (s.data());
    bm::HostInfo host;
    host.hasBpm = host.playing = host.hasPosition = true;
    std::vector<float> left (block), right (block);
    unsigned noise = 1;
    for (long done = 0; done < samples; done += block)
    {
        const int n = (int) std::min<long> (block, samples - done);
        for (int i = 0; i < n; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            left[(size_t) i] = (float) ((int) (noise >> 8) - (1 << 23)) / (float) (1 << 24);
            right[(size_t) i] = 0.5f * left[(size_t) i];
        }
        float* chans[2] = { left.data(), right.data() };
        juce::AudioBuffer<float> view (chans, 2, n);
        engine->process (view, s.data(), host);
        host.ppq += n / 48000.0 * host.bpm / 60.0;
    }
}
}

int main (int argc, char** argv)
{
    const long samples = argc == 3 ? std::atol (argv[2]) : 0;
    if (samples <= 0)
    {
        std::fprintf (stderr, "usage: zarnet-lane-count plain|sse2|avx2|avx512|neon|portable SAMPLES\n");
        return 2;
    }
    if (std::strcmp (argv[1], "plain") == 0)
    {
        runFor<true> (zarnet::simd::baseline(), samples);
        return 0;
    }
    for (int l = 0; l < zarnet::simd::LEVELS; ++l)
        if (std::strcmp (argv[1], zarnet::simd::levelName ((zarnet::simd::Level) l)) == 0)
        {
            if (! zarnet::simd::available ((zarnet::simd::Level) l))
            {
                std::fprintf (stderr, "zarnet-lane-count: this build or processor has no level %s\n", argv[1]);
                return 1;
            }
            runFor<false> ((zarnet::simd::Level) l, samples);
            return 0;
        }
    std::fprintf (stderr, "zarnet-lane-count: no level named %s\n", argv[1]);
    return 2;
}
