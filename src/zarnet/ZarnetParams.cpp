#include "zarnet/ZarnetParams.h"

namespace fxp
{

namespace
{
    template <size_t N>
    juce::StringArray names (const char* const (&list)[N])
    {
        return juce::StringArray (list, (int) N);
    }
}  // namespace

std::vector<bm::ParamSpec> list()
{
    using P = bm::ParamSpec;
    return {
        P::range ("freq", "FREQUENCY", 20.0f, 20000.0f, 900.0f, "Hz", P::Log),
        P::range ("res", "RESONANCE", 0.0f, 100.0f, 35.0f, "%", P::Linear),
        P::range ("drive", "DRIVE", 0.0f, 100.0f, 0.0f, "%", P::Linear),
        P::range ("depth", "LFO DEPTH", 0.0f, 5.0f, 2.0f, "oct", P::Linear),
        P::range ("rate", "LFO RATE", 0.01f, 30.0f, 0.25f, "Hz", P::Log),
        P::range ("amount", "ENV AMOUNT", -6.0f, 6.0f, 0.0f, "oct", P::Linear),
        P::range ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", P::Linear),
        P::range ("out", "OUTPUT", -24.0f, 24.0f, -3.0f, "dB", P::Decibel),
        P::range ("tempo", "TEMPO", 40.0f, 240.0f, 120.0f, "BPM", P::Linear),
        P::range ("phase", "LFO PHASE", 0.0f, 180.0f, 30.0f, "deg", P::Linear),
        P::range ("sens", "ENV SENS", -24.0f, 24.0f, 0.0f, "dB", P::Decibel),
        P::range ("attack", "ENV ATTACK", 0.1f, 200.0f, 5.0f, "ms", P::Time),
        P::range ("release", "ENV RELEASE", 10.0f, 2000.0f, 150.0f, "ms", P::Time),
        P::choice ("circuit", "Circuit", names (CIRCUIT_NAMES), (float) Circuit::clean),
        P::choice ("type", "Type", names (RESPONSE_NAMES), (float) Response::lowPass),
        P::choice ("slope", "Slope", names (SLOPE_NAMES), (float) Slope::db24),
        P::choice ("shape", "LFO", names (SHAPE_NAMES), (float) Shape::sine),
        P::choice ("div", "Per", names (DIVISION_NAMES), (float) Division::quarter),
        P::toggle ("sync", "Sync", 0.0f),
        P::toggle ("key", "Ext key", 0.0f),
        P::toggle ("bypass", "Bypass", 0.0f),
    };
}

}  // namespace fxp
