// The engine the product runs (both channels in SSE2 pairs) against its plain
// one-channel form: the same bits for every circuit, type, slope and drive.

#include "support/EngineRig.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
    template <bool Plain>
    Stereo renderWith (const std::vector<float>& settings, const Stereo& input, int block, std::function<void (int, std::vector<float>&)> automate)
    {
        zarnet::EngineT<Plain> e;
        auto s = settings;
        e.prepare (48000.0, block, 2);
        e.latencyHint (s.data());
        Stereo a = input;
        bm::HostInfo host;
        host.bpm = 128.0;
        host.hasBpm = true;
        host.playing = true;
        host.hasPosition = true;
        const int total = (int) a.left.size();
        for (int pos = 0, k = 0; pos < total; pos += block, ++k)
        {
            if (automate) automate (k, s);
            const int n = std::min (block, total - pos);
            float* chans[2] = { a.left.data(), a.right.data() };
            juce::AudioBuffer<float> view (chans, 2, pos, n);
            e.setSidechain (nullptr, nullptr);
            e.process (view, s.data(), host);
            host.ppq += n / 48000.0 * host.bpm / 60.0;
        }
        return a;
    }

    void expectSameBits (const std::vector<float>& s, const Stereo& in, const char* what,
                         std::function<void (int, std::vector<float>&)> automate = {})
    {
        const auto plain = renderWith<true> (s, in, 256, automate);
        const auto paired = renderWith<false> (s, in, 256, automate);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_EQ (plain.left[i], paired.left[i]) << what << " left at " << i;
            ASSERT_EQ (plain.right[i], paired.right[i]) << what << " right at " << i;
        }
    }
}

TEST (PairedForm, GivesTheSameBitsAsThePlainForm)
{
    Stereo loud { saw (12000, 110.0, 48000.0, 0.9), saw (12000, 165.0, 48000.0, 0.9) };
    for (int i = 0; i < 12000; ++i)
        loud.right[(size_t) i] += 0.2f * noise (1, 1.0, (unsigned) i + 1)[0];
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
                    const auto what = juce::String (circuit) + "/" + juce::String (type) + "/" + juce::String (slope) + "/" + juce::String (drive);
                    expectSameBits (s, loud, what.toRawUTF8());
                }
}

TEST (PairedForm, GivesTheSameBitsWhileSettingsMove)
{
    Stereo in { noise (24000, 0.5), noise (24000, 0.5, 77) };
    auto s = fullDefaults();
    s[fxp::SYNC] = 1.0f;
    expectSameBits (s, in, "automated", [] (int k, std::vector<float>& v) {
        v[fxp::CIRCUIT] = (float) ((k / 3) % 3);
        v[fxp::SHAPE] = (float) ((k / 5) % 7);
        v[fxp::DRIVE] = (float) (k % 4) * 25.0f;
        v[fxp::FREQ] = 200.0f * (float) (1 + k % 9);
        v[fxp::SLOPE] = (float) ((k / 7) % 2);
    });
}
