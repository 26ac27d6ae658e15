/*
 * Runs the frame around an effect's own sound code. process() copies the settings and cuts the
 * block into slices; render() cleans the input, calls run() and blends the result with a dry
 * signal delayed by the same latency. Mix, gain and bypass glide from slice to slice, and a fade
 * gate covers changes of latency. prepare() must come first, since it sizes the dry lines and sets
 * the rate render() divides by. Figures for report() pass through atomics.
 */
#include "fx/FxProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace bm::fx
{

namespace
{
    // Raises the stored value to v when v is larger. A failed exchange reloads old, so a peak
    // cleared by report() in between is compared afresh.
    template <typename T>
    void atomicMax (std::atomic<T>& a, T v) noexcept
    {
        T old = a.load (std::memory_order_relaxed);
        while (old < v && ! a.compare_exchange_weak (old, v, std::memory_order_relaxed))
        {
        }
    }

    // A negative index means there is no such setting, and the fallback stands in.
    double valueAt (const float* s, int index, double fallback) noexcept
    {
        return index >= 0 ? (double) s[index] : fallback;
    }
}

Processor::Processor (int count, int mixIdx, int outIdx, int bypassIdx)
    : settingCount (count), mixIndex (mixIdx), outIndex (outIdx), bypassIndex (bypassIdx),
      workSettings ((size_t) count, 0.0f), lastSettings ((size_t) count, 0.0f)
{
    // Points at memory of fixed size from the start; later code copies into it and never resizes
    // it.
    settings = workSettings.data();
}

void Processor::prepare (double rate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (maxBlockSize, numChannels);
    sampleRate = rate;
    reportedRate.store (rate, std::memory_order_relaxed);
    // With ready false, the next process() takes mix, gain and bypass directly instead of gliding
    // to them; with started false, the first slice adopts its delay without a fade.
    ready = false;
    started = false;
    mix = 1.0;
    gain = 1.0;
    byp = 0.0;
    gate = 1.0;
    lat = 0;
    wait = 0;
    dpos = 0;
    blockInPeak = blockOutPeak = 0.0;
    dryLineL.assign ((size_t) DRY_LEN, 0.0f);
    dryLineR.assign ((size_t) DRY_LEN, 0.0f);
    std::fill (workSettings.begin(), workSettings.end(), 0.0f);
    settings = workSettings.data();
    start();
    reset();
    reportedLatency.exchange (0);
    busySeconds = spanSeconds = 0.0;
}

// Works out the delay these settings would need without touching lat, the delay in use. It borrows
// the same workSettings that process() fills, so the two must not overlap.
int Processor::latencyHint (const float* params)
{
    std::copy (params, params + settingCount, workSettings.begin());
    settings = workSettings.data();
    changed();
    const int want = std::clamp (latencyFor(), 0, MAX_DELAY);
    std::fill (workSettings.begin(), workSettings.end(), 0.0f);
    reportedLatency.store (want);
    return want;
}

// Keeps the pointers, not the samples: they must stay valid through the next process(), which
// drops them at its end, so they are set anew for every block. A null right makes the left serve
// both sides.
void Processor::setSidechain (const float* left, const float* right)
{
    sidePtrL = left;
    sidePtrR = right != nullptr ? right : left;
}

// Percent to share: 35 gives 0.35, and without a mix setting the result is 1, fully wet.
double Processor::mixTarget() const { return valueAt (settings, mixIndex, 100.0) / 100.0; }
// Decibels to factor: -6 gives about 0.501, 0 gives 1.
double Processor::gainTarget() const { return std::pow (10.0, valueAt (settings, outIndex, 0.0) / 20.0); }
double Processor::bypassTarget() const { return bypassIndex >= 0 && settings[bypassIndex] > 0.5f ? 1.0 : 0.0; }

void Processor::process (juce::AudioBuffer<float>& buffer, const float* params, const HostInfo& hostInfo) BM_NONBLOCKING
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0) return;

    const auto t0 = std::chrono::steady_clock::now();
    host = hostInfo;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    std::copy (params, params + settingCount, workSettings.begin());
    settings = workSettings.data();

    if (! ready)
    {
        mix = mixTarget();
        gain = gainTarget();
        byp = bypassTarget();
        ready = true;
        lastSettings = workSettings;  // same size: no allocation
        changed();
    }
    else if (std::memcmp (workSettings.data(), lastSettings.data(), sizeof (float) * (size_t) settingCount) != 0)
    {
        // The comparison is by bytes, so a setting that stays NaN does not count as a change in
        // every block.
        std::copy (workSettings.begin(), workSettings.end(), lastSettings.begin());
        changed();
    }

    for (int offset = 0; offset < numSamples; offset += SLICE)
    {
        const int n = std::min (SLICE, numSamples - offset);
        render (left + offset, right != nullptr ? right + offset : nullptr, n, offset);
        // Moves the song position on for the next slice: 480 samples at 48000 Hz and 120 bpm add
        // 0.02 quarter notes.
        if (host.playing && host.hasPosition) host.ppq += n / sampleRate * host.bpm / 60.0;
    }

    sidePtrL = sidePtrR = nullptr;

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    busySeconds += elapsed;
    spanSeconds += numSamples / sampleRate;
    if (spanSeconds >= 1.0)
    {
        // Time spent over time played: 0.03 s of work for 1 s of sound gives 0.03.
        load.store ((float) (busySeconds / spanSeconds), std::memory_order_relaxed);
        busySeconds = spanSeconds = 0.0;
    }
}

