#pragma once
// The engine's wide form: the oversampler and the circuits for one slice of up
// to 128 samples, in passes that give every vector register a full load of
// independent lanes. The up-sampling chain depends on the input only, so it
// runs for the whole slice first, many consecutive samples per register; the
// circuits then run once per base-rate sample for all eight oversampled steps
// of both sides at once (sixteen lanes: each step has its own copy of the
// filter and needs only the inputs); the down-sampling chain runs last.
//
// Each instruction set has its own translation unit compiled with its own
// flags (ZarnetLanesSse2/Avx2/Avx512.cpp on x86-64, ZarnetLanesNeon.cpp and
// ZarnetLanesPortable.cpp on AArch64, the portable one alone elsewhere:
// ZarnetPlatform.h); everything inside them has internal linkage, so no
// function compiled for a wider set can be picked by the linker for code that
// runs on a narrower one. The level is chosen once, from the processor, or
// from ZARNET_SIMD=sse2|avx2|avx512|neon|portable.

#include "fx/Oversampler.h"
#include "zarnet/ZarnetCircuitLanes.h"
#include "zarnet/ZarnetModulation.h"

namespace zarnet::simd
{

enum class Level : int
{
    sse2 = 0,
    avx2 = 1,
    avx512 = 2,
    neon = 3,
    portable = 4
};
constexpr int LEVELS = 5;

const char* levelName (Level) noexcept;
/** True when the build has the level (its architecture's) and this
    processor can run it. */
bool available (Level) noexcept;
/** The widest level this processor has. */
Level widest() noexcept;
/** The narrowest level of the build's architecture, which every processor
    of it has (sse2 on x86-64, portable elsewhere): the plain form's. */
Level baseline() noexcept;
/** The level the engine uses: ZARNET_SIMD when it names an available level,
    otherwise the widest; worked out on first use and then fixed. */
Level chosen() noexcept;

// The half-band filters' odd-distance taps, as the plain form's oversampler has them.
constexpr int HB_TAPS = bm::fx::Oversampler::HB_TAPS;        // 1x <-> 2x
constexpr int HB2_TAPS = bm::fx::Oversampler::HB2_TAPS;      // 2x <-> 4x
constexpr int HB3_TAPS = bm::fx::OversamplerMore::HB3_TAPS;  // 4x <-> 8x

constexpr int MAX_SLICE = 128;  // base-rate samples per pass
constexpr int SLACK = 128;      // room for the last round of registers of a pass

// History kept before the newest samples of each stream (multiples of 8, so
// the newest samples start on a whole register).
constexpr int H1 = 72;  // base-rate input: 2 * HB_TAPS - 1 samples needed
constexpr int H2 = 16;  // 2x up: 2 * HB2_TAPS - 1
constexpr int H4 = 16;  // 4x up: 2 * HB3_TAPS - 1
constexpr int H8 = 8;   // 8x circuit inputs: the previous one
constexpr int D8 = 16;  // 8x outputs, split even/odd: 2 * HB3_TAPS
constexpr int D4 = 16;  // 4x outputs: 2 * HB2_TAPS
constexpr int D2 = 72;  // 2x outputs: 2 * HB_TAPS
static_assert (H1 >= 2 * HB_TAPS - 1 && H2 >= 2 * HB2_TAPS - 1 && H4 >= 2 * HB3_TAPS - 1);
static_assert (D8 >= 2 * HB3_TAPS && D4 >= 2 * HB2_TAPS && D2 >= 2 * HB_TAPS);

/** One side's streams. Up: x1 -> x2 -> x4 -> x8 (the circuits' inputs).
    Down: the circuits' outputs split into even (e) and odd (o) samples at
    each rate, so every half-band sum reads contiguous memory. */
struct alignas (64) SideStreams
{
    double x1[H1 + MAX_SLICE + SLACK];
    double x2[H2 + 2 * MAX_SLICE + SLACK];
    double x4[H4 + 4 * MAX_SLICE + SLACK];
    double x8[H8 + 8 * MAX_SLICE + SLACK];
    double e8[D8 + 4 * MAX_SLICE + SLACK], o8[D8 + 4 * MAX_SLICE + SLACK];
    double e4[D4 + 2 * MAX_SLICE + SLACK], o4[D4 + 2 * MAX_SLICE + SLACK];
    double e2[D2 + MAX_SLICE + SLACK], o2[D2 + MAX_SLICE + SLACK];
    double t1[MAX_SLICE + SLACK];  // the last down stage's output
};

/** Bite's tabled antiderivative, as the kernels read it. */
struct HardTable
{
    double lo, hi, h, invH, zero;
    int cells;
    const double* S;
    const double* T;
};

/** The state of the wide form besides the filter memory. */
struct alignas (64) LaneState
{
    SideStreams side[2];
    const double* hb = nullptr;   // half-band coefficients 1x<->2x (36)
    const double* hb2 = nullptr;  // 2x<->4x (8)
    const double* hb3 = nullptr;  // 4x<->8x (6)

