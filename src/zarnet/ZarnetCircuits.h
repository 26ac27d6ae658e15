#pragma once
// The circuits' tables and curves: state-variable and Ladder output weights,
// the Ladder's bass make-up, the Ladder's bend (a quick tanh) with its
// antiderivative, and Bite's hard curve with a tabled antiderivative for
// antialiased clipping.

#include "fx/Lanes.h"
#include "zarnet/ZarnetChoices.h"

#include <vector>

namespace zarnet
{

constexpr double Q_MIN = 0.7071067811865476;          // 1/sqrt(2): resonance 0 %
constexpr double Q_SPAN = 56.5685424949238;           // Q_MAX / Q_MIN, Q_MAX = 40
constexpr double K_MAX = 3.9;                         // Ladder feedback at 100 %
constexpr double DAMP12_AT_RES0 = 1.414213562373095;  // sqrt(2)
constexpr double DAMP24_AT_RES0 = 1.189207115002721;  // 2^(1/4)
constexpr double BITE_CLIP = 1.5;
constexpr double BEND_C = 0.6;

/** State-variable weights [high-pass, band-pass x damping, band-pass x damping
    at resonance 0, low-pass], rows LP, HP, BP, Notch, Peak. */
constexpr double SMIX[fxp::countOf<fxp::Response>()][4] = {
    { 0, 0, 0, 1 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 1, 0, 0, 1 }, { 1, 0, 1, 1 },
};

/** Ladder weights [loop input y0, stage 1..4, plain input], by type, then slope (12, 24). */
constexpr double LMIX[fxp::countOf<fxp::Response>()][fxp::countOf<fxp::Slope>()][6] = {
    { { 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0 } },     { { 1, -2, 1, 0, 0, 0 }, { 1, -4, 6, -4, 1, 0 } },
    { { 0, 2, -2, 0, 0, 0 }, { 0, 0, 4, -8, 4, 0 } },   { { 1, -2, 2, 0, 0, 0 }, { 1, -4, 8, -8, 4, 0 } },
    { { 0.5, 0, 0, 0, 0, 0.5 }, { 1, 0, 0, 0, 0, 0 } },
};

/** Ladder bass make-up as a power of (1 + feedback), by type. */
constexpr double MAKEUP[fxp::countOf<fxp::Response>()] = { 0.5, 0, 0, 0.25, 0.25 };

/** Antiderivative of the bend at its ceiling |z| = 3: 0.5 + (4/3) ln 4. */
constexpr double BEND_T3 = 2.348392481493187;

/** The Ladder's bend, a quick tanh: v (27 + z^2) / (27 + 9 z^2) with z = 0.6 v,
    flat at +-1/0.6 beyond |z| = 3. Written once for every lane type. */
template <typename V>
[[gnu::always_inline]] inline V bendT (V v)
{
    using namespace bm::fx::lanes;
    const V z = BEND_C * v;
    const V z2 = z * z;
    V out = v * (27.0 + z2) / (27.0 + 9.0 * z2);
    out = select (less (z, V (-3.0)), V (-1.0 / BEND_C), out);
    return select (greater (z, V (3.0)), V (1.0 / BEND_C), out);
}

/** Antiderivative of the bend. */
template <typename V>
[[gnu::always_inline]] inline V bendADT (V v)
{
    using namespace bm::fx::lanes;
    const V z = magnitude (BEND_C * v);
    const V z2 = z * z;
    const V inner = z2 / 18.0 + 4.0 / 3.0 * logPositive (1.0 + z2 / 3.0);
    const V outer = BEND_T3 + z - 3.0;
    return select (greater (z, V (3.0)), outer, inner) / (BEND_C * BEND_C);
}

/** Mean of the bend over the straight line from a to b. */
template <typename V>
[[gnu::always_inline]] inline V bendMeanT (V a, V b)
{
    using namespace bm::fx::lanes;
    const V d = b - a;
    // Each lane takes the quotient, or the midpoint when the line is too short
    // for it; a side no lane takes is not worked out.
    const auto wide = greater (magnitude (d), V (1e-5));
    if (everyLane (wide)) return (bendADT (b) - bendADT (a)) / d;
    const V mid = bendT ((a + b) / 2.0);
    if (! anyLane (wide)) return mid;
    return select (wide, (bendADT (b) - bendADT (a)) / d, mid);
}

inline double bend (double v) { return bendT (v); }
inline double bendAD (double v) { return bendADT (v); }
inline double bendMean (double a, double b) { return bendMeanT (a, b); }

/** The cubic Hermite read inside one table cell: the values tk, tk1 and the
    slopes sk, sk1 at its ends, its width h, the position f (0..1) in it.
    Written once for every lane type; Unit lets a wide form's unit keep its
    instantiation to itself. */
template <typename V, typename Unit = void>
[[gnu::always_inline]] inline V hermiteCell (V f, V tk, V tk1, V sk, V sk1, double h)
{
    const V f2 = f * f, f3 = f2 * f;
    return (2.0 * f3 - 3.0 * f2 + 1.0) * tk + (f3 - 2.0 * f2 + f) * h * sk + (-2.0 * f3 + 3.0 * f2) * tk1
         + (f3 - f2) * h * sk1;
}

/** Bite's hard curve, u / (1 + u^4)^(1/4). */
double hardCurve (double u) noexcept;

/** Tabled antiderivative of a curve (Boole's rule per cell), read back with a
    cubic whose slope is the curve itself, minus its value at 0. */
struct Antiderivative
{
    double lo = -64.0, hi = 64.0, h = 1.0, invH = 1.0,
           zero = 0.0;  // cell width h is a power of two, so * invH is / h exactly
    int cells = 0;
    std::vector<double> S, T;

    void build (double (*f) (double), double lo, double hi, int cells);
    double operator() (double u) const noexcept { return raw (u) - zero; }

private:
    double raw (double u) const noexcept
    {
        if (u <= lo) return T[0] + S[0] * (u - lo);
        if (u >= hi) return T[(size_t) cells] + S[(size_t) cells] * (u - hi);
        double t = (u - lo) * invH;
        int i = (int) t;
        if (i > cells - 1) i = cells - 1;
        t -= i;
        const size_t k = (size_t) i;
        return hermiteCell (t, T[k], T[k + 1], S[k], S[k + 1], h);
    }
};

}  // namespace zarnet
