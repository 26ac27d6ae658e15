/*
 * Converts the SETTINGS table into parameter specs in table order, which has to follow the Index
 * enum because readers take their values by position.
 */
#include "zarnet/ZarnetParams.h"
#include "zarnet/ZarnetSettings.h"

namespace fxp
{

// Only the counts are compared, so matching order must be kept by hand.
static_assert (SETTING_COUNT == COUNT, "the settings table and the engine's indices disagree");
static_assert ((int) Setting::Choice == (int) bm::ParamSpec::Choice
               && (int) Setting::Toggle == (int) bm::ParamSpec::Toggle);
// list() casts a setting's curve straight to ParamSpec's Curve, so the numeric values have to
// match.
static_assert ((int) Setting::Log == (int) bm::ParamSpec::Log
               && (int) Setting::Decibel == (int) bm::ParamSpec::Decibel);

std::vector<bm::ParamSpec> list()
{
    using P = bm::ParamSpec;
    std::vector<P> out;
    out.reserve ((size_t) SETTING_COUNT);
    for (const auto& s : SETTINGS)
    {
        switch (s.kind)
        {
            case Setting::Range:
                out.push_back (P::range (s.id, s.name, s.min, s.max, s.def, s.unit, (P::Curve) s.curve));
                break;
            case Setting::Choice:
                out.push_back (P::choice (s.id, s.name, juce::StringArray (s.choices, s.choiceCount), s.def));
                break;
            case Setting::Toggle: out.push_back (P::toggle (s.id, s.name, s.def)); break;
        }
    }
    return out;
}

}  // namespace fxp
