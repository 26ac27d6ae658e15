// Choosing the wide form's level: what the processor has, or what
// ZARNET_SIMD asks for (tests and benchmarks force a level with it).

#include "zarnet/ZarnetLanes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zarnet::simd
{

const char* levelName (Level level) noexcept
{
    switch (level)
    {
        case Level::avx512: return "avx512";
        case Level::avx2: return "avx2";
        case Level::sse2: break;
    }
    return "sse2";
}

bool available (Level level) noexcept
{
    // The AVX-512 kernels use the foundation and the 64-bit integer forms of
    // its permutes; the processor and the system must both support them.
    __builtin_cpu_init();
    switch (level)
    {
        case Level::avx512: return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
        case Level::avx2: return __builtin_cpu_supports ("avx2");
        case Level::sse2: break;
    }
    return true;
}

Level widest() noexcept
{
    if (available (Level::avx512)) return Level::avx512;
    if (available (Level::avx2)) return Level::avx2;
    return Level::sse2;
}

namespace
{
    Level fromEnvironment() noexcept
    {
        const char* want = std::getenv ("ZARNET_SIMD");
        if (want != nullptr)
            for (int l = 0; l < LEVELS; ++l)
                if (std::strcmp (want, levelName ((Level) l)) == 0 && available ((Level) l)) return (Level) l;
        return widest();
    }
}

Level chosen() noexcept
{
    static const Level level = fromEnvironment();
    return level;
}

const Kernels& kernels (Level level) noexcept
{
    if (! available (level)) level = widest();
    switch (level)
    {
        case Level::avx512: return avx512Kernels;
        case Level::avx2: return avx2Kernels;
        case Level::sse2: break;
    }
    return sse2Kernels;
}

void CutoffPass::padFrom (int n) noexcept
{
    constexpr int WIDEST = 8;  // doubles in the widest level's register
    const int end = std::min (MAX_SLICE, (n + WIDEST - 1) / WIDEST * WIDEST);
    for (int i = n; i < end; ++i)
        lfo[0][i] = lfo[1][i] = fade[0][i] = fade[1][i] = bias[i] = swing[i] = 0.0;
}

void LaneState::clear() noexcept { std::memset (side, 0, sizeof (side)); }

}  // namespace zarnet::simd
