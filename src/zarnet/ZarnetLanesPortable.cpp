// The wide form on the compiler's own vector types, naming no instruction
// set: the level of processors the build has no other for, and the baseline
// beside NEON on AArch64.

#include "zarnet/ZarnetLanes.h"

namespace zarnet::simd
{

namespace
{
#include "zarnet/ZarnetRegistersPortable.h"
#include "zarnet/ZarnetLaneKernel.inc"
}  // namespace

const Kernels portableKernels { Level::portable, &upsamplePass, &circuitPass, &downsamplePass, &cutoffPass };

}  // namespace zarnet::simd
