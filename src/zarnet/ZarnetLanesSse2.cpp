// The wide form compiled for sse2: registers of 2 doubles. Built with this
// level's own instruction-set flags and run only where the processor has it.

#include "zarnet/ZarnetLanes.h"

#include <immintrin.h>

namespace zarnet::simd
{

namespace
{
#define ZARNET_LANE_WIDTH 2
#include "zarnet/ZarnetLaneKernel.inc"
#undef ZARNET_LANE_WIDTH
}  // namespace

const Kernels sse2Kernels { Level::sse2, &upsamplePass, &circuitPass, &downsamplePass };

}  // namespace zarnet::simd
