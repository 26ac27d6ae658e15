/*
 * Builds repeatable test signals, measures their level, and drives an engine over them in
 * host-sized blocks. The generators return new vectors, while the two render functions wrap the
 * caller's samples as channel pointers for one shared loop that works in place. The transport is
 * passed by value, so a render call starts from the position its caller gave and leaves that
 * caller's copy unchanged.
 */
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{

Signal noise (int n, double amplitude, unsigned seed)
{
    juce::Random r ((juce::int64) seed);
    Signal s ((size_t) n);
    // A draw of 0.75 with amplitude 0.5 becomes (1.5 - 1) * 0.5 = 0.25.
    for (auto& v : s)
        v = (float) ((r.nextDouble() * 2.0 - 1.0) * amplitude);
    return s;
}

Signal sine (int n, double hz, double fs, double amplitude)
{
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs));
    return s;
}

Signal saw (int n, double hz, double fs, double amplitude)
{
    Signal s ((size_t) n);
    double p = 0.0;
    for (int i = 0; i < n; ++i)
    {
        s[(size_t) i] = (float) (amplitude * (2.0 * p - 1.0));
        p += hz / fs;
        // Keeps the phase within one cycle: 12000 Hz at 48000 steps by 0.25, giving -1, -0.5, 0,
        // 0.5 times the amplitude before it wraps.
        p -= std::floor (p);
    }
    return s;
}

Signal impulse (int n, int at, float height)
{
    Signal s ((size_t) n, 0.0f);
    s[(size_t) at] = height;
    return s;
}

Signal constant (int n, float value) { return Signal ((size_t) n, value); }

double rms (const Signal& s, int from, int to)
{
    if (to < 0) to = (int) s.size();
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) s[(size_t) i] * s[(size_t) i];
    return to > from ? std::sqrt (sum / (to - from)) : 0.0;
}

double peak (const Signal& s, int from, int to)
{
    if (to < 0) to = (int) s.size();
    double m = 0.0;
    for (int i = from; i < to; ++i)
        m = std::max (m, (double) std::abs (s[(size_t) i]));
    return m;
}

namespace
{
    void run (bm::Engine& engine, float* const* chans, int numChans, int total, const std::vector<float>& params,
              int block, bm::HostInfo host, double fs)
    {
        for (int pos = 0; pos < total; pos += block)
        {
            // The last block may be short: 1000 samples in blocks of 512 run as 512 and 488.
            // `block` must be positive or the loop never advances.
            const int n = std::min (block, total - pos);
            juce::AudioBuffer<float> view (chans, numChans, pos, n);
            engine.setSidechain (nullptr, nullptr);
            engine.process (view, params.data(), host);
            // Samples to quarter notes: 480 samples at 48000 Hz and 120 bpm add 0.01 * 2 = 0.02.
            if (host.playing && host.hasPosition) host.ppq += n / fs * host.bpm / 60.0;
        }
    }
}

void renderBlocks (bm::Engine& engine, Stereo& audio, const std::vector<float>& params, int block, bm::HostInfo host,
                   double fs)
{
    // The length comes from the left channel, so the right one must be at least as long.
    float* chans[2] = { audio.left.data(), audio.right.data() };
    run (engine, chans, 2, (int) audio.left.size(), params, block, host, fs);
}

void renderBlocksMono (bm::Engine& engine, Signal& audio, const std::vector<float>& params, int block,
                       bm::HostInfo host, double fs)
{
    float* chans[1] = { audio.data() };
    run (engine, chans, 1, (int) audio.size(), params, block, host, fs);
}

}  // namespace testsupport
