#pragma once
// AVX2: 256-bit registers of four doubles, and every instruction of that
// width the wide form's shared kernel (ZarnetLaneKernel.inc) needs. Only
// ZarnetLanesAvx2.cpp includes this, inside its anonymous namespace, after
// <immintrin.h> and before the kernel.

constexpr int W = 4;  // doubles per register
#include "zarnet/ZarnetRegisterTypes.inc"

[[gnu::always_inline]] inline vd splat (double x) noexcept { return _mm256_set1_pd (x); }

[[gnu::always_inline]] inline vd vsqrt (vd x) noexcept { return _mm256_sqrt_pd (x); }

/** One bit per lane of a comparison's mask. */
[[gnu::always_inline]] inline unsigned laneBits (vi mask) noexcept
{
    return (unsigned) _mm256_movemask_pd ((__m256d) mask);
}

/** Stores even[0], odd[0], even[1], odd[1], ... at p. */
[[gnu::always_inline]] inline void storeInterleaved (double* p, vd even, vd odd) noexcept
{
    const __m256d a = _mm256_unpacklo_pd (even, odd);  // e0 o0 e2 o2
    const __m256d b = _mm256_unpackhi_pd (even, odd);  // e1 o1 e3 o3
    storeu (p, _mm256_permute2f128_pd (a, b, 0x20));
    storeu (p + 4, _mm256_permute2f128_pd (a, b, 0x31));
}

/** One side's eight oversampled outputs (the registers from r on): the even
    steps to e[0..3], the odd ones to o[0..3]. */
[[gnu::always_inline]] inline void storeEvenOdd (double* e, double* o, const vd* r) noexcept
{
    storeu (e, _mm256_permute4x64_pd (_mm256_unpacklo_pd (r[0], r[1]), 0xD8));
    storeu (o, _mm256_permute4x64_pd (_mm256_unpackhi_pd (r[0], r[1]), 0xD8));
}

#include "zarnet/ZarnetFourPairs.inc"

/** table[k] and table[k + 1] for each lane's index k. */
[[gnu::always_inline]] inline void entryPairs (const double* table, __m128i k, vd& at, vd& next) noexcept
{
    __m256d a, n;
    fourPairs (table, k, a, n);
    at = a;
    next = n;
}

/** The table cell of each lane's position (its whole part, at most last),
    and the values and slopes at both ends of it. The position is clamped
    into the table first, so the reads stay in bounds (a NaN reads cell 0). */
[[gnu::always_inline]] inline void readCells (const double* T, const double* S, vd pos, double last, vd& whole, vd& tk,
                                              vd& tk1, vd& sk, vd& sk1) noexcept
{
    const __m128i k = _mm256_cvttpd_epi32 (_mm256_min_pd (_mm256_max_pd (pos, splat (0.0)), splat (last)));
    whole = _mm256_cvtepi32_pd (k);
    entryPairs (T, k, tk, tk1);
    entryPairs (S, k, sk, sk1);
}

/** Each lane's table entries at and after the whole part of its position
    (0 <= pos, within the table), and that whole part. */
[[gnu::always_inline]] inline void readPairs (const double* table, vd pos, vd& whole, vd& at, vd& next) noexcept
{
    const __m128i k = _mm256_cvttpd_epi32 (pos);
    whole = _mm256_cvtepi32_pd (k);
    entryPairs (table, k, at, next);
}

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept
{
    return _mm256_blend_pd (_mm256_permute4x64_pd (cur, 0x90), _mm256_permute4x64_pd (prev, 0xFF), 1);
}
