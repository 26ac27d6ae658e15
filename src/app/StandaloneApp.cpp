// The desktop application: the framework's standalone window (device
// handling, Options menu, settings file) around the plugin, under this
// product's name and version.
//
// On Linux a terminal's Ctrl+C or a `kill` would otherwise end the program
// without the usual quit, losing the plugin state and the audio settings of
// the session. Those signals are turned into an ordinary quit request here, so
// they save exactly what closing the window saves. The signal handler writes a
// byte to a pipe whose other end the message loop watches, so nothing polls
// for the signal while the program runs.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace bm
{

namespace
{
    // [0] is watched by the message loop, [1] written by the signal handler.
    int quitPipe[2] = { -1, -1 };

    extern "C" void onQuitSignal (int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
        errno = saved;
    }

    // Without the pipe the signals keep their default action.
    bool catchQuitSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action
        {
        };
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        // A second signal while the quit is under way gets the default action,
        // so a stuck quit can still be interrupted.
        action.sa_flags = (int) SA_RESETHAND;
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGHUP, &action, nullptr);
        return true;
    }
}

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // Settings file "<product name>.settings". Linux keeps the framework's
        // own folder (~/.config); elsewhere the framework's default folder.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        // No preferred channel configurations: the processor's own buses decide,
        // and the device opens with input because the main input has channels.
        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                 properties.getUserSettings(), false);
        window->setVisible (true);
        preferRunningJack();

        if (catchQuitSignals())
            juce::LinuxEventLoop::registerFdCallback (quitPipe[0],
                                                      [this] (int fd)
                                                      {
                                                          char bytes[16];
                                                          while (::read (fd, bytes, sizeof bytes) > 0)
                                                          {
                                                          }
                                                          systemRequestedQuit();
                                                      });
    }

    void shutdown() override
    {
        if (quitPipe[0] >= 0) juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        window = nullptr;  // stops the audio and destroys the processor
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr) window->pluginHolder->savePluginState();

        // An open dialog (the audio settings, a file chooser) must go first;
        // ask again once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }
        quit();
    }

private:
    // Until the user picks a device, a running JACK server is where the
    // desktop's audio goes (and it usually holds the sound card that ALSA
    // would try to open). The framework tries ALSA first, so switch. Not
    // remembered as a choice: the next start decides again.
    void preferRunningJack()
    {
        auto& holder = *window->pluginHolder;
        if (holder.settings == nullptr || holder.settings->getXmlValue ("audioSetup") != nullptr) return;
        auto& devices = holder.deviceManager;
        if (devices.getCurrentAudioDeviceType() == "JACK") return;
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK" && ! type->getDeviceNames (false).isEmpty())
                devices.setCurrentAudioDeviceType ("JACK", false);
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};

}  // namespace bm

// The framework's main() creates the application through this.
START_JUCE_APPLICATION (bm::StandaloneApp)
