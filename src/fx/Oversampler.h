#pragma once
// Runs a per-sample function at four times the sample rate (Oversampler), or at
// eight with OversamplerMore nested inside, through the half-band filters of
// Halfband.h. Fixed delay: 80 base-rate samples for four times, 83 for eight.
// Everything is fixed-size circular buffers with power-of-two masks, so the
// audio thread never allocates.

#include "fx/Halfband.h"

#include <cstring>

namespace bm::fx
{

constexpr int OS_LATENCY = 80;      // base-rate samples, four-times chain
constexpr int OS_MORE_LATENCY = 3;  // added by the nested doubling

class Oversampler
{
public:
    static constexpr int HB_TAPS = 36;  // odd-distance taps of the 1x<->2x filter
    static constexpr int HB2_TAPS = 8;  // odd-distance taps of the 2x<->4x filter

    Oversampler() : hb (os::HB().data()), hb2 (os::HB2().data()) {}

    void reset()
    {
        std::memset (x, 0, sizeof (x));
        std::memset (w, 0, sizeof (w));
        std::memset (bx, 0, sizeof (bx));
        std::memset (bw, 0, sizeof (bw));
        i = 0;
        j = 0;
    }

    /** One base-rate sample in, one out; fn(value, phase) is called for the four
        4x samples in time order (phase 0..3) and returns the processed sample. */
    template <typename F>
    double step (double v, F&& fn)
    {
        x[i & 127] = v;

        // 1x -> 2x: the even sample is a delayed copy, the odd one the filter.
        const double e = x[(i - HB_TAPS) & 127];
        double acc = 0.0;
        for (int t = 0; t < HB_TAPS; ++t)
            acc += hb[t] * (x[(i - HB_TAPS - t) & 127] + x[(i - HB_TAPS + 1 + t) & 127]);
        const double o = 2.0 * acc;

        for (int h = 0; h < 2; ++h)
        {
            bx[j & 63] = h == 0 ? e : o;

            // 2x -> 4x
            const double first = bx[(j - HB2_TAPS) & 63];
            double a2 = 0.0;
            for (int t = 0; t < HB2_TAPS; ++t)
                a2 += hb2[t] * (bx[(j - HB2_TAPS - t) & 63] + bx[(j - HB2_TAPS + 1 + t) & 63]);
            const double second = 2.0 * a2;

            bw[(2 * j) & 127] = fn (first, 2 * h);
            bw[(2 * j + 1) & 127] = fn (second, 2 * h + 1);

            // 4x -> 2x, only the sample that is kept
            const int c2 = 2 * (j - HB2_TAPS);
            double d2 = 0.5 * bw[c2 & 127];
            for (int t = 0; t < HB2_TAPS; ++t)
                d2 += hb2[t] * (bw[(c2 - 2 * t - 1) & 127] + bw[(c2 + 2 * t + 1) & 127]);
            w[(2 * i + h) & 255] = d2;

            j = j + 1;
        }

        // 2x -> 1x
        const int c = 2 * (i - HB_TAPS);
        double y = 0.5 * w[c & 255];
        for (int t = 0; t < HB_TAPS; ++t)
            y += hb[t] * (w[(c - 2 * t - 1) & 255] + w[(c + 2 * t + 1) & 255]);

        i = (i + 1) & 65535;
        j = j & 65535;
        return y;
    }

private:
    const double* hb;
    const double* hb2;
    double x[128] {};
    double w[256] {};
    double bx[64] {};
    double bw[128] {};
    int i = 0;
    int j = 0;
};

class OversamplerMore
{
public:
    static constexpr int HB3_TAPS = 6;

    OversamplerMore() : hb3 (os::HB3().data()) {}

    void reset()
    {
        std::memset (x, 0, sizeof (x));
        std::memset (w, 0, sizeof (w));
        i = 0;
    }

    /** One 4x sample in, one out; fn(value, phase) runs for the two 8x samples. */
    template <typename G>
    double step (double v, G&& fn)
    {
        x[i & 31] = v;
        double acc = 0.0;
        for (int t = 0; t < HB3_TAPS; ++t)
            acc += hb3[t] * (x[(i - HB3_TAPS - t) & 31] + x[(i - HB3_TAPS + 1 + t) & 31]);
        w[(2 * i) & 63] = fn (x[(i - HB3_TAPS) & 31], 0);
        w[(2 * i + 1) & 63] = fn (2.0 * acc, 1);

        const int c = 2 * (i - HB3_TAPS);
        double y = 0.5 * w[c & 63];
        for (int t = 0; t < HB3_TAPS; ++t)
            y += hb3[t] * (w[(c - 2 * t - 1) & 63] + w[(c + 2 * t + 1) & 63]);

        i = (i + 1) & 65535;
        return y;
    }

private:
    const double* hb3;
    double x[32] {};
    double w[64] {};
    int i = 0;
};

}  // namespace bm::fx
