#include "Lv2Presets.h"

#include <algorithm>
#include <cmath>

namespace presets
{

namespace
{
    // Our section runs from this line to the end of the manifest. The
    // framework writes the manifest anew whenever the plugin is linked; this
    // program then adds the section again.
    const char* const sectionStart = "# Factory presets (tools/presets): written at build time.";

    const char* const prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    /** A Turtle string literal: quotes, backslashes and control characters escaped. */
    juce::String literal (const juce::String& text)
    {
        juce::String out = "\"";
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '"' || c == '\\') out << "\\" << juce::String::charToString (c);
            else if (c < 0x20) out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else out << juce::String::charToString (c);
        }
        return out + "\"";
    }

    juce::String fileNameOf (const Lv2Preset& p) { return "presets/" + p.slug + ".ttl"; }

    /** A Turtle decimal that reads back as the same float. */
    juce::String decimal (float value)
    {
        if (value == std::round (value)) return juce::String ((juce::int64) value) + ".0";
        auto text = juce::String::formatted ("%.9f", (double) value).trimCharactersAtEnd ("0");
        return text.endsWithChar ('.') ? text + "0" : text;
    }

    bool writeIfChanged (const juce::File& file, const juce::String& text, juce::String& error)
    {
        if (file.existsAsFile() && file.loadFileAsString() == text) return true;
        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText (text, false, false, "\n"))
        {
            error = "cannot write " + file.getFullPathName();
            return false;
        }
        return true;
    }
}

juce::String lv2PresetUri (const juce::String& pluginUri, const juce::String& slug)
{
    return pluginUri + "/presets/" + slug;
}

bool writeLv2Presets (const juce::File& bundle, const juce::String& pluginUri, const std::vector<Lv2Preset>& presets,
                      juce::String& error)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    if (! manifestFile.existsAsFile())
    {
        error = "no manifest.ttl in " + bundle.getFullPathName();
        return false;
    }

    // The framework's LV2 wrapper keeps the whole state under this one key,
    // as an atom:String holding the state block in the framework's text form
    // of a block of bytes; a preset carries it the same way, so restoring
    // one is restoring a saved state.
    const auto stateKey = pluginUri + ":StateString";
    // Beside it, whether the preset's port values hold the parameters (they
    // then win over what the state says of them).
    const auto portsKey = pluginUri + ":PortsHoldValues";

    juce::String section;
    section << sectionStart << "\n"
            << prefixes << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
            << "\n<" << stateKey << ">\n"
            << "\ta rdf:Property ;\n"
            << "\trdfs:label \"plugin state\" ;\n"
            << "\trdfs:comment \"The plugin's whole saved state, as text.\" .\n"
            << "\n<" << portsKey << ">\n"
            << "\ta rdf:Property ;\n"
            << "\trdfs:label \"ports hold values\" ;\n"
            << "\trdfs:comment \"The control ports beside the state hold the parameters.\" .\n";
    for (const auto& p : presets)
    {
        const auto uri = lv2PresetUri (pluginUri, p.slug);
        section << "\n<" << uri << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label " << literal (p.name) << " ;\n"
                << "\trdfs:seeAlso <" << fileNameOf (p) << "> .\n";

        juce::String ttl;
        ttl << prefixes << "\n"
            << "<" << uri << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << literal (p.name) << " ;\n";
        if (! p.ports.empty())
        {
            ttl << "\tlv2:port";
            for (size_t i = 0; i < p.ports.size(); ++i)
                ttl << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol " << literal (p.ports[i].first) << " ;\n"
                    << "\t\tpset:value " << decimal (p.ports[i].second) << "\n\t]";
            ttl << " ;\n";
        }
        ttl << "\tstate:state [\n"
            << "\t\t<" << stateKey << "> " << literal (p.state.toBase64Encoding());
        if (! p.ports.empty()) ttl << " ;\n\t\t<" << portsKey << "> true";
        ttl << "\n\t] .\n";
        if (! writeIfChanged (bundle.getChildFile (fileNameOf (p)), ttl, error)) return false;
    }

    // Preset files of an earlier run that are no longer in the table.
    for (const auto& old : bundle.getChildFile ("presets").findChildFiles (juce::File::findFiles, false, "*.ttl"))
        if (std::none_of (presets.begin(), presets.end(),
                          [&] (const Lv2Preset& p)
                          {
                              return bundle.getChildFile (fileNameOf (p)) == old;
                          }))
            old.deleteFile();

    auto manifest = manifestFile.loadFileAsString();
    const auto at = manifest.indexOf (sectionStart);
    if (at >= 0) manifest = manifest.substring (0, at);
    manifest = manifest.trimEnd() + "\n\n" + section;
    return writeIfChanged (manifestFile, manifest, error);
}

}  // namespace presets
