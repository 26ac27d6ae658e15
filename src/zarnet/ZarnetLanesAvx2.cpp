// The wide form compiled for avx2: registers of 4 doubles. Built with this
// level's own instruction-set flags and run only where the processor has it.

#include "zarnet/ZarnetLanes.h"

#include <immintrin.h>

namespace zarnet::simd
{

namespace
{
#include "zarnet/ZarnetRegisters256.h"
#include "zarnet/ZarnetLaneKernel.inc"
}  // namespace

const Kernels avx2Kernels { Level::avx2, &upsamplePass, &circuitPass, &downsamplePass, &cutoffPass };

}  // namespace zarnet::simd
