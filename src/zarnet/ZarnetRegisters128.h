#pragma once
// SSE2: 128-bit registers of two doubles, and every instruction of that
// width the wide form's shared kernel (ZarnetLaneKernel.inc) needs. Only
// ZarnetLanesSse2.cpp includes this, inside its anonymous namespace, after
// <immintrin.h> and before the kernel.

constexpr int W = 2;  // doubles per register
#include "zarnet/ZarnetRegisterTypes.inc"

[[gnu::always_inline]] inline vd splat (double x) noexcept { return _mm_set1_pd (x); }

[[gnu::always_inline]] inline vd vsqrt (vd x) noexcept { return _mm_sqrt_pd (x); }

/** One bit per lane of a comparison's mask. */
[[gnu::always_inline]] inline unsigned laneBits (vi mask) noexcept
{
    return (unsigned) _mm_movemask_pd ((__m128d) mask);
}

/** Stores even[0], odd[0], even[1], odd[1], ... at p. */
[[gnu::always_inline]] inline void storeInterleaved (double* p, vd even, vd odd) noexcept
{
    storeu (p, _mm_unpacklo_pd (even, odd));
    storeu (p + 2, _mm_unpackhi_pd (even, odd));
}

/** One side's eight oversampled outputs (the registers from r on): the even
    steps to e[0..3], the odd ones to o[0..3]. */
[[gnu::always_inline]] inline void storeEvenOdd (double* e, double* o, const vd* r) noexcept
{
    storeu (e, _mm_unpacklo_pd (r[0], r[1]));
    storeu (e + 2, _mm_unpacklo_pd (r[2], r[3]));
    storeu (o, _mm_unpackhi_pd (r[0], r[1]));
    storeu (o + 2, _mm_unpackhi_pd (r[2], r[3]));
}

/** The table cell of each lane's position (its whole part, at most last),
    and the values and slopes at both ends of it. This level has no gather:
    each lane reads on its own. */
[[gnu::always_inline]] inline void readCells (const double* T, const double* S, vd pos, double last, vd& whole, vd& tk,
                                              vd& tk1, vd& sk, vd& sk1) noexcept
{
    for (int l = 0; l < W; ++l)
    {
        const double p = pos[l];
        const int k = p > 0.0 ? (p < last ? (int) p : (int) last) : 0;
        whole[l] = (double) k;
        tk[l] = T[k];
        tk1[l] = T[k + 1];
        sk[l] = S[k];
        sk1[l] = S[k + 1];
    }
}

/** Each lane's table entries at and after the whole part of its position
    (0 <= pos, within the table), and that whole part. */
[[gnu::always_inline]] inline void readPairs (const double* table, vd pos, vd& whole, vd& at, vd& next) noexcept
{
    for (int l = 0; l < W; ++l)
    {
        const int k = (int) pos[l];
        whole[l] = (double) k;
        at[l] = table[k];
        next[l] = table[k + 1];
    }
}

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept { return _mm_shuffle_pd (prev, cur, 1); }
