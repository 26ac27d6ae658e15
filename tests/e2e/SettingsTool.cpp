// Writes and reads the desktop application's settings file for the
// end-to-end test, with the processor's own state code:
//
//   zarnet-e2e-settings seed <file> [id=value ...] [ui=text]
//       a settings file whose saved plugin state holds those plain values
//       (and no engine text), the audio input unmuted and the JACK "system"
//       device chosen
//   zarnet-e2e-settings show <file>
//       prints the saved plugin state as its XML text

#include "shell/ShellProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
juce::PropertiesFile::Options plainOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "settings";
    return o;
}

int seed (const juce::File& file, const juce::StringArray& assignments)
{
    bm::ShellProcessor processor;
    for (const auto& a : assignments)
    {
        const auto id = a.upToFirstOccurrenceOf ("=", false, false);
        const auto value = a.fromFirstOccurrenceOf ("=", false, false);
        if (id == "ui")
        {
            processor.setUiText (value);
            continue;
        }
        auto* p = processor.parameters.getParameter (id);
        if (p == nullptr)
        {
            std::cerr << "no parameter " << id << "\n";
            return 2;
        }
        p->setValueNotifyingHost (p->convertTo0to1 (value.getFloatValue()));
    }
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // Written as a state from before the engine saved its own text, so an
    // "eng" attribute in the file later proves the application saved anew.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->removeAttribute ("eng");
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");

    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (file, plainOptions());
    settings.setValue ("filterState", state.toBase64Encoding());
    settings.setValue ("shouldMuteInput", false);
    settings.setValue ("audioSetup", &device);
    return settings.save() ? 0 : 1;
}

int show (const juce::File& file)
{
    juce::PropertiesFile settings (file, plainOptions());
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() == 0)
    {
        std::cerr << "no saved plugin state in " << file.getFullPathName() << "\n";
        return 1;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
    {
        std::cerr << "the saved plugin state is not readable\n";
        return 1;
    }
    std::cout << xml->toString().toStdString();
    return 0;
}
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: zarnet-e2e-settings seed|show <file> [id=value ...]\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command (argv[1]);
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    juce::StringArray rest;
    for (int i = 3; i < argc; ++i)
        rest.add (juce::String::fromUTF8 (argv[i]));

    if (command == "seed") return seed (file, rest);
    if (command == "show") return show (file);
    std::cerr << "unknown command " << command << "\n";
    return 2;
}
