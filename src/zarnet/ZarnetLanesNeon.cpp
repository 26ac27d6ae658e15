// The wide form compiled for NEON (AArch64): registers of 2 doubles. Built
// only for AArch64, every processor of which has it.

#include "zarnet/ZarnetLanes.h"

#include <arm_neon.h>

namespace zarnet::simd
{

namespace
{
#include "zarnet/ZarnetRegistersNeon.h"
#include "zarnet/ZarnetLaneKernel.inc"
}  // namespace

const Kernels neonKernels { Level::neon, &upsamplePass, &circuitPass, &downsamplePass, &cutoffPass };

}  // namespace zarnet::simd
