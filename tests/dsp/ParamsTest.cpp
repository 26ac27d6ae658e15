/*
 * Pins down the filter's settings list and the rules that give a setting its curve. Order matters
 * because values are held in plain arrays indexed by constants such as fxp::SHAPE, so an entry
 * that moved would change the meaning of the values. The later tests build single specs to reach
 * edge cases that the list does not contain.
 */
#include "zarnet/ZarnetParams.h"

#include <gtest/gtest.h>

TEST (SettingsList, HasTheTwentyOneSettingsInOrderWithTheirDefaults)
{
    const auto list = fxp::list();
    ASSERT_EQ (list.size(), 21u);
    const char* ids[] = { "freq", "res",   "drive", "depth", "rate",   "amount",  "mix",
                          "out",  "tempo", "phase", "sens",  "attack", "release", "circuit",
                          "type", "slope", "shape", "div",   "sync",   "key",     "bypass" };
    const float defs[] = { 900, 35, 0, 2, 0.25f, 0, 100, -3, 120, 30, 0, 5, 150, 0, 0, 1, 0, 4, 0, 0, 0 };
    for (size_t i = 0; i < 21; ++i)
    {
        EXPECT_EQ (list[i].id, ids[i]);
        EXPECT_EQ (list[i].def, defs[i]) << ids[i];
        EXPECT_GE (list[i].def, list[i].min);
        EXPECT_LE (list[i].def, list[i].max);
    }
    EXPECT_EQ (list[fxp::SHAPE].choices.size(), 7);
    // A choice stores an index, so seven shapes run from 0 to 6.
    EXPECT_EQ (list[fxp::SHAPE].max, 6.0f);
    EXPECT_EQ (list[fxp::DIV].choices[6], "1/8 T");
    EXPECT_EQ (list[fxp::SLOPE].max, 1.0f);
}

TEST (SettingsList, CurvesAreLogTimeAndDecibelWhereTheUnitsSaySo)
{
    for (const auto& p : fxp::list())
    {
        const int m = p.mapping();
        const bool isLog = p.id == "freq" || p.id == "rate";
        const bool isTime = p.id == "attack" || p.id == "release";
        const bool isDb = p.id == "out" || p.id == "sens";
        // Comparing the two conditions works both ways: a listed setting must have the curve, and
        // no other setting may have it.
        EXPECT_EQ (m == bm::ParamSpec::Log, isLog) << p.id;
        EXPECT_EQ (m == bm::ParamSpec::Time, isTime) << p.id;
        EXPECT_EQ (m == bm::ParamSpec::Decibel, isDb) << p.id;
    }
}

TEST (SettingsList, EveryCallReturnsAFreshEqualList)
{
    auto a = fxp::list();
    auto b = fxp::list();
    a[0].name = "changed";
    // Reaches into the nested choices too, since a copy that shared them would pass the name check
    // alone.
    a[13].choices.set (0, "x");
    EXPECT_EQ (b[0].name, "FREQUENCY");
    EXPECT_EQ (b[13].choices[0], "Clean");
}

TEST (ParamSpecMapping, InfersAndDowngradesCurves)
{
    using P = bm::ParamSpec;
    struct Case
    {
        P spec;
        int want;
    };
    // A log curve cannot start at 0, so this one falls back to linear even though Log was asked
    // for.
    P logAtZero = P::range ("a", "A", 0.0f, 10.0f, 1.0f, "Hz", P::Log);
    // The unit is matched without regard to case or surrounding spaces.
    P khz = P::range ("b", "B", 1.0f, 10.0f, 1.0f, "  KHz ", P::Auto);
    P percent = P::range ("c", "C", 0.0f, 100.0f, 1.0f, "%", P::Auto);
    P ms = P::range ("d", "D", 0.0f, 100.0f, 1.0f, "ms", P::Auto);
    P db = P::range ("e", "E", -10.0f, 10.0f, 0.0f, "dB", P::Auto);
    // An empty range has nothing to spread over a curve and becomes linear, although its minimum
    // is above 0.
    P flat = P::range ("f", "F", 5.0f, 5.0f, 5.0f, "Hz", P::Log);
    P choice = P::choice ("g", "G", { "a", "b" }, 0.0f);
    // Choices and toggles stay linear whatever their unit or curve says.
    choice.unit = "Hz";
    P toggle = P::toggle ("h", "H", 0.0f);
    toggle.curve = P::Log;
    for (const auto& c :
         { Case { logAtZero, P::Linear }, Case { khz, P::Log }, Case { percent, P::Linear }, Case { ms, P::Time },
           Case { db, P::Decibel }, Case { flat, P::Linear }, Case { choice, P::Linear }, Case { toggle, P::Linear } })
        EXPECT_EQ (c.spec.mapping(), c.want) << c.spec.id;
}

TEST (ParamSpecMapping, ChoiceSpansAtLeastTwoIndices)
{
    // A single choice would give a maximum of 0 and a range of no width, so the maximum is kept at
    // 1 or more.
    EXPECT_EQ (bm::ParamSpec::choice ("a", "A", { "one" }, 0.0f).max, 1.0f);
    EXPECT_EQ (bm::ParamSpec::choice ("a", "A", { "one", "two", "three" }, 0.0f).max, 2.0f);
    const bm::ParamSpec blank;
    EXPECT_EQ (blank.kind, bm::ParamSpec::Range);
    EXPECT_EQ (blank.max, 1.0f);
    EXPECT_EQ (blank.curve, bm::ParamSpec::Auto);
}
