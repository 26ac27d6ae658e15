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

// This level has no gather: each lane reads the tables on its own.
#include "zarnet/ZarnetLaneByLaneReads.inc"

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept { return _mm_shuffle_pd (prev, cur, 1); }
