/*
 * Checks how parameter values become knob positions and display text, and how typed text becomes
 * values again. Two small helpers build the logarithmic and time ranges the cases share. Reading
 * has two entry points with different rules for bad input: parseRange always yields a value, while
 * parseAny handles every kind of parameter and can refuse.
 */
#include "shell/ParamText.h"

#include <gtest/gtest.h>

using namespace bm;
using namespace bm::paramtext;

namespace
{
ParamSpec freq() { return ParamSpec::range ("freq", "Frequency", 20.0f, 20000.0f, 900.0f, "Hz", ParamSpec::Log); }
ParamSpec ms (float lo, float hi) { return ParamSpec::range ("t", "Time", lo, hi, 10.0f, "ms", ParamSpec::Time); }
}

TEST (ParamPositions, LogAndTimeCurvesMapBothWays)
{
    // The range spans a factor of 1000, so the middle is 20 * sqrt(1000), about 632.46. For 900
    // the position is ln(45) / ln(1000), about 0.5511.
    EXPECT_NEAR (toValue (freq(), 0.5), 20.0 * std::sqrt (1000.0), 1e-9);
    EXPECT_NEAR (toPosition (freq(), 632.4555320336759), 0.5, 1e-12);
    EXPECT_NEAR (toPosition (freq(), 900.0), 0.5511, 1e-4);
    // Positions outside 0 to 1 are held at the ends of the range.
    EXPECT_EQ (toValue (freq(), -1.0), 20.0);
    EXPECT_EQ (toValue (freq(), 2.0), 20000.0);
    // A time range that starts at 0 cannot be exponential; its curve is quadratic here, so
    // position 0.5 gives 0.25 of 100.
    EXPECT_NEAR (toValue (ms (0.0f, 100.0f), 0.5), 25.0, 1e-12);
    EXPECT_NEAR (toPosition (ms (0.0f, 100.0f), 25.0), 0.5, 1e-12);
    // The looser tolerance is needed because the limit is the float 0.1f, which differs from the
    // double 0.1 by about 1.5e-9.
    EXPECT_NEAR (toValue (ms (0.1f, 200.0f), 0.0), 0.1, 1e-7);  // exponential above 0
    const auto lin = ParamSpec::range ("r", "R", 0.0f, 100.0f, 35.0f, "%", ParamSpec::Linear);
    EXPECT_NEAR (toValue (lin, 0.35), 35.0, 1e-12);
}

TEST (ParamTexts, RangeValuesShowTheirDigits)
{
    struct Case
    {
        double v;
        const char* text;
    };
    // The number of decimals follows the size before rounding: two below 10, one below 100, none
    // from there on. So 9.999 still gets two and shows as 10.00, not 10.0.
    for (const auto& c :
         { Case { 9.999, "10.00" }, Case { 99.96, "100.0" }, Case { 100.5, "100" }, Case { 101.5, "102" },
           Case { -0.5, "-0.50" }, Case { 35.0, "35.0" }, Case { 5.0, "5.00" }, Case { 900.0, "900" },
           Case { 20.0, "20.0" }, Case { 2.0, "2.00" }, Case { 20000.0, "20000" }, Case { -250.4, "-250" } })
        EXPECT_EQ (rangeText (c.v), c.text) << c.v;
}

TEST (ParamTexts, HalvesRoundUpBelowOneHundredAndToEvenAbove)
{
    // Exact halves in binary, where rounding to even would go down; then
    // values a hair either side of a half, which go the way they lie.
    struct Case
    {
        double v;
        const char* text;
    };
    // Negative halves move away from zero, as -0.125 does to -0.13. The double nearest 1.115 lies
    // just below the half and gives 1.11, while the one nearest 0.005 lies just above and gives
    // 0.01.
    for (const auto& c :
         { Case { 55.25, "55.3" }, Case { 0.125, "0.13" }, Case { 0.625, "0.63" }, Case { 10.25, "10.3" },
           Case { -55.25, "-55.3" }, Case { -0.125, "-0.13" }, Case { 4.5, "4.50" }, Case { 99.95, "100.0" },
           Case { 1.115, "1.11" }, Case { 0.005, "0.01" }, Case { 2.675, "2.67" }, Case { 55.25f, "55.3" },
           Case { 0.125f, "0.13" }, Case { 102.5, "102" }, Case { 103.5, "104" }, Case { 0.0, "0.00" } })
        EXPECT_EQ (rangeText (c.v), c.text) << c.v;
}

