// The wide form compiled for avx512: registers of 8 doubles. Built with this
// level's own instruction-set flags and run only where the processor has it.

#include "zarnet/ZarnetLanes.h"

#include <immintrin.h>

namespace zarnet::simd
{

namespace
{
#include "zarnet/ZarnetRegisters512.h"
#include "zarnet/ZarnetLaneKernel.inc"
}  // namespace

const Kernels avx512Kernels { Level::avx512, &upsamplePass, &circuitPass, &downsamplePass, &cutoffPass };

}  // namespace zarnet::simd
