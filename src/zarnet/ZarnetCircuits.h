#pragma once
// The circuits' tables and curves: state-variable and Ladder output weights,
// the Ladder's bass make-up, the Ladder's bend (a quick tanh) with its
// antiderivative, and Bite's hard curve with a tabled antiderivative for
// antialiased clipping.

#include <vector>

namespace zarnet
{

constexpr double Q_MIN = 0.7071067811865476;         // 1/sqrt(2): resonance 0 %
constexpr double Q_SPAN = 56.5685424949238;          // Q_MAX / Q_MIN, Q_MAX = 40
constexpr double K_MAX = 3.9;                        // Ladder feedback at 100 %
constexpr double DAMP12_AT_RES0 = 1.414213562373095; // sqrt(2)
constexpr double DAMP24_AT_RES0 = 1.189207115002721; // 2^(1/4)
constexpr double BITE_CLIP = 1.5;
constexpr double BEND_C = 0.6;

/** State-variable weights [high-pass, band-pass x damping, band-pass x damping
    at resonance 0, low-pass], rows LP, HP, BP, Notch, Peak. */
constexpr double SMIX[5][4] = {
    { 0, 0, 0, 1 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 1, 0, 0, 1 }, { 1, 0, 1, 1 },
};

/** Ladder weights [loop input y0, stage 1..4, plain input], by type, then slope (12, 24). */
constexpr double LMIX[5][2][6] = {
    { { 0, 0, 1, 0, 0, 0 }, { 0, 0, 0, 0, 1, 0 } },
    { { 1, -2, 1, 0, 0, 0 }, { 1, -4, 6, -4, 1, 0 } },
    { { 0, 2, -2, 0, 0, 0 }, { 0, 0, 4, -8, 4, 0 } },
    { { 1, -2, 2, 0, 0, 0 }, { 1, -4, 8, -8, 4, 0 } },
    { { 0.5, 0, 0, 0, 0, 0.5 }, { 1, 0, 0, 0, 0, 0 } },
};

/** Ladder bass make-up as a power of (1 + feedback), by type. */
constexpr double MAKEUP[5] = { 0.5, 0, 0, 0.25, 0.25 };

/** The Ladder's bend: v (27 + z^2) / (27 + 9 z^2) with z = 0.6 v, flat beyond |z| = 3. */
double bend (double v) noexcept;
/** Antiderivative of bend. */
double bendAD (double v) noexcept;
/** Mean of bend over the straight line from a to b. */
double bendMean (double a, double b) noexcept;

/** Bite's hard curve, u / (1 + u^4)^(1/4). */
double hardCurve (double u) noexcept;

/** Tabled antiderivative of a curve (Boole's rule per cell), read back with a
    cubic whose slope is the curve itself, minus its value at 0. */
struct Antiderivative
{
    double lo = -64.0, hi = 64.0, h = 1.0, zero = 0.0;
    int cells = 0;
    std::vector<double> S, T;

    void build (double (*f) (double), double lo, double hi, int cells);
    double operator() (double u) const noexcept;

private:
    double raw (double u) const noexcept;
};

} // namespace zarnet
