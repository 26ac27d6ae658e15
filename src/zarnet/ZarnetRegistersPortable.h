#pragma once
// Portable: registers of two doubles in the compiler's own vector types, with
// no instruction of any set named, for processors the build has no level of
// its own for; the compiler gives them what the processor has (scalar code
// where it has no vectors). Every instruction the wide form's shared kernel
// (ZarnetLaneKernel.inc) needs, lane by lane. Only ZarnetLanesPortable.cpp
// includes this, inside its anonymous namespace, before the kernel.

constexpr int W = 2;  // doubles per register
#include "zarnet/ZarnetRegisterTypes.inc"

[[gnu::always_inline]] inline vd splat (double x) noexcept { return vd { x, x }; }

[[gnu::always_inline]] inline vd vsqrt (vd x) noexcept { return vd { __builtin_sqrt (x[0]), __builtin_sqrt (x[1]) }; }

/** One bit per lane of a comparison's mask (its sign bit). */
[[gnu::always_inline]] inline unsigned laneBits (vi mask) noexcept
{
    return (unsigned) (((unsigned long long) mask[0] >> 63) | (((unsigned long long) mask[1] >> 63) << 1));
}

/** Stores even[0], odd[0], even[1], odd[1], ... at p. */
[[gnu::always_inline]] inline void storeInterleaved (double* p, vd even, vd odd) noexcept
{
    storeu (p, vd { even[0], odd[0] });
    storeu (p + 2, vd { even[1], odd[1] });
}

/** One side's eight oversampled outputs (the registers from r on): the even
    steps to e[0..3], the odd ones to o[0..3]. */
[[gnu::always_inline]] inline void storeEvenOdd (double* e, double* o, const vd* r) noexcept
{
    storeu (e, vd { r[0][0], r[1][0] });
    storeu (e + 2, vd { r[2][0], r[3][0] });
    storeu (o, vd { r[0][1], r[1][1] });
    storeu (o + 2, vd { r[2][1], r[3][1] });
}

#include "zarnet/ZarnetLaneByLaneReads.inc"

/** The lanes of cur moved up by one, the last lane of prev entering below:
    prev[W - 1], cur[0], ..., cur[W - 2]. */
[[gnu::always_inline]] inline vd laneBefore (vd prev, vd cur) noexcept { return vd { prev[1], cur[0] }; }
