#pragma once
// The oversampler of Oversampler.h for both channels at once: each sample is a
// pair (left, right) in one SSE2 register, so every lane does exactly the
// operations of the one-channel form, in the same order, and gives the same
// bits. The circular buffers are kept twice over (every write lands at p and
// p + N), so each filter reads one contiguous window with no index masking.

#include "fx/Halfband.h"
#include "fx/Oversampler.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace bm::fx
{

/** A circular buffer of N sample pairs, mirrored so that any window of up to
    N pairs ending at the newest one is contiguous. */
template <int N>
struct MirroredPairs
{
    alignas (16) double data[(size_t) (2 * N * 2)] {};

    void clear() { std::memset (data, 0, sizeof (data)); }
    void put (int pos, __m128d v)
    {
        const int p = pos & (N - 1);
        _mm_store_pd (data + 2 * p, v);
        _mm_store_pd (data + 2 * (p + N), v);
    }
    /** The pair at (pos & (N-1)), read from the copy that keeps `window`
        following pairs contiguous. */
    const double* from (int pos) const { return data + 2 * (pos & (N - 1)); }
};

/** A coefficient set with every tap held twice, once per lane. */
template <int TAPS>
struct PairedTaps
{
    alignas (16) double h[(size_t) (2 * TAPS)] {};

    explicit PairedTaps (const std::vector<double>& taps)
    {
        for (int t = 0; t < TAPS; ++t)
            h[2 * t] = h[2 * t + 1] = taps[(size_t) t];
    }
    __m128d operator[] (int t) const { return _mm_load_pd (h + 2 * t); }
};

/** acc = sum over t of h[t] * (a[-t] + b[t]), accumulated in t order, where a
    walks backwards and b forwards through contiguous pairs. */
template <int TAPS>
inline __m128d symmetricSum (const PairedTaps<TAPS>& h, const double* a, const double* b)
{
    __m128d acc = _mm_setzero_pd();
#pragma GCC unroll 36
    for (int t = 0; t < TAPS; ++t)
    {
        const __m128d sum = _mm_add_pd (_mm_load_pd (a - 2 * t), _mm_load_pd (b + 2 * t));
        acc = _mm_add_pd (acc, _mm_mul_pd (h[t], sum));
    }
    return acc;
}

/** Down-sampling half-band output at centre c of a mirrored buffer:
    0.5 w[c] + sum h[t] (w[c - 2t - 1] + w[c + 2t + 1]). */
template <int TAPS>
inline __m128d halfbandDown (const PairedTaps<TAPS>& h, const double* centre)
{
    __m128d y = _mm_mul_pd (_mm_set1_pd (0.5), _mm_load_pd (centre));
#pragma GCC unroll 36
    for (int t = 0; t < TAPS; ++t)
    {
        const __m128d sum = _mm_add_pd (_mm_load_pd (centre - 2 * (2 * t + 1)), _mm_load_pd (centre + 2 * (2 * t + 1)));
        y = _mm_add_pd (y, _mm_mul_pd (h[t], sum));
    }
    return y;
}

class StereoOversampler
{
public:
    static constexpr int HB_TAPS = Oversampler::HB_TAPS;
    static constexpr int HB2_TAPS = Oversampler::HB2_TAPS;

    StereoOversampler() : hb (os::HB()), hb2 (os::HB2()) {}

    void reset()
    {
        x.clear(); w.clear(); bx.clear(); bw.clear();
        i = 0;
        j = 0;
    }

    template <typename F>
    __m128d step (__m128d v, F&& fn)
    {
        x.put (i, v);
        // Window x[i-71 .. i]: the odd 2x sample pairs x[i-36-t] with x[i-35+t].
        const double* xw = x.from (i - 2 * HB_TAPS + 1);
        const __m128d e = _mm_load_pd (xw + 2 * (HB_TAPS - 1));
        const __m128d o = _mm_mul_pd (_mm_set1_pd (2.0),
                                      symmetricSum<HB_TAPS> (hb, xw + 2 * (HB_TAPS - 1), xw + 2 * HB_TAPS));

        for (int h = 0; h < 2; ++h)
        {
            bx.put (j, h == 0 ? e : o);
            const double* bxw = bx.from (j - 2 * HB2_TAPS + 1);
            const __m128d first = _mm_load_pd (bxw + 2 * (HB2_TAPS - 1));
            const __m128d second = _mm_mul_pd (_mm_set1_pd (2.0),
                                               symmetricSum<HB2_TAPS> (hb2, bxw + 2 * (HB2_TAPS - 1), bxw + 2 * HB2_TAPS));

            bw.put (2 * j, fn (first, 2 * h));
            bw.put (2 * j + 1, fn (second, 2 * h + 1));

            // Centre 2(j - 8), window 2j - 31 .. 2j - 1.
            const double* bww = bw.from (2 * j - 4 * HB2_TAPS + 1);
            w.put (2 * i + h, halfbandDown<HB2_TAPS> (hb2, bww + 2 * (2 * HB2_TAPS - 1)));
            j = j + 1;
        }

        // Centre 2(i - 36), window 2i - 143 .. 2i - 1.
        const double* ww = w.from (2 * i - 4 * HB_TAPS + 1);
        const __m128d y = halfbandDown<HB_TAPS> (hb, ww + 2 * (2 * HB_TAPS - 1));

        i = (i + 1) & 65535;
        j = j & 65535;
        return y;
    }

private:
    PairedTaps<HB_TAPS> hb;
    PairedTaps<HB2_TAPS> hb2;
    MirroredPairs<128> x;
    MirroredPairs<256> w;
    MirroredPairs<64> bx;
    MirroredPairs<128> bw;
    int i = 0, j = 0;
};

class StereoOversamplerMore
{
public:
    static constexpr int HB3_TAPS = OversamplerMore::HB3_TAPS;

    StereoOversamplerMore() : hb3 (os::HB3()) {}

    void reset()
    {
        x.clear();
        w.clear();
        i = 0;
    }

    /** One 4x pair in, one out; fn(first, second, outFirst, outSecond)
        processes both 8x pairs at once (they do not depend on each other). */
    template <typename G>
    __m128d step (__m128d v, G&& fn)
    {
        x.put (i, v);
        const double* xw = x.from (i - 2 * HB3_TAPS + 1);
        const __m128d odd = _mm_mul_pd (_mm_set1_pd (2.0),
                                        symmetricSum<HB3_TAPS> (hb3, xw + 2 * (HB3_TAPS - 1), xw + 2 * HB3_TAPS));
        __m128d out0, out1;
        fn (_mm_load_pd (xw + 2 * (HB3_TAPS - 1)), odd, out0, out1);
        w.put (2 * i, out0);
        w.put (2 * i + 1, out1);

        const double* ww = w.from (2 * i - 4 * HB3_TAPS + 1);
        const __m128d y = halfbandDown<HB3_TAPS> (hb3, ww + 2 * (2 * HB3_TAPS - 1));
        i = (i + 1) & 65535;
        return y;
    }

private:
    PairedTaps<HB3_TAPS> hb3;
    MirroredPairs<32> x;
    MirroredPairs<64> w;
    int i = 0;
};

} // namespace bm::fx
