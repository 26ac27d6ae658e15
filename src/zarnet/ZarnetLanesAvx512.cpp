// The wide form compiled for avx512: registers of 8 doubles. Built with this
// level's own instruction-set flags and run only where the processor has it.

#include "zarnet/ZarnetLanes.h"

#include <immintrin.h>

namespace zarnet::simd
{

namespace
{
#define ZARNET_LANE_WIDTH 8
#include "zarnet/ZarnetLaneKernel.inc"
#undef ZARNET_LANE_WIDTH
}  // namespace

const Kernels avx512Kernels { Level::avx512, &upsamplePass, &circuitPass, &downsamplePass };

}  // namespace zarnet::simd
