#include "shell/HostTransport.h"

#include <cmath>

namespace bm
{

namespace
{
    bool isUsableMetre (int numerator, int denominator)
    {
        const bool beatIsNoteValue = denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8
                                  || denominator == 16 || denominator == 32;
        return numerator >= 1 && numerator <= 64 && beatIsNoteValue;
    }
}

HostInfo hostInfoFrom (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    HostInfo h;
    if (! position.hasValue()) return h;

    // Some hosts send 0 or 1 BPM (or garbage) while they have no tempo; an LFO
    // locked to that would stall, so such tempos count as "none".
    if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo) && *tempo > 1.0)
    {
        h.bpm = *tempo;
        h.hasBpm = true;
    }

    h.playing = position->getIsPlaying();

    if (const auto pos = position->getPpqPosition(); pos.hasValue() && std::isfinite (*pos))
    {
        h.ppq = *pos;
        h.hasPosition = true;
    }

    if (const auto sig = position->getTimeSignature();
        sig.hasValue() && isUsableMetre (sig->numerator, sig->denominator))
    {
        h.numerator = sig->numerator;
        h.denominator = sig->denominator;
    }
    return h;
}

}  // namespace bm
