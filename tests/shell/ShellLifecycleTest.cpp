// The processor's life: buses and layout rules, preparation and latency, the
// timer, and the fixed answers it gives its host.

#include "ShellRig.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace shelltest;
using Set = juce::AudioChannelSet;

namespace
{
// A disabled set still adds a bus, one without channels. That is a different layout from an empty
// one with no buses, and the MIDI effect test relies on the difference.
juce::AudioProcessor::BusesLayout layoutOf (Set in, Set out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// The side set has to be added after the main input, because the sidechain is input bus 1.
juce::AudioProcessor::BusesLayout withSide (Set in, Set out, Set side)
{
    auto l = layoutOf (in, out);
    l.inputBuses.add (side);
    return l;
}
}

TEST (ShellLayouts, StereoEffectRules)
{
    bm::ShellProcessor p;
    struct Case
    {
        Set in, out;
        bool ok;
        const char* what;
    };
    // Each side must be mono or stereo, and the output may not be narrower than the input:
    // mono->stereo passes, stereo->mono does not.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, "mono->mono" },
        { Set::stereo(), Set::stereo(), true, "stereo->stereo" },
        { Set::mono(), Set::stereo(), true, "mono->stereo" },
        { Set::stereo(), Set::mono(), false, "stereo->mono" },
        { Set::mono(), Set::disabled(), false, "mono->nothing" },
        { Set::disabled(), Set::stereo(), false, "nothing->stereo" },
        { Set::create5point1(), Set::create5point1(), false, "5.1->5.1" },
        { Set::stereo(), Set::create5point1(), false, "stereo->5.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layoutOf (c.in, c.out)), c.ok) << c.what;

    // The buses the host is offered at first.
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ShellLayouts, SidechainAndMidiEffectRules)
{
    auto seen = std::make_shared<Seen>();
    auto side = fakeShell (seen, false, true);
    ASSERT_EQ (side->getBusCount (true), 2);
    EXPECT_EQ (side->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (side->getBus (true, 1)->isEnabledByDefault());
    struct Case
    {
        Set main, side;
        bool ok;
        const char* what;
    };
    for (const auto& c :
         { Case { Set::stereo(), Set::disabled(), true, "disabled" }, Case { Set::stereo(), Set::mono(), true, "mono" },
           Case { Set::stereo(), Set::stereo(), true, "stereo" },
           Case { Set::stereo(), Set::create5point1(), false, "5.1" },
           Case { Set::create5point1(), Set::stereo(), false, "5.1 main" } })
        EXPECT_EQ (side->isBusesLayoutSupported (withSide (c.main, c.main, c.side)), c.ok) << c.what;

    auto midi = fakeShell (seen, false, false, true);
    EXPECT_EQ (midi->getBusCount (true) + midi->getBusCount (false), 0);
    EXPECT_TRUE (midi->isBusesLayoutSupported ({}));
    EXPECT_FALSE (midi->isBusesLayoutSupported (layoutOf (Set::disabled(), Set::mono())));
    EXPECT_TRUE (midi->acceptsMidi() && midi->producesMidi() && midi->isMidiEffect());
}

TEST (ShellAnswers, FixedAnswersToTheHost)
{
    bm::ShellProcessor p;
    EXPECT_EQ (p.getName(), "Velmora Zarnet Lite");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is one program, so selecting index 3 is ignored and 0 stays current.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Velmora Zarnet Lite");
    // The tail is the delay plus the resonance ringing down: a few tens of
    // milliseconds at the defaults.
    EXPECT_GT (p.getTailLengthSeconds(), 83.0 / 48000.0);
    EXPECT_LT (p.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

TEST (ShellLifecycle, PrepareReportsTheEngineLatencyAndSizesTheDelay)
{
    bm::ShellProcessor real;
    real.prepareToPlay (48000.0, 512);
    // The pipeline test with the real engine finds the same 83 samples between input and output. A
    // change to this number has to be made in both places.
    EXPECT_EQ (real.getLatencySamples(), 83);

    auto seen = std::make_shared<Seen>();
    // Set before prepareToPlay, which asks the engine for its latency and reports it to the host.
    seen->latency = 17;
    auto p = fakeShell (seen, false);
    p->prepareToPlay (44100.0, 300);
    EXPECT_EQ (seen->prepares, 1);
    EXPECT_EQ (seen->rate, 44100.0);
    EXPECT_EQ (seen->maxBlock, 300);
    EXPECT_EQ (seen->channels, 2);
    EXPECT_EQ (p->getLatencySamples(), 17);

    // The same recorder serves a second shell, so the 2 channels noted above are overwritten.
    auto midi = fakeShell (seen, false, false, true);
    midi->prepareToPlay (48000.0, 64);
    EXPECT_EQ (seen->channels, 0);  // a MIDI effect has no audio channels
}

TEST (ShellLifecycle, TimerIdlesTheEngineAndFollowsItsLatencyOnlyOncePrepared)
{
    auto seen = std::make_shared<Seen>();
    seen->latency = 10;
    auto p = fakeShell (seen, false);

    // The callback is called by hand, so the counts below do not depend on a running message loop.
    // Before the first prepare the engine must not be idled, although the timer already runs.
    p->timerCallback();
    EXPECT_EQ (seen->idles, 0);
    EXPECT_TRUE (p->isTimerRunning());
    EXPECT_EQ (p->getTimerInterval(), 50);

    p->prepareToPlay (48000.0, 128);
    p->timerCallback();
    EXPECT_EQ (seen->idles, 1);
    EXPECT_EQ (p->getLatencySamples(), 10);

    seen->latency = 42;  // the engine changed its delay on its own
    // A latency that changes outside prepareToPlay reaches the host through the timer: 10 becomes
    // 42 at the next tick.
    p->timerCallback();
    EXPECT_EQ (p->getLatencySamples(), 42);
    // Releasing does not undo the prepared state. The tick after it still idles the engine, which
    // makes three.
    p->releaseResources();
    p->timerCallback();
    EXPECT_EQ (seen->idles, 3);
}

TEST (ShellLifecycle, TailComesFromTheCurrentValuesEvenBeforePrepare)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false);
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.5);  // gain 50 / 100
    setPlain (*p, "gain", 80.0f);
    // The new value passes through a float position on its way in, hence the tolerance.
    EXPECT_NEAR (p->getTailLengthSeconds(), 0.8, 1e-5);
}

TEST (ShellLifecycle, BypassParameterLookup)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false);
    // Pointers are compared: the host must get the very parameter that the tree holds.
    EXPECT_EQ (p->getBypassParameter(), p->parameters.getParameter ("bypass"));
    // No parameter has the id "nothing", so the lookup finds none.
    auto none = fakeShell (seen, false, false, false, "nothing");
    EXPECT_EQ (none->getBypassParameter(), nullptr);
    // Named, but not a switch: the host gets no bypass parameter.
    auto notBool = fakeShell (seen, false, false, false, "gain");
    EXPECT_EQ (notBool->getBypassParameter(), nullptr);

