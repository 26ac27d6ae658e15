#pragma once
// AVX-512: 512-bit registers of eight doubles, and every instruction of that
// width the wide form's shared kernel (ZarnetLaneKernel.inc) needs. Only
// ZarnetLanesAvx512.cpp includes this, inside its anonymous namespace, after
// <immintrin.h> and before the kernel.

constexpr int W = 8;  // doubles per register
#include "zarnet/ZarnetRegisterTypes.inc"

[[gnu::always_inline]] inline vd splat (double x) noexcept { return _mm512_set1_pd (x); }

[[gnu::always_inline]] inline vd vsqrt (vd x) noexcept { return _mm512_sqrt_pd (x); }

/** One bit per lane of a comparison's mask. */
[[gnu::always_inline]] inline unsigned laneBits (vi mask) noexcept
{
    return (unsigned) _mm512_movepi64_mask ((__m512i) mask);
}

/** Stores even[0], odd[0], even[1], odd[1], ... at p. */
[[gnu::always_inline]] inline void storeInterleaved (double* p, vd even, vd odd) noexcept
{
    const __m512i lo = _mm512_set_epi64 (11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i hi = _mm512_set_epi64 (15, 7, 14, 6, 13, 5, 12, 4);
    storeu (p, _mm512_permutex2var_pd (even, lo, odd));
    storeu (p + 8, _mm512_permutex2var_pd (even, hi, odd));
}

/** One side's eight oversampled outputs (the registers from r on): the even
    steps to e[0..3], the odd ones to o[0..3]. */
[[gnu::always_inline]] inline void storeEvenOdd (double* e, double* o, const vd* r) noexcept
{
    const vd split = _mm512_permutexvar_pd (_mm512_set_epi64 (7, 5, 3, 1, 6, 4, 2, 0), r[0]);
    _mm256_storeu_pd (e, _mm512_castpd512_pd256 (split));
    _mm256_storeu_pd (o, _mm512_extractf64x4_pd (split, 1));
}

#include "zarnet/ZarnetFourPairs.inc"

/** table[k] and table[k + 1] for each lane's index k, four lanes at a time. */
[[gnu::always_inline]] inline void entryPairs (const double* table, __m256i k, vd& at, vd& next) noexcept
{
    __m256d atLow, nextLow, atHigh, nextHigh;
    fourPairs (table, _mm256_castsi256_si128 (k), atLow, nextLow);
    fourPairs (table, _mm256_extracti128_si256 (k, 1), atHigh, nextHigh);
    at = _mm512_insertf64x4 (_mm512_castpd256_pd512 (atLow), atHigh, 1);
    next = _mm512_insertf64x4 (_mm512_castpd256_pd512 (nextLow), nextHigh, 1);
}

/** The table cell of each lane's position (its whole part, at most last),
    and the values and slopes at both ends of it. The position is clamped
    into the table first, so the reads stay in bounds (a NaN reads cell 0). */
[[gnu::always_inline]] inline void readCells (const double* T, const double* S, vd pos, double last, vd& whole, vd& tk,
                                              vd& tk1, vd& sk, vd& sk1) noexcept
{
    const __m256i k = _mm512_cvttpd_epi32 (_mm512_min_pd (_mm512_max_pd (pos, splat (0.0)), splat (last)));
    whole = _mm512_cvtepi32_pd (k);
    entryPairs (T, k, tk, tk1);
    entryPairs (S, k, sk, sk1);
}

/** Each lane's table entries at and after the whole part of its position
    (0 <= pos, within the table), and that whole part. */
[[gnu::always_inline]] inline void readPairs (const double* table, vd pos, vd& whole, vd& at, vd& next) noexcept
{
    const __m256i k = _mm512_cvttpd_epi32 (pos);
    whole = _mm512_cvtepi32_pd (k);
    entryPairs (table, k, at, next);
}

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept
{
    return _mm512_permutex2var_pd (cur, _mm512_set_epi64 (6, 5, 4, 3, 2, 1, 0, 15), prev);
}
