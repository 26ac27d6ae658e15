#pragma once
// In an LV2 host the host's control port owns each parameter: the DSP runs
// what the port holds, and the editor's changes reach the DSP as port writes
// that the host applies when it will (at its next period, or a few later).
//
// An editor's change is therefore a proposal. The plugin runs it at once (a
// knob must not wait for the host, nor jump back while the host catches up)
// and the UI writes it to the port. The proposal stands until the host
// answers:
//   - the port shows the last value written: accepted;
//   - the port moves to a value that was never written in this flight (its
//     automation, its own control, a preset): the host chose otherwise;
//   - the port shows an earlier value of the same flight: a late echo of a
//     write the host applies in order; the proposal still stands;
//   - the host has had the last write for a second of audio and shows
//     nothing of it: it dropped the write, and the port stands.
// After any of these the port alone decides again. A restored state does not
// move the values: the host's ports do, whatever the order of the two.
//
// The editor and the UI work on the UI's thread, run() on the audio thread;
// all they share is atomics. Plain C++, so the rules are tested without a host.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace bm::lv2
{

class PortOwner
{
public:
    /** One port: the value it starts at (its lv2:default) and the smallest
        move that counts (a host that keeps 0..1 positions writes values back
        a few float steps off). */
    struct Port
    {
        float initial = 0.0f;
        float tolerance = 0.0f;
    };

    PortOwner (const std::vector<Port>& ports, double sampleRate)
        : states (ports.size()), answerTimeout ((uint64_t) std::max (1.0, sampleRate))  // one second of audio
    {
        for (size_t i = 0; i < ports.size(); ++i)
        {
            states[i].tolerance = ports[i].tolerance;
            states[i].lastPort = ports[i].initial;
        }
    }

    size_t size() const noexcept { return states.size(); }

    //==============================================================================
    // The editor's side (the UI's thread).

    /** The editor set port `i` to `plain`. */
    void propose (size_t i, float plain) noexcept
    {
        auto& s = states[i];
        s.proposal.store (plain, std::memory_order_relaxed);
        // Newer than any restore whose ports were to be applied again.
        s.applyPort.store (false, std::memory_order_relaxed);
        s.proposals.fetch_add (1, std::memory_order_release);
    }

    /** The editor's drag (a change gesture) on port `i` begins or ends. */
    void gesture (size_t i, bool begins) noexcept
    {
        auto& s = states[i];
        if (begins)
        {
            ++s.gestureDepth;
            ++s.gestureStarts;
        }
        else if (s.gestureDepth > 0)
        {
            --s.gestureDepth;
        }
    }

    /** What the UI tells the host now: `touch (i, on)` and `write (i, value)`.
        Every write is bracketed by touch on and off (a whole drag by one
        pair), so hosts record editor moves in their touch and latch modes.
        `touch` may be a function that does nothing when the host offers none. */
    template <typename Touch, typename Write>
    void tellHost (Touch&& touch, Write&& write)
    {
        for (size_t i = 0; i < states.size(); ++i)
        {
            auto& s = states[i];
            const auto proposals = s.proposals.load (std::memory_order_acquire);
            const bool pending = proposals != s.writtenProposal.load (std::memory_order_relaxed);
            const bool newGesture = s.gestureStarts != s.gesturesTold;
            s.gesturesTold = s.gestureStarts;

            if ((pending || newGesture) && ! s.touching)
            {
                touch (i, true);
                s.touching = true;
            }

            if (pending)
            {
                const auto value = shortestWithin (s.proposal.load (std::memory_order_relaxed), s.tolerance * 0.5f);
                const auto writes = s.writes.load (std::memory_order_relaxed);
                // Noted before the host hears of it: a host may apply a write at once.
                s.written[writes % ringSize].store (value, std::memory_order_relaxed);
                s.writtenProposal.store (proposals, std::memory_order_relaxed);
                s.writes.store (writes + 1, std::memory_order_release);
                write (i, value);
            }

            if (s.touching && s.gestureDepth == 0)
            {
                touch (i, false);
                s.touching = false;
            }
        }
    }

    /** The UI goes: what it has not told the host yet is told now, and every
        touch it holds is let go. */
    template <typename Touch, typename Write>
    void closeUi (Touch&& touch, Write&& write)
    {
        for (auto& s : states)
            s.gestureDepth = 0;

        tellHost (touch, write);
    }

    //==============================================================================
    // The audio thread.

    /** The value to run for port `i`, from what the port holds in this block
        of `numSamples`; NaN when the value stays as it is. */
    float take (size_t i, float port, uint32_t numSamples) noexcept
    {
        auto& s = states[i];
        if (! std::isfinite (port)) port = s.lastPort;  // a broken port keeps what it had

        // A move within the tolerance is none (a host that keeps 0..1 positions writes
        // 900 Hz back as 899.9998); such moves add up until they count.
        const bool again = s.applyPort.exchange (false, std::memory_order_relaxed);
        const bool moved = again || std::abs (port - s.lastPort) > s.tolerance;
        if (moved) s.lastPort = port;
        else port = s.lastPort;
        const auto proposals = s.proposals.load (std::memory_order_acquire);
        const auto acked = s.acked.load (std::memory_order_relaxed);

        if (proposals == acked) return moved ? port : nan();

        const auto writes = s.writes.load (std::memory_order_acquire);
        const bool allWritten = s.writtenProposal.load (std::memory_order_relaxed) == proposals;

        if (writes != s.writesSeen || ! allWritten) s.unanswered = 0;
        else s.unanswered += numSamples;
        s.writesSeen = writes;

        const bool accepted =
            allWritten && writes != s.ackedWrites && near (s, port, s.written[(writes - 1) % ringSize]);
        const bool overruled = moved && ! writtenInFlight (s, port, writes);

        if (accepted || overruled || s.unanswered > answerTimeout)
        {
            s.acked.store (proposals, std::memory_order_relaxed);
            s.ackedWrites = writes;
            return port;
        }

        return s.proposal.load (std::memory_order_relaxed);
    }

    //==============================================================================
    // State restore (never beside run(): LV2 keeps them apart).

    /** A state was restored: every port is applied again with the next block,
        and what the editor proposed before is forgotten. Returns the value to
        run for port `i` until then: what the port held at the last block. */
    float restored (size_t i) noexcept
    {
        auto& s = states[i];
        s.acked.store (s.proposals.load (std::memory_order_acquire), std::memory_order_relaxed);
        s.ackedWrites = s.writes.load (std::memory_order_acquire);
        s.applyPort.store (true, std::memory_order_relaxed);
        return s.lastPort;
    }

    /** The shortest decimal within `tolerance` of `value`: the editor's 900 Hz
        comes back from its 0..1 position as 899.9998, and a host shown that
        would count the control as changed. */
    static float shortestWithin (float value, float tolerance) noexcept
    {
        char text[32];
        for (int digits = 1; digits <= 9; ++digits)
        {
            std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
            const auto candidate = std::strtof (text, nullptr);
            if (std::abs (candidate - value) <= tolerance) return candidate;
        }
        return value;
    }

private:
    static constexpr uint32_t ringSize = 64;  // writes remembered per flight: seconds of a drag

    struct State
    {
        float tolerance = 0.0f;

        // Written by the editor and the UI.
        std::atomic<float> proposal { 0.0f };
        std::atomic<uint32_t> proposals { 0 };        // how many the editor made
        std::atomic<uint32_t> writtenProposal { 0 };  // the count the latest write carried
        std::atomic<uint32_t> writes { 0 };
        std::array<std::atomic<float>, ringSize> written {};
        int gestureDepth = 0;
        uint32_t gestureStarts = 0, gesturesTold = 0;
        bool touching = false;

        // Written by the audio thread (and by a restore, which never runs beside it).
        std::atomic<uint32_t> acked { 0 };  // the proposal count the host has answered
        std::atomic<bool> applyPort { false };
        uint32_t ackedWrites = 0, writesSeen = 0;
        uint64_t unanswered = 0;  // samples the host has held the last write without showing it
        float lastPort = 0.0f;
    };

    static float nan() noexcept { return std::numeric_limits<float>::quiet_NaN(); }

    static bool near (const State& s, float port, const std::atomic<float>& value) noexcept
    {
        return std::abs (port - value.load (std::memory_order_relaxed)) <= s.tolerance;
    }

    // Whether the port shows a value written since the host last answered.
    static bool writtenInFlight (const State& s, float port, uint32_t writes) noexcept
    {
        const auto first = std::max (s.ackedWrites, writes > ringSize ? writes - ringSize : 0u);
        for (auto w = first; w != writes; ++w)
            if (near (s, port, s.written[w % ringSize])) return true;
        return false;
    }

    std::vector<State> states;
    const uint64_t answerTimeout;
};

}  // namespace bm::lv2