TEST (ParamTexts, TypedTextsAreReadWithUnitsAndLimits)
{
    struct Case
    {
        ParamSpec spec;
        const char* text;
        double want;
    };
    // The typed unit is converted to the parameter's own before the limits apply: 0.15 s is 150
    // ms, but 2 sec is 2000 ms and stops at 200. Text without a number gives the low end, not the
    // current value.
    for (const auto& c :
         { Case { freq(), "1.2 kHz", 1200.0 }, Case { freq(), "2k", 2000.0 }, Case { freq(), "50000", 20000.0 },
           Case { freq(), "abc", 20.0 }, Case { freq(), "  440 hz ", 440.0 },
           Case { ms (0.1f, 200.0f), "0.15 s", 150.0 }, Case { ms (0.1f, 200.0f), "2 sec", 200.0 },
           Case { ParamSpec::range ("s", "S", 0.0f, 10.0f, 1.0f, "s", ParamSpec::Time), "500ms", 0.5 } })
        EXPECT_NEAR (parseRange (c.spec, c.text, c.spec.def), c.want, 1e-9) << c.text;
}

TEST (ParamTexts, HugeNumbersMeanTheEndsAndNonNumbersKeepTheValue)
{
    // [text, value before, value after]
    struct Case
    {
        const char* text;
        double current;
        double want;
    };
    // The current values differ from both ends, so keeping the value and jumping to an end cannot
    // be confused. A unit after nan must not scale the kept value: 4000 stays 4000.
    for (const auto& c :
         { Case { "inf", 900.0, 20000.0 }, Case { "1e999", 900.0, 20000.0 }, Case { "+INF Hz", 900.0, 20000.0 },
           Case { "1e400k", 900.0, 20000.0 }, Case { "-inf", 900.0, 20.0 }, Case { "-1e999", 900.0, 20.0 },
           Case { "nan", 1234.5, 1234.5 }, Case { "-NaN", 77.0, 77.0 }, Case { "nan kHz", 4000.0, 4000.0 },
           Case { "1e308", 900.0, 20000.0 }, Case { "abc", 1234.5, 20.0 } })
        EXPECT_EQ (parseRange (freq(), c.text, c.current), c.want) << c.text;
}

TEST (ParamTexts, AnyKindReadsChoicesAndToggles)
{
    const auto div = ParamSpec::choice ("div", "Note", { "4 bars", "1/8", "1/8 T" }, 0.0f);
    const auto onOff = ParamSpec::toggle ("bypass", "Bypass", 0.0f);
    float v = -1.0f;
    // The whole label must match: taking the shorter "1/8" would give 1 instead of 2.
    EXPECT_TRUE (parseAny (div, "1/8 T", v));
    EXPECT_EQ (v, 2.0f);
    EXPECT_TRUE (parseAny (div, "1", v));
    EXPECT_EQ (v, 1.0f);
    // Only indices 0 to 2 exist, so 7 is refused rather than limited; "1/3" is not read as 1 from
    // its leading digit.
    EXPECT_FALSE (parseAny (div, "7", v));
    EXPECT_FALSE (parseAny (div, "1/3", v));
    EXPECT_TRUE (parseAny (onOff, "On", v));
    EXPECT_EQ (v, 1.0f);
    EXPECT_TRUE (parseAny (onOff, "0", v));
    EXPECT_EQ (v, 0.0f);
    EXPECT_FALSE (parseAny (onOff, "maybe", v));
    EXPECT_TRUE (parseAny (freq(), "2k", v));
    EXPECT_EQ (v, 2000.0f);
    // Unlike parseRange, which turns such text into the low end, parseAny refuses it. Overflowing
    // numbers are still accepted and go to the ends.
    EXPECT_FALSE (parseAny (freq(), "loud", v));
    EXPECT_TRUE (parseAny (freq(), "1e999", v));
    EXPECT_EQ (v, 20000.0f);
    EXPECT_TRUE (parseAny (freq(), "-1e999", v));
    EXPECT_EQ (v, 20.0f);
    EXPECT_FALSE (parseAny (freq(), "-nan", v));  // no number to use
}