    /** Zeros every stream (the coefficients stay). */
    void clear() noexcept;
};

/** One slice's circuit pass: the gliding values at its start and their
    per-sample steps (replayed exactly as the modulation applied them), the
    circuits in use, and each sample's cutoff coefficient per side. */
struct CircuitPass
{
    const double* cvStart;  // GLIDES values before the slice's first step
    const double* stepBy;   // per-sample step of each
    bool moving;
    bool svfOn, ladOn, two, nl;
    bool lowOnly, secondOnly;  // as CircuitStep has them
    const double* gLeft;       // n values
    const double* gRight;
    double hardGain;  // carried from sample to sample
    HardTable hard;
    double* mem;  // [SLOTS][2][COPIES]
};

/** One slice's cutoffs: from each sample's LFO phase or value and where the
    frequency and the follower put the cutoff, each side's coefficient. */
struct CutoffPass
{
    alignas (64) double lfo[2][MAX_SLICE];   // each side's LFO phase in turns (sine) or LFO value
    alignas (64) double fade[2][MAX_SLICE];  // each side's fading offset, added to the LFO value
    alignas (64) double bias[MAX_SLICE];     // the cutoff's place before the LFO (frequency, follower)
    alignas (64) double swing[MAX_SLICE];    // places per unit of LFO value: depth x places per octave
    bool sine = true;                        // lfo holds phases to take the sine of
    bool stereo = false;                     // the right side has its own LFO, else it takes the left's
    const double* table = nullptr;           // the coefficient at each place (CUTOFF_PLACES + 2 entries)
    double* g[2] {};                         // out: each side's coefficient per sample
    double lastLfo[2] {}, lastPlace[2] {};   // out: each side's last LFO value and (clamped) place

    /** Zeros the inputs from n up to the next whole register of the widest level. */
    void padFrom (int n) noexcept;
};

struct Kernels
{
    Level level;
    /** Takes n cleaned samples per side into x1 and runs the up chain to x8. */
    void (*upsample) (LaneState&, const double* left, const double* right, int n) noexcept;
    /** The circuits for n base-rate samples: x8 in, e8/o8 out. */
    void (*circuits) (LaneState&, CircuitPass&, int n) noexcept;
    /** The down chain from e8/o8 to n output samples per side; then every
        stream keeps its history for the next slice. */
    void (*downsample) (LaneState&, double* left, double* right, int n) noexcept;
    /** Each sample's cutoff coefficient per side for n samples. */
    void (*cutoffs) (CutoffPass&, int n) noexcept;
};

/** The kernels of a level (an unavailable level gives the widest available). */
const Kernels& kernels (Level) noexcept;

// Each is defined only where the build has its level (ZarnetPlatform.h).
extern const Kernels sse2Kernels;
extern const Kernels avx2Kernels;
extern const Kernels avx512Kernels;
extern const Kernels neonKernels;
extern const Kernels portableKernels;

}  // namespace zarnet::simd
