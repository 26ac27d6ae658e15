#pragma once
// Linear-phase half-band filters for the oversampler, designed with a Kaiser
// window. A coefficient set c[0..D-1] describes a symmetric filter whose centre
// tap is 0.5 and whose tap at distance 2t+1 on either side is c[t]; every other
// even-distance tap is zero.

#include <vector>

namespace bm::fx::os
{

/** The (M + 1) / 2 odd-distance taps of a half-band filter of length 2M + 1
    (M odd), Kaiser window of shape beta, scaled so that one side sums to 0.25
    (unity gain at 0 Hz). */
std::vector<double> halfband (int M, double beta);

/** Modified Bessel function of the first kind, order 0 (power series, 39 terms). */
double besselI0 (double x);

const std::vector<double>& HB();   // 143 taps: 1x <-> 2x
const std::vector<double>& HB2();  // 31 taps:  2x <-> 4x
const std::vector<double>& HB3();  // 23 taps:  4x <-> 8x

}  // namespace bm::fx::os
