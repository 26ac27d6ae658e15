/*
 * Computes the half-band filter taps and keeps one shared set per filter, built on first use.
 * Oversampler holds raw pointers into these sets, so they must stay unchanged.
 */
#include "fx/Halfband.h"

#include <cmath>

namespace bm::fx::os
{

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
    }
    return sum;
}

std::vector<double> halfband (int M, double beta)
{
    const int D = (M + 1) / 2;
    const double L = M + 1.0;
    const double pi = 3.141592653589793;
    const double i0Beta = besselI0 (beta);

    std::vector<double> c ((size_t) D);
    double sum = 0.0;
    for (int i = 0; i < D; ++i)
    {
        // k is the odd tap distance: M = 71 gives 1 to 71 over L = 72, so r stays below 1 and the
        // root real.
        const double k = 2.0 * i + 1.0;
        const double r = k / L;
        c[(size_t) i] = std::sin (pi * k / 2.0) / (pi * k) * besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        sum += c[(size_t) i];
    }
    for (auto& v : c)
        v = v / sum * 0.25;
    return c;
}

const std::vector<double>& HB()
{
    // 71 yields 36 taps, which must equal HB_TAPS because step() reads that many unchecked.
    static const auto c = halfband (71, 10.5);
    return c;
}
const std::vector<double>& HB2()
{
    static const auto c = halfband (15, 13.0);
    return c;
}
const std::vector<double>& HB3()
{
    static const auto c = halfband (11, 12.0);
    return c;
}

}  // namespace bm::fx::os
