// The host parameters: one framework parameter per ParamSpec, in order.

#include "shell/ParamText.h"
#include "shell/ShellProcessor.h"

namespace bm
{

namespace
{
    juce::NormalisableRange<float> rangeFor (const ParamSpec& spec)
    {
        const int curve = spec.mapping();
        const bool curved = curve == ParamSpec::Log || curve == ParamSpec::Time;
        const bool degenerate = ! (spec.max > spec.min);

        if (! curved && ! degenerate) return { spec.min, spec.max };  // plain linear: no step, no skew

        // The conversions run on whatever thread the host likes, the audio thread
        // included. Resolving the curve once here means mapping() never has to
        // look at the unit text (and allocate) inside them.
        auto own = spec;
        own.curve = static_cast<ParamSpec::Curve> (curve);

        return { spec.min, spec.max,
                 [own] (float, float, float t)
                 {
                     return (float) paramtext::toValue (own, t);
                 },
                 [own] (float, float, float v)
                 {
                     return (float) paramtext::toPosition (own, v);
                 },
                 [own] (float, float, float v)
                 {
                     return juce::jlimit (own.min, own.max, v);
                 } };
    }

    /** A float parameter that reads a typed text itself: a text that is no
        number at all ("nan") leaves the value where it stands, and only the
        parameter knows where that is. */
    class RangeParameter final : public juce::AudioParameterFloat
    {
    public:
        RangeParameter (const ParamSpec& s, juce::AudioParameterFloatAttributes attributes)
            : juce::AudioParameterFloat (juce::ParameterID { s.id, 1 }, s.name, rangeFor (s), s.def,
                                         std::move (attributes)),
              spec (s)
        {
        }

        float getValueForText (const juce::String& text) const override
        {
            return convertTo0to1 ((float) paramtext::parseRange (spec, text, get()));
        }

    private:
        const ParamSpec spec;
    };

    std::unique_ptr<juce::RangedAudioParameter> rangeParameter (const ParamSpec& spec)
    {
        auto attributes = juce::AudioParameterFloatAttributes().withLabel (spec.unit).withStringFromValueFunction (
            [] (float v, int)
            {
                return paramtext::rangeText (v);
            });
        return std::make_unique<RangeParameter> (spec, attributes);
    }

    std::unique_ptr<juce::RangedAudioParameter> choiceParameter (const ParamSpec& spec)
    {
        // The default is cut towards zero, then kept inside the list.
        const int last = juce::jmax (0, spec.choices.size() - 1);
        const int def = juce::jlimit (0, last, (int) spec.def);
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { spec.id, 1 }, spec.name, spec.choices,
                                                             def);
    }

    std::unique_ptr<juce::RangedAudioParameter> toggleParameter (const ParamSpec& spec)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { spec.id, 1 }, spec.name,
                                                           spec.def > 0.5f);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout ShellProcessor::layout (const Config& c)
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& spec : c.params)
    {
        switch (spec.kind)
        {
            case ParamSpec::Choice: result.add (choiceParameter (spec)); break;
            case ParamSpec::Toggle: result.add (toggleParameter (spec)); break;
            case ParamSpec::Range:
            default: result.add (rangeParameter (spec)); break;
        }
    }
    return result;
}

}  // namespace bm
