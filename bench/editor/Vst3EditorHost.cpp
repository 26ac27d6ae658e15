// A small host on JUCE's own plugin hosting for the editor's benchmark: loads
// the VST3 bundle, plays it in real time on a thread of its own (a transport
// at 120 BPM, silence or pink-ish noise in), and shows its editor in a window
// titled "Zarnet editor bench host". Commands on standard input, one a line:
//
//   noise on | noise off    what goes in
//   audio on | audio off    whether the plugin is played at all (a host whose
//                           transport and engine stand)
//   quit                    closes the editor and ends
//
//   zarnet-bench-vst3-host <bundle.vst3>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (samples);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }

    void advance (int n)
    {
        ppq += n / sampleRate * 120.0 / 60.0;
        samples += n;
    }

private:
    double ppq = 0.0;
    juce::int64 samples = 0;
};

class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Zarnet editor bench host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }
};

}  // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zarnet-bench-vst3-host <bundle.vst3>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    // As every host does: an X error about a window that has just gone, or a
    // window-manager atom a bare X server lacks, is not fatal.
    XSetErrorHandler (
        [] (Display*, XErrorEvent*)
        {
            return 0;
        });

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, argv[1]);
    if (found.isEmpty())
    {
        std::cerr << "no VST3 plugin in " << argv[1] << "\n";
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load the plugin: " << error << "\n";
        return 1;
    }
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    Transport transport;
    plugin->setPlayHead (&transport);
    std::atomic<bool> running { true }, noise { false }, playing { true };

    // The audio thread: one block every 512 samples of wall-clock time.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            std::minstd_rand random (7);
            std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
            float lowL = 0.0f, lowR = 0.0f;
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds ((long long) (1.0e6 * blockSize / sampleRate));
            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const bool on = noise.load (std::memory_order_relaxed);
                    lowL = 0.9f * lowL + 0.1f * uniform (random);
                    lowR = 0.9f * lowR + 0.1f * uniform (random);
                    buffer.setSample (0, i, on ? 2.0f * lowL : 0.0f);
                    buffer.setSample (1, i, on ? 2.0f * lowR : 0.0f);
                }
                if (playing.load())
                {
                    plugin->processBlock (buffer, midi);
                    transport.advance (blockSize);
                }
                next += period;
                std::this_thread::sleep_until (next);
            }
        });

    std::unique_ptr<HostWindow> window;
    if (auto* editor = plugin->createEditorIfNeeded()) window = std::make_unique<HostWindow> (editor);
    else std::cerr << "the plugin has no editor\n";
    std::cout << "ready" << std::endl;

    std::thread commands (
        [&]
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
                if (line == "noise on") noise = true;
                else if (line == "noise off") noise = false;
                else if (line == "audio on") playing = true;
                else if (line == "audio off") playing = false;
                else if (line == "quit") break;
            }
            juce::MessageManager::callAsync (
                []
                {
                    juce::MessageManager::getInstance()->stopDispatchLoop();
                });
        });

    juce::MessageManager::getInstance()->runDispatchLoop();
    commands.join();
    window.reset();
    running = false;
    audio.join();
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
