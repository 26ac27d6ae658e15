/*
 * Builds the stereo demo signal frame by frame from four sawtooth phases per channel and a shared
 * noise pulse, with a fixed random seed so that equal arguments give equal audio.
 */
#include "DemoSound.h"

#include <cmath>

namespace render
{

juce::AudioBuffer<float> demoSound (double fs, double seconds)
{
    const int n = (int) (fs * seconds);
    juce::AudioBuffer<float> out (2, n);
    const double notesHz[] = { 110.0, 164.81, 220.0, 261.63 };  // A2 E3 A3 C4
    const double eighth = 60.0 / 120.0 / 2.0;                   // seconds
    juce::Random noise (20261216);
    double phase[2][4] = {};

    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double sinceHit = std::fmod (t, eighth);
        // With a 0.25 s eighth the decay falls to exp(-15) before it restarts. Drawn once per
        // frame, outside the channel loop, so both sides get the same noise.
        const double hit = std::exp (-sinceHit * 60.0) * (noise.nextDouble() * 2.0 - 1.0) * 0.25;
        for (int c = 0; c < 2; ++c)
        {
            double saw = 0.0;
            for (int k = 0; k < 4; ++k)
            {
                const double detune = c == 0 ? 0.998 : 1.002;
                phase[c][k] += notesHz[k] * detune / fs;
                // Keeps the phase in [0, 1), so the saw spans -1 to 1.
                phase[c][k] -= std::floor (phase[c][k]);
                saw += 2.0 * phase[c][k] - 1.0;
            }
            const double fadeIn = std::min (1.0, t / 0.05), fadeOut = std::min (1.0, (seconds - t) / 0.2);
            out.setSample (c, i, (float) ((saw * 0.12 + hit) * fadeIn * fadeOut));
        }
    }
    return out;
}

}  // namespace render
