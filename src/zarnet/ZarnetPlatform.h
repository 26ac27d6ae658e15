#pragma once
// The processor the build is for and what the running one has: the one place
// that asks the compiler for its target architecture and the processor for
// its instruction sets. Everything else reads the constants and functions
// here, so no other file needs a conditional of its own.
//
// The wide form's levels by architecture (the build compiles only these):
//   x86-64   sse2 (every x86-64 processor), avx2, avx512 (AVX-512F and DQ)
//   AArch64  neon (Advanced SIMD with doubles: every AArch64 processor Linux
//            runs on), and portable
//   others   portable: the same kernel on the compiler's own vector types,
//            with no instruction of any set named

#if defined(__x86_64__) || defined(_M_X64)
#define ZARNET_ARCH_X86_64 1
#else
#define ZARNET_ARCH_X86_64 0
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define ZARNET_ARCH_AARCH64 1
#else
#define ZARNET_ARCH_AARCH64 0
#endif

namespace zarnet::platform
{

constexpr bool X86_64 = ZARNET_ARCH_X86_64 != 0;
constexpr bool AARCH64 = ZARNET_ARCH_AARCH64 != 0;

/** The name of the architecture the build is for. */
constexpr const char* ARCH_NAME = X86_64 ? "x86-64" : (AARCH64 ? "aarch64" : "other");

/** The running processor has AVX2 (false on every other architecture). */
inline bool hasAvx2() noexcept
{
#if ZARNET_ARCH_X86_64
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

/** The running processor and system support AVX-512's foundation and the
    64-bit integer forms of its permutes (false on every other architecture). */
inline bool hasAvx512() noexcept
{
#if ZARNET_ARCH_X86_64
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
#else
    return false;
#endif
}

/** Advanced SIMD on doubles: part of the AArch64 architecture itself, so
    every processor that runs an AArch64 build has it. */
constexpr bool hasNeon() noexcept { return AARCH64; }

}  // namespace zarnet::platform
