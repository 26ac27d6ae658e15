#pragma once
// NEON (AArch64's Advanced SIMD): 128-bit registers of two doubles, and every
// instruction of that width the wide form's shared kernel
// (ZarnetLaneKernel.inc) needs. Only ZarnetLanesNeon.cpp includes this,
// inside its anonymous namespace, after <arm_neon.h> and before the kernel.
// The arithmetic itself is the kernel's vector operators, which the compiler
// gives as the same NEON instructions; the build forbids it to fuse a
// multiply and an add (fmla, fmadd), which would change the bits.

constexpr int W = 2;  // doubles per register
#include "zarnet/ZarnetRegisterTypes.inc"

[[gnu::always_inline]] inline vd splat (double x) noexcept { return (vd) vdupq_n_f64 (x); }

[[gnu::always_inline]] inline vd vsqrt (vd x) noexcept { return (vd) vsqrtq_f64 ((float64x2_t) x); }

/** One bit per lane of a comparison's mask (its sign bit, as on x86). */
[[gnu::always_inline]] inline unsigned laneBits (vi mask) noexcept
{
    const uint64x2_t sign = vshrq_n_u64 ((uint64x2_t) mask, 63);
    return (unsigned) (vgetq_lane_u64 (sign, 0) | (vgetq_lane_u64 (sign, 1) << 1));
}

/** Stores even[0], odd[0], even[1], odd[1], ... at p. */
[[gnu::always_inline]] inline void storeInterleaved (double* p, vd even, vd odd) noexcept
{
    const float64x2x2_t pair { { (float64x2_t) even, (float64x2_t) odd } };
    vst2q_f64 (p, pair);
}

/** One side's eight oversampled outputs (the registers from r on): the even
    steps to e[0..3], the odd ones to o[0..3]. */
[[gnu::always_inline]] inline void storeEvenOdd (double* e, double* o, const vd* r) noexcept
{
    const float64x2_t r0 = (float64x2_t) r[0], r1 = (float64x2_t) r[1];
    const float64x2_t r2 = (float64x2_t) r[2], r3 = (float64x2_t) r[3];
    vst1q_f64 (e, vzip1q_f64 (r0, r1));
    vst1q_f64 (e + 2, vzip1q_f64 (r2, r3));
    vst1q_f64 (o, vzip2q_f64 (r0, r1));
    vst1q_f64 (o + 2, vzip2q_f64 (r2, r3));
}

/** table[k] and table[k + 1] for both lanes' indices k: one two-double load
    per lane, then sorted into lanes. */
[[gnu::always_inline]] inline void entryPairs (const double* table, int64x2_t k, vd& at, vd& next) noexcept
{
    const float64x2_t p0 = vld1q_f64 (table + vgetq_lane_s64 (k, 0));
    const float64x2_t p1 = vld1q_f64 (table + vgetq_lane_s64 (k, 1));
    at = (vd) vzip1q_f64 (p0, p1);
    next = (vd) vzip2q_f64 (p0, p1);
}

/** The table cell of each lane's position (its whole part, at most last),
    and the values and slopes at both ends of it. The position is clamped
    into the table first, so the reads stay in bounds; the clamps are the
    IEEE maxNum and minNum, which take the number over a NaN, so a NaN reads
    cell 0 as on every other level. */
[[gnu::always_inline]] inline void readCells (const double* T, const double* S, vd pos, double last, vd& whole, vd& tk,
                                              vd& tk1, vd& sk, vd& sk1) noexcept
{
    const float64x2_t inside = vminnmq_f64 (vmaxnmq_f64 ((float64x2_t) pos, vdupq_n_f64 (0.0)), vdupq_n_f64 (last));
    const int64x2_t k = vcvtq_s64_f64 (inside);  // towards zero, as a cast to int is
    whole = (vd) vcvtq_f64_s64 (k);
    entryPairs (T, k, tk, tk1);
    entryPairs (S, k, sk, sk1);
}

/** Each lane's table entries at and after the whole part of its position
    (0 <= pos, within the table), and that whole part. */
[[gnu::always_inline]] inline void readPairs (const double* table, vd pos, vd& whole, vd& at, vd& next) noexcept
{
    const int64x2_t k = vcvtq_s64_f64 ((float64x2_t) pos);
    whole = (vd) vcvtq_f64_s64 (k);
    entryPairs (table, k, at, next);
}

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept
{
    return (vd) vextq_f64 ((float64x2_t) prev, (float64x2_t) cur, 1);
}
