#pragma once
// The engine's choice settings as values: what each list holds, in order, and
// how long it is. Plain C++ with no framework, so the engine's per-level code
// reads its choices as the settings list names them.

#include <iterator>

namespace fxp
{

// The choice settings' values, in the order of their lists below; `count`
// is each list's length, so every bound and table size follows the list.
enum class Circuit : int
{
    clean,
    ladder,
    bite,
    count
};
enum class Response : int
{
    lowPass,
    highPass,
    bandPass,
    notch,
    peak,
    count
};
enum class Slope : int
{
    db12,
    db24,
    count
};
enum class Shape : int
{
    sine,
    triangle,
    sawUp,
    sawDown,
    square,
    sampleAndHold,
    drift,
    count
};
enum class Division : int
{
    fourBars,
    twoBars,
    oneBar,
    half,
    quarter,
    eighth,
    eighthTriplet,
    sixteenth,
    count
};

// What each choice is called, one name per value, in order.
inline constexpr const char* CIRCUIT_NAMES[] = { "Clean", "Ladder", "Bite" };
inline constexpr const char* RESPONSE_NAMES[] = { "LP", "HP", "BP", "Notch", "Peak" };
inline constexpr const char* SLOPE_NAMES[] = { "12", "24" };
inline constexpr const char* SHAPE_NAMES[] = { "Sine", "Tri", "Saw up", "Saw dn", "Square", "S&H", "Drift" };
inline constexpr const char* DIVISION_NAMES[] = { "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/8 T", "1/16" };

template <typename Choice>
constexpr int countOf() noexcept
{
    return (int) Choice::count;
}

static_assert (std::size (CIRCUIT_NAMES) == (size_t) countOf<Circuit>());
static_assert (std::size (RESPONSE_NAMES) == (size_t) countOf<Response>());
static_assert (std::size (SLOPE_NAMES) == (size_t) countOf<Slope>());
static_assert (std::size (SHAPE_NAMES) == (size_t) countOf<Shape>());
static_assert (std::size (DIVISION_NAMES) == (size_t) countOf<Division>());

}  // namespace fxp
