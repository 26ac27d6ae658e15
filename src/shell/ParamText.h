#pragma once
// How a host sees a parameter: the 0..1 position curves, the value texts and
// the reading of typed texts. Pure functions of a ParamSpec, shared by the
// processor's parameter layout and the command-line renderer.

#include "core/ParamSpec.h"

namespace bm::paramtext
{

/** Plain value of a host position t (0..1) under the parameter's curve. */
double toValue (const ParamSpec& spec, double t);
/** Host position (0..1) of a plain value under the parameter's curve. */
double toPosition (const ParamSpec& spec, double v);
/** The host's text for a Range value: 2 decimals below 10, 1 below 100 (halves
    upward), else whole (halves to even). */
juce::String rangeText (double v);
/** A typed text read as a Range value: number, "k" suffix, s/ms conversion,
    limited (so a number too big for a double is the top of the range). A text
    whose number is no number at all ("nan") gives `current`, limited. */
double parseRange (const ParamSpec& spec, const juce::String& text, double current);

/** Any kind: a Range as above, a Choice by index or by its text, a Toggle as
    on/off/true/false/1/0. Returns false when the text means nothing. */
bool parseAny (const ParamSpec& spec, const juce::String& text, float& value);

}  // namespace bm::paramtext