void Processor::render (float* left, float* right, int n, int offset)
{
    // 1. side-chain, cleaned but not delayed
    hasSide = sidePtrL != nullptr;
    if (hasSide)
    {
        for (int i = 0; i < n; ++i)
        {
            sideL[i] = cleanSample (sidePtrL[offset + i]);
            sideR[i] = cleanSample (sidePtrR[offset + i]);
        }
    }
    else
    {
        std::fill (sideL, sideL + n, 0.0);
        std::fill (sideR, sideR + n, 0.0);
    }

    // 4. delay change behind a fade
    const int want = std::clamp (latencyFor(), 0, MAX_DELAY);
    // A new delay first lowers the gate slice by slice. Only when a slice starts at 0 is the delay
    // taken and all history cleared, so the jump is not heard. Should the wanted delay return to
    // lat during the fade, the gate simply climbs back.
    const double gate0 = gate;
    const double step = n / (sampleRate * FADE_SECONDS);
    double gate1;
    if (wait > 0) wait -= n;
    if (want == lat) gate1 = wait > 0 ? std::max (0.0, gate0 - step) : std::min (1.0, gate0 + step);
    else if (started && gate0 != 0.0) gate1 = std::max (0.0, gate0 - step);
    else
    {
        lat = want;
        reportedLatency.store (want);
        // Keeps the gate shut while the emptied dry lines refill. With a delay of 256 and n at 64,
        // this slice and the next three are silent, and the fourth after it starts to rise.
        wait = started ? want : 0;
        reset();
        std::fill (dryLineL.begin(), dryLineL.end(), 0.0f);
        std::fill (dryLineR.begin(), dryLineR.end(), 0.0f);
        gate1 = started ? 0.0 : 1.0;
    }
    gate = gate1;
    started = true;

    // 2, 3, 5. input, cleaned, with its peak and into the dry path aligned
    // with the engine's delay: one walk over the samples. (The delay change
    // above does not read the input, so it can go first.) Cleaned samples
    // are numbers, so a plain comparison finds the same peak.
    const float* rightIn = right != nullptr ? right : left;
    double inPeak = blockInPeak;
    for (int i = 0; i < n; ++i)
    {
        const double l = cleanSample (left[i]);
        const double r = cleanSample (rightIn[i]);
        L[i] = l;
        R[i] = r;
        const double a = std::max (std::abs (l), std::abs (r));
        inPeak = a > inPeak ? a : inPeak;
        const unsigned wpos = (dpos + (unsigned) i) & DRY_MASK;
        // The unsigned subtraction may wrap; the mask folds it back into the ring. The write below
        // comes before the read, so a lat of 0 returns the sample just stored.
        const unsigned rpos = (dpos + (unsigned) i - (unsigned) lat) & DRY_MASK;
        dryLineL[wpos] = (float) l;
        dryLineR[wpos] = (float) r;
        dryL[i] = dryLineL[rpos];
        dryR[i] = dryLineR[rpos];
    }
    blockInPeak = inPeak;
    dpos = (dpos + (unsigned) n) & DRY_MASK;

    // 6. the sound
    run (L, R, n);

    // 7. glides, once per slice
    const double k = 1.0 - std::exp (-n / (sampleRate * GLIDE_SECONDS));
    // Start and end values are both kept so the output can ramp between them sample by sample
    // instead of stepping at slice borders.
    const double m0 = mix, g0 = gain, b0 = byp;
    const double m1 = glideTowards (mix, mixTarget(), k);
    const double g1 = glideTowards (gain, gainTarget(), k);
    const double b1 = glideTowards (byp, bypassTarget(), k);
    mix = m1;
    gain = g1;
    byp = b1;

    // 8. mix, gain, bypass, fade, broken-output test
    bool broken = false;
    // The mix, gain and fade at a point t of the slice (0 its start, 1 its end).
    struct Shares
    {
        double wet, g, fade;
    };
    const auto sharesAt = [&] (double t) noexcept
    {
        // Full bypass, b at 1, gives wet 0 and gain 1, so the delayed dry signal passes unchanged
        // by mix and output gain. The fade is eased at both ends: a gate of 0.25 becomes about
        // 0.156.
        const double b = b0 + (b1 - b0) * t;
        const double wet = (m0 + (m1 - m0) * t) * (1.0 - b);
        const double gr = g0 + (g1 - g0) * t;
        const double gl = gate0 + (gate1 - gate0) * t;
        return Shares { wet, gr + b * (1.0 - gr), gl * gl * (3.0 - 2.0 * gl) };
    };
    // One output sample: a broken one is silenced (and the slice marked), then
    // written out and measured.
    double outPeak = blockOutPeak;
    const auto write = [&] (int i, const Shares& at) noexcept
    {
        double l = (dryL[i] + at.wet * (L[i] - dryL[i])) * at.g * at.fade;
        double r = (dryR[i] + at.wet * (R[i] - dryR[i])) * at.g * at.fade;
        // Written as a negated less-than because NaN fails every comparison and so lands here too.
        if (! (std::abs (l) < OUTPUT_LIMIT) || ! (std::abs (r) < OUTPUT_LIMIT))
        {
            l = r = 0.0;
            broken = true;
        }
        left[i] = (float) l;
        if (right != nullptr) right[i] = (float) r;
        const double a = std::max (std::abs (l), std::abs (r));
        outPeak = a > outPeak ? a : outPeak;
    };
    if (m0 == m1 && g0 == g1 && b0 == b1 && gate0 == gate1)
    {
        // Nothing glides in this slice (the usual case): every ramp gives its
        // start value at every sample (x + 0 t is x), so the shares are worked
        // out once instead of per sample.
        const auto steady = sharesAt (1.0);
        for (int i = 0; i < n; ++i)
            write (i, steady);
    }
    else
    {
        // Counting from i + 1 makes the last sample reach the end value, where the next slice
        // starts: n of 4 gives 0.25, 0.5, 0.75, 1.
        for (int i = 0; i < n; ++i)
            write (i, sharesAt ((i + 1) / (double) n));
    }
    blockOutPeak = outPeak;

    // 9. recovery
    if (broken)
    {
        // Both the engine and the dry lines are cleared, as a bad value left in either could come
        // out again later.
        reset();
        std::fill (dryLineL.begin(), dryLineL.end(), 0.0f);
        std::fill (dryLineR.begin(), dryLineR.end(), 0.0f);
        // A glide starts from its last value, so one that is not finite is put back to its neutral
        // value here.
        if (! std::isfinite (mix)) mix = 1.0;
        if (! std::isfinite (gain)) gain = 1.0;
        if (! std::isfinite (byp)) byp = 0.0;
    }

    // 10 - 12. meters, after hook, live counters
    atomicMax (heldInPeak, (float) blockInPeak);
    atomicMax (heldOutPeak, (float) blockOutPeak);
    // The hook gets the finished output, after bypass and fade; in mono both pointers are the same
    // channel.
    after (left, right != nullptr ? right : left, n);
    blockInPeak = blockOutPeak = 0.0;
    liveSlices.fetch_add (1, std::memory_order_relaxed);
    liveSamples.fetch_add (n, std::memory_order_relaxed);
}

// Reading clears the peaks and live counters, so they cover the time since the previous report;
// with no slice in between, live is false and span 0. extra() comes last and can add to or replace
// what is set here.
void Processor::report (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    out.setProperty ("inPk", (double) heldInPeak.exchange (0.0f));
    out.setProperty ("outPk", (double) heldOutPeak.exchange (0.0f));
    out.setProperty ("latency", reportedLatency.load());
    out.setProperty ("load", (double) load.load (std::memory_order_relaxed));
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", reportedRate.load (std::memory_order_relaxed));
    out.setProperty ("live", liveSlices.exchange (0) > 0);
    out.setProperty ("span", liveSamples.exchange (0));
    extra (out);
}

void Processor::message (const juce::var& msg)
{
    // A message that is not an object yields an empty type and goes to other() whole.
    const auto type = msg.getProperty ("type", {}).toString();
    if (type == "set") faceSetting (msg.getProperty ("k", {}).toString(), msg.getProperty ("v", {}));
    else other (msg);
}

}  // namespace bm::fx
