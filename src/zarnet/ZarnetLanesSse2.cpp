// The wide form compiled for sse2: registers of 2 doubles. Built with this
// level's own instruction-set flags and run only where the processor has it.

#include "zarnet/ZarnetLanes.h"

#include <immintrin.h>

namespace zarnet::simd
{

namespace
{
#include "zarnet/ZarnetRegisters128.h"
#include "zarnet/ZarnetLaneKernel.inc"
}  // namespace

const Kernels sse2Kernels { Level::sse2, &upsamplePass, &circuitPass, &downsamplePass, &cutoffPass };

}  // namespace zarnet::simd
