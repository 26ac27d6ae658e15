#pragma once
// A full filter engine with a settings array, and measuring helpers.

#include "support/TestSignals.h"
#include "zarnet/ZarnetEngine.h"

#include <cmath>

namespace testsupport
{

inline std::vector<float> fullDefaults()
{
    std::vector<float> s;
    for (const auto& p : fxp::list())
        s.push_back (p.def);
    return s;
}

struct Rig
{
    zarnet::Engine engine;
    std::vector<float> s = fullDefaults();
    double fs;

    explicit Rig (double rate = 48000.0, int block = 512) : fs (rate)
    {
        s[fxp::OUT] = 0.0f;
        engine.prepare (fs, block, 2);
        engine.latencyHint (s.data());
    }

    /** Fixed cutoff: no LFO, no envelope. */
    Rig& still()
    {
        s[fxp::DEPTH] = 0.0f;
        s[fxp::AMOUNT] = 0.0f;
        return *this;
    }

    juce::DynamicObject::Ptr report()
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        engine.report (*o);
        return o;
    }

    void render (Stereo& a, int block = 512, bm::HostInfo host = {}) { renderBlocks (engine, a, s, block, host, fs); }
};

/** Amplitude of the component at hz in y[from, from + len) (lock-in). */
inline double amplitudeAt (const Signal& y, double hz, double fs, int from, int len)
{
    double c = 0.0, q = 0.0;
    for (int i = from; i < from + len; ++i)
    {
        const double ph = 2.0 * M_PI * hz * i / fs;
        c += y[(size_t) i] * std::cos (ph);
        q += y[(size_t) i] * std::sin (ph);
    }
    return 2.0 * std::sqrt (c * c + q * q) / len;
}

inline double dB (double v) { return 20.0 * std::log10 (v); }

}  // namespace testsupport
