#include "shell/ParamText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm::paramtext
{

namespace
{
    double limit (double v, double lo, double hi) { return std::min (hi, std::max (lo, v)); }
}

double toValue (const ParamSpec& spec, double t)
{
    const double lo = spec.min, hi = spec.max;
    const int curve = spec.mapping();
    t = limit (t, 0.0, 1.0);
    if (curve == ParamSpec::Log || (curve == ParamSpec::Time && lo > 0.0))
        return limit (lo * std::pow (hi / lo, t), lo, hi);
    if (curve == ParamSpec::Time) return limit (lo + (hi - lo) * t * t, lo, hi);
    return lo + (hi - lo) * t;
}

double toPosition (const ParamSpec& spec, double v)
{
    const double lo = spec.min, hi = spec.max;
    if (! (hi > lo)) return 0.0;
    const int curve = spec.mapping();
    v = limit (v, lo, hi);
    if (curve == ParamSpec::Log || (curve == ParamSpec::Time && lo > 0.0))
        return limit (std::log (v / lo) / std::log (hi / lo), 0.0, 1.0);
    if (curve == ParamSpec::Time) return std::min (1.0, std::sqrt ((v - lo) / (hi - lo)));
    return (v - lo) / (hi - lo);
}

namespace
{
    /** `places` (1 or 2) decimals of v, the magnitude taken to the nearest
        step with an exact half going upward (55.25 shows as 55.3, 0.125 as
        0.13), then the sign. The formatted text of a double rounds an exact
        half to even, which a user reads as rounding down at random. */
    juce::String fixedHalfUp (double v, int places)
    {
        const double m = std::abs (v);
        const juce::int64 scale = places == 1 ? 10 : 100;
        const double x = m * (double) scale;
        const double error = std::fma (m, (double) scale, -x);  // m * scale == x + error, exactly
        const double below = std::floor (x);
        const double fraction = x - below;  // exact: x and below are close
        // A fraction of exactly one half in x is a true half only when the
        // product was exact or rounded down to it.
        const bool up = fraction > 0.5 || (fraction == 0.5 && error >= 0.0);
        const auto steps = (juce::int64) below + (up ? 1 : 0);

        auto digits = juce::String (steps % scale).paddedLeft ('0', places);
        return (v < 0.0 ? "-" : "") + juce::String (steps / scale) + "." + digits;
    }
}

juce::String rangeText (double v)
{
    const double m = std::abs (v);
    if (! std::isfinite (v)) return juce::String (v, 2);
    if (m < 10.0) return fixedHalfUp (v, 2);
    if (m < 100.0) return fixedHalfUp (v, 1);
    const double whole = std::nearbyint (v);  // ties to even
    return juce::String ((juce::int64) whole);
}

double parseRange (const ParamSpec& spec, const juce::String& typed, double current)
{
    const auto text = typed.trim().toLowerCase();
    auto p = text.getCharPointer();
    // "inf" and numbers beyond a double's range read as infinite and are
    // limited to the range's end below; "nan" has no value to go to.
    double number = juce::CharacterFunctions::readDoubleValue (p);
    if (std::isnan (number)) return std::isnan (current) ? current : limit (current, spec.min, spec.max);

    // The suffix starts at the first character that cannot belong to a number.
    const juce::String numberChars ("+-0123456789., ");
    int firstOther = -1;
    for (int i = 0; i < text.length() && firstOther < 0; ++i)
        if (! numberChars.containsChar (text[i])) firstOther = i;
    const auto suffix = firstOther >= 0 ? text.substring (firstOther).trim() : juce::String();
    const auto unit = spec.unit.trim().toLowerCase();

    if (suffix.startsWith ("k")) number *= 1000.0;
    else if (unit == "ms" && (suffix == "s" || suffix.startsWith ("sec"))) number *= 1000.0;
    else if (unit == "s" && suffix.startsWith ("ms")) number /= 1000.0;

    return limit (number, spec.min, spec.max);
}

bool parseAny (const ParamSpec& spec, const juce::String& typed, float& value)
{
    const auto text = typed.trim();
    if (text.isEmpty()) return false;

    if (spec.kind == ParamSpec::Choice)
    {
        for (int i = 0; i < spec.choices.size(); ++i)
            if (spec.choices[i].equalsIgnoreCase (text)) return (value = (float) i), true;
        if (text.containsOnly ("0123456789"))
        {
            const int index = text.getIntValue();
            if (index >= 0 && index <= (int) spec.max) return (value = (float) index), true;
        }
        return false;
    }
    if (spec.kind == ParamSpec::Toggle)
    {
        const auto t = text.toLowerCase();
        if (t == "on" || t == "1" || t == "true" || t == "yes") return (value = 1.0f), true;
        if (t == "off" || t == "0" || t == "false" || t == "no") return (value = 0.0f), true;
        return false;
    }
    // A range must at least start like a number; the host's rules take it from there.
    if (! juce::String ("+-0123456789.").containsChar (text[0])) return false;
    const double number = parseRange (spec, text, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan (number)) return false;  // "-nan": no number to use
    value = (float) number;
    return true;
}

}  // namespace bm::paramtext
