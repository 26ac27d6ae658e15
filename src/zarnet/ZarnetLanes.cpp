// Choosing the wide form's level: what the build has for its architecture and
// the processor can run, or what ZARNET_SIMD asks for (tests and benchmarks
// force a level with it).

#include "zarnet/ZarnetLanes.h"
#include "zarnet/ZarnetPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zarnet::simd
{

namespace
{
    // The order in which the widest is looked for.
    constexpr Level WIDEST_FIRST[] = { Level::avx512, Level::avx2, Level::neon, Level::sse2, Level::portable };

    /** The level's table where the build has its unit, else null. A template,
        so that the branches of the other architectures are never compiled and
        their tables, which this build lacks, never referred to. */
    template <bool X86 = platform::X86_64, bool Arm = platform::AARCH64>
    const Kernels* built (Level level) noexcept
    {
        if constexpr (X86)
        {
            switch (level)
            {
                case Level::sse2: return &sse2Kernels;
                case Level::avx2: return &avx2Kernels;
                case Level::avx512: return &avx512Kernels;
                case Level::neon:
                case Level::portable: break;
            }
            return nullptr;
        }
        else
        {
            if constexpr (Arm)
                if (level == Level::neon) return &neonKernels;
            return level == Level::portable ? &portableKernels : nullptr;
        }
    }

    bool processorHas (Level level) noexcept
    {
        switch (level)
        {
            case Level::avx512: return platform::hasAvx512();
            case Level::avx2: return platform::hasAvx2();
            case Level::neon: return platform::hasNeon();
            case Level::sse2:
            case Level::portable: break;
        }
        return true;  // the baselines: every processor of their architecture
    }
}

const char* levelName (Level level) noexcept
{
    switch (level)
    {
        case Level::avx512: return "avx512";
        case Level::avx2: return "avx2";
        case Level::neon: return "neon";
        case Level::portable: return "portable";
        case Level::sse2: break;
    }
    return "sse2";
}

bool available (Level level) noexcept { return built (level) != nullptr && processorHas (level); }

Level widest() noexcept
{
    for (const Level level : WIDEST_FIRST)
        if (available (level)) return level;
    return baseline();
}

Level baseline() noexcept { return platform::X86_64 ? Level::sse2 : Level::portable; }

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
    return *built (level);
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
