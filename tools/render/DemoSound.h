#pragma once
// A short built-in sound for trying the filter without a file: a detuned saw
// chord with a pulse of noise on every eighth note, at 120 BPM.

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{

juce::AudioBuffer<float> demoSound (double sampleRate, double seconds);

}  // namespace render