    // The LV2 wrapper would drive the switch from its lv2:enabled port before
    // every block, so it gets none (the port arrives as processBlockBypassed).
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto lv2 = fakeShell (seen, false);
    // The type is read when a processor is constructed, so it is set just before and put back
    // right after. Left in place, it would apply to processors built later on this thread.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (lv2->getBypassParameter(), nullptr);
    // The same description under another wrapper keeps its bypass parameter, so the null above
    // comes from the LV2 type alone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto vst3 = fakeShell (seen, false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (vst3->getBypassParameter(), vst3->parameters.getParameter ("bypass"));
}

TEST (ShellLifecycle, ADescriptionWithoutFactoryCannotBuildAProcessor)
{
    auto describe = []
    {
        bm::Config c;
        // The description has a parameter but leaves the engine factory empty. Calling an empty
        // std::function throws std::bad_function_call, and the constructor lets it through.
        c.params = { bm::ParamSpec::toggle ("bypass", "Bypass", 0.0f) };
        return c;
    };
    EXPECT_THROW (bm::ShellProcessor { describe }, std::bad_function_call);
}

namespace
{
// What an engine whose idle call takes its time saw while a host destroyed
// its processor on another thread.
struct SlowIdle
{
    std::mutex lock;
    std::condition_variable changed;
    bool inIdle = false;
    bool deleting = false;  // the host thread has begun to destroy the processor
    bool engineGone = false;
    bool goneDuringIdle = false;  // the engine was destroyed while its idle call ran
    bool finished = false;        // the host thread is done
};

class SlowIdleEngine : public FakeEngine
{
public:
    SlowIdleEngine (std::shared_ptr<Seen> record, std::shared_ptr<SlowIdle> s)
        : FakeEngine (std::move (record)), slow (std::move (s))
    {
    }
    ~SlowIdleEngine() override
    {
        const std::lock_guard<std::mutex> held (slow->lock);
        slow->engineGone = true;
        slow->changed.notify_all();
    }

    // The first call stays until the host thread is destroying the processor,
    // then gives a destroyed engine time to show itself. Only the shared
    // record is touched after the wait: the engine itself may be gone by then.
    void idle (const float*) override
    {
        if (waited) return;
        waited = true;
        auto s = slow;
        std::unique_lock<std::mutex> held (s->lock);
        s->inIdle = true;
        s->changed.notify_all();
        s->changed.wait (held,
                         [&]
                         {
                             return s->deleting;
                         });
        s->changed.wait_for (held, std::chrono::milliseconds (500),
                             [&]
                             {
                                 return s->engineGone;
                             });
        s->goneDuringIdle = s->engineGone;
        s->inIdle = false;
    }

private:
    std::shared_ptr<SlowIdle> slow;
    bool waited = false;
};
}

// LV2 hosts create and destroy a plugin on a thread of their own while the
// plugin's timer ticks on the message thread. A tick already under way when
// the host destroys the processor must end before the engine goes.
TEST (ShellLifecycle, DestroyedOnAHostThreadItOutlastsATickUnderWay)
{
    auto seen = std::make_shared<Seen>();
    auto slow = std::make_shared<SlowIdle>();

    std::thread host (
        [seen, slow]
        {
            auto processor = std::make_unique<bm::ShellProcessor> (
                [seen, slow]
                {
                    auto c = fakeDescription (seen, false);
                    c.makeEngine = [seen, slow]() -> std::unique_ptr<bm::Engine>
                    {
                        auto e = std::make_unique<SlowIdleEngine> (seen, slow);
                        e->nParams = 2;
                        return e;
                    };
                    return c;
                });
            processor->prepareToPlay (48000.0, 128);
            {
                std::unique_lock<std::mutex> held (slow->lock);
                slow->changed.wait (held,
                                    [&]
                                    {
                                        return slow->inIdle;
                                    });
                slow->deleting = true;
                slow->changed.notify_all();
            }
            processor = nullptr;
            const std::lock_guard<std::mutex> held (slow->lock);
            slow->finished = true;
        });

    // This thread is the message thread: its loop runs the processor's timer.
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> held (slow->lock);
            if (slow->finished) break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    host.join();

    EXPECT_TRUE (slow->engineGone);
    EXPECT_FALSE (slow->goneDuringIdle);
}
