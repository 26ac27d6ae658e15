#include "PresetState.h"

#include "shell/ShellProcessor.h"

namespace presets
{

juce::MemoryBlock stateOf (const bm::FactoryPreset& preset, juce::String& error)
{
    bm::ShellProcessor processor;
    for (const char* id : preset.unknownIds())
    {
        error = juce::String (preset.slug) + " sets " + id + ", which is not one of the plugin's parameters";
        return {};
    }
    const auto values = preset.hostValues();
    if (values.size() != processor.config.params.size())
    {
        error = "the presets give " + juce::String ((int) values.size()) + " values, the plugin "
              + juce::String ((int) processor.config.params.size()) + " parameters";
        return {};
    }

    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& id = processor.config.params[i].id;
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
        {
            error = "the plugin has no parameter " + id;
            return {};
        }
        // As a host sets it: through the parameter's 0..1 position.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));

        // A host restoring the preset goes through that position again, so
        // only a value that comes back unchanged is held exactly.
        const float held = processor.liveValues[i].load();
        if (held != values[i])
        {
            error = juce::String (preset.slug) + ": " + id + " " + juce::String (values[i], 9) + " is held as "
                  + juce::String (held, 9) + "; choose a value that survives the host's 0..1 position";
            return {};
        }
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

}  // namespace presets
