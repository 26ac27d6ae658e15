#pragma once
// Arithmetic written once for one channel (double) or for both channels at
// once (Pair: two doubles in an SSE2 register). Code templated on the lane
// type performs, per lane, exactly the same IEEE operations in the same order,
// so the one-channel and the two-channel forms give the same bits. Branches
// are written as select(), which takes the chosen value without changing how
// it was computed.

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bm::fx::lanes
{

struct Pair
{
    __m128d v;
    Pair() : v (_mm_setzero_pd()) {}
    Pair (__m128d x) : v (x) {}
    Pair (double x) : v (_mm_set1_pd (x)) {}
    double lane0() const { return _mm_cvtsd_f64 (v); }
    double lane1() const { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
};

inline Pair operator+ (Pair a, Pair b) { return _mm_add_pd (a.v, b.v); }
inline Pair operator- (Pair a, Pair b) { return _mm_sub_pd (a.v, b.v); }
inline Pair operator* (Pair a, Pair b) { return _mm_mul_pd (a.v, b.v); }
inline Pair operator/ (Pair a, Pair b) { return _mm_div_pd (a.v, b.v); }

struct PairMask
{
    __m128d m;
};

inline PairMask less (Pair a, Pair b) { return { _mm_cmplt_pd (a.v, b.v) }; }
inline PairMask greater (Pair a, Pair b) { return { _mm_cmpgt_pd (a.v, b.v) }; }
inline Pair select (PairMask m, Pair a, Pair b) { return _mm_or_pd (_mm_and_pd (m.m, a.v), _mm_andnot_pd (m.m, b.v)); }
inline Pair squareRoot (Pair a) { return _mm_sqrt_pd (a.v); }
inline Pair magnitude (Pair a) { return _mm_andnot_pd (_mm_set1_pd (-0.0), a.v); }

inline bool less (double a, double b) { return a < b; }
inline bool greater (double a, double b) { return a > b; }
inline double select (bool m, double a, double b) { return m ? a : b; }
inline double squareRoot (double a) { return std::sqrt (a); }
inline double magnitude (double a) { return std::abs (a); }

/** Both lanes of a pair stored side by side (p and p + 1); one double for a lane. */
inline void loadLanes (const double* p, double& out) { out = *p; }
inline void loadLanes (const double* p, Pair& out) { out = _mm_load_pd (p); }
inline void storeLanes (double* p, double v) { *p = v; }
inline void storeLanes (double* p, Pair v) { _mm_store_pd (p, v.v); }

/** Two pairs: the same sides at two oversampled steps. Two independent
    chains of work interleaved in one instruction stream keep the processor
    busy while one waits on a division or a square root. */
struct Quad
{
    Pair a, b;
    Quad() = default;
    Quad (Pair x, Pair y) : a (x), b (y) {}
    Quad (double x) : a (x), b (x) {}
};

inline Quad operator+ (Quad x, Quad y) { return { x.a + y.a, x.b + y.b }; }
inline Quad operator- (Quad x, Quad y) { return { x.a - y.a, x.b - y.b }; }
inline Quad operator* (Quad x, Quad y) { return { x.a * y.a, x.b * y.b }; }
inline Quad operator/ (Quad x, Quad y) { return { x.a / y.a, x.b / y.b }; }

struct QuadMask
{
    PairMask a, b;
};

inline QuadMask less (Quad x, Quad y) { return { less (x.a, y.a), less (x.b, y.b) }; }
inline QuadMask greater (Quad x, Quad y) { return { greater (x.a, y.a), greater (x.b, y.b) }; }
inline Quad select (QuadMask m, Quad x, Quad y) { return { select (m.a, x.a, y.a), select (m.b, x.b, y.b) }; }
inline Quad squareRoot (Quad x) { return { squareRoot (x.a), squareRoot (x.b) }; }
inline Quad magnitude (Quad x) { return { magnitude (x.a), magnitude (x.b) }; }

/** Where a Quad's two pairs live: two places in memory, moved together. */
struct QuadRef
{
    double* a;
    double* b;
};

inline QuadRef operator+ (QuadRef r, int offset) { return { r.a + offset, r.b + offset }; }
inline void loadLanes (QuadRef p, Quad& out)
{
    loadLanes (p.a, out.a);
    loadLanes (p.b, out.b);
}
inline void storeLanes (QuadRef p, Quad v)
{
    storeLanes (p.a, v.a);
    storeLanes (p.b, v.b);
}

namespace detail
{
    // ln(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s), s = (m - 1) / (m + 1),
    // |s| < 0.1716, as a series in s^2 to below 1e-17.
    template <typename V>
    inline V lnNearOne (V m)
    {
        const V s = (m - 1.0) / (m + 1.0);
        const V s2 = s * s;
        V p = 1.0 / 23.0;
        p = p * s2 + 1.0 / 21.0;
        p = p * s2 + 1.0 / 19.0;
        p = p * s2 + 1.0 / 17.0;
        p = p * s2 + 1.0 / 15.0;
        p = p * s2 + 1.0 / 13.0;
        p = p * s2 + 1.0 / 11.0;
        p = p * s2 + 1.0 / 9.0;
        p = p * s2 + 1.0 / 7.0;
        p = p * s2 + 1.0 / 5.0;
        p = p * s2 + 1.0 / 3.0;
        return 2.0 * s + 2.0 * s * (s2 * p);
    }

    constexpr double LN2_HI = 0.693147180369123816490;   // high bits of ln 2, exact in e * LN2_HI
    constexpr double LN2_LO = 1.90821492927058770002e-10; // the rest
    constexpr double SQRT2 = 1.4142135623730951;
}

/** Natural logarithm of a normal, positive, finite x, to within about 2 ulp.
    The same algorithm runs for one lane and for a pair, so both agree. */
inline double logPositive (double x)
{
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int e = (int) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m);
    if (m >= detail::SQRT2)
    {
        m = m * 0.5;
        e = e + 1;
    }
    const double de = (double) e;
    return (de * detail::LN2_HI + (detail::lnNearOne (m) + de * detail::LN2_LO));
}

inline Pair logPositive (Pair x)
{
    const __m128i bits = _mm_castpd_si128 (x.v);
    // Exponents: the high 32 bits of each lane, shifted down, as two int32.
    const __m128i high = _mm_shuffle_epi32 (_mm_srli_epi64 (bits, 52), _MM_SHUFFLE (3, 2, 2, 0));
    const __m128i expo = _mm_sub_epi32 (_mm_and_si128 (high, _mm_set1_epi32 (0x7ff)), _mm_set1_epi32 (1023));
    Pair de = _mm_cvtepi32_pd (expo);
    const __m128i mant = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x (0x000fffffffffffffll)),
                                       _mm_set1_epi64x (0x3ff0000000000000ll));
    Pair m = _mm_castsi128_pd (mant);
    const PairMask big = { _mm_cmpge_pd (m.v, _mm_set1_pd (detail::SQRT2)) };
    m = select (big, m * 0.5, m);
    de = select (big, de + 1.0, de);
    return (de * detail::LN2_HI + (detail::lnNearOne (m) + de * detail::LN2_LO));
}

inline Quad logPositive (Quad x) { return { logPositive (x.a), logPositive (x.b) }; }

} // namespace bm::fx::lanes
