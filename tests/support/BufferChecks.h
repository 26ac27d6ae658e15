#pragma once
// Small helpers over JUCE audio buffers that the batteries share: noise to
// feed a processor, and a count of the samples no output should hold.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cfloat>
#include <cmath>

namespace testsupport
{

/** Fills every channel with uniform noise of peak `level`. */
inline void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r, float level = 0.5f)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, (r.nextFloat() * 2.0f - 1.0f) * level);
}

/** Output samples that are NaN, infinite or subnormal. */
inline int badSamples (const juce::AudioBuffer<float>& b)
{
    int bad = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (c, i);
            bad += ! std::isfinite (v) || (v != 0.0f && std::abs (v) < FLT_MIN);
        }
    return bad;
}

}  // namespace testsupport
