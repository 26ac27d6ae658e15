// Writes the seed inputs that come from the product's own code: saved states
// from a real processor and frames as the editor and the helper write them.
// (The page events and request paths are plain text, kept by hand.)
//
//   fuzz_seeds <corpus folder>     writes <folder>/state/* and <folder>/wire/*

#include "FuzzSupport.h"

#include "shell/ShellProcessor.h"
#include "webview/WireFormat.h"

#include <iostream>

namespace
{

namespace wire = bm::wire;

void write (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
}

juce::MemoryBlock stateOf (bm::ShellProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void set (bm::ShellProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void writeStates (const juce::File& dir)
{
    auto save = [&dir] (const char* name, const juce::MemoryBlock& b)
    {
        write (dir.getChildFile (name), b.getData(), b.getSize());
    };

    bm::ShellProcessor p;
    save ("fresh", stateOf (p));

    set (p, "freq", 523.25f);
    set (p, "res", 82.0f);
    set (p, "depth", 3.5f);
    set (p, "div", 6.0f);
    set (p, "mix", 64.0f);
    set (p, "bypass", 1.0f);
    p.setUiText ("{\"view\":\"scene\",\"size\":[1125,700]}");
    p.winScale = 1.25;
    const auto project = stateOf (p);
    save ("project", project);

    p.setUiText (juce::String::fromUTF8 ("quotes \" ' & < > \xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8c\x8a\nnext line\ttab"));
    p.winScale = 2.0;
    save ("page-text", stateOf (p));

    // As saved before the engine kept text of its own, and with the root
    // element in other letter case.
    auto xml = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    xml->removeAttribute ("eng");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    save ("no-engine-text", old);
    xml->setTagName ("bmplugin");
    juce::MemoryBlock lower;
    juce::AudioProcessor::copyXmlToBinary (*xml, lower);
    save ("lower-case-root", lower);

    // A length field that promises more than the blob holds.
    juce::MemoryBlock cut (project.getData(), project.getSize() / 2);
    save ("cut-short", cut);
}

void writeFrames (const juce::File& dir)
{
    const std::vector<std::pair<const char*, std::string>> frames = {
        { "init",
          wire::frame (wire::Init { "/home/user/.local/share/Application Support/Brenmoor/WebView/VelmoraZarnetLite-a",
                                    0xff050506u, true }) },
        { "navigate", wire::frame (wire::Navigate { wire::root }) },
        { "emit",
          wire::frame (wire::Emit {
              "bmState",
              R"({"p":{"freq":7000.0,"res":35.0,"depth":2.0,"div":4,"mix":100.0,"bypass":false},"peak":0.0,"clip":1.0,"ui":""})" }) },
        { "resource-reply", wire::frame (wire::ResourceReply { 7, true, "text/css", "body{background:#050506}" }) },
        { "resource-missing", wire::frame (wire::ResourceReply { 8, false, "", "" }) },
        { "visible", wire::frame (wire::Visible { true }) },
        { "size", wire::frame (wire::Size { 1125, 700 }) },
        { "evaluate", wire::frame (wire::Evaluate { 3, "document.title" }) },
        { "quit", wire::frame (wire::Quit {}) },
        { "plug", wire::frame (wire::Plug { 0x3a00007 }) },
        { "page-event", wire::frame (wire::PageEvent { R"({"id":"bm","v":{"t":"set","id":"freq","v":1234.5}})" }) },
        { "resource-request", wire::frame (wire::ResourceRequest { 7, "/zarnet-lite.css?v=3" }) },
        { "eval-result", wire::frame (wire::EvalResult { 3, true, R"("Velmora Zarnet Lite")" }) },
        { "eval-error", wire::frame (wire::EvalResult { 4, false, "ReferenceError: Can't find variable: x" }) },
        { "loaded", wire::frame (wire::Loaded { "bmpage://app/" }) },
        { "failed", wire::frame (wire::Failed { "no display" }) },
        { "page-keys", wire::frame (wire::PageKeys { "arrows" }) },
        { "key", wire::frame (wire::Key { 113, 0xff51, 0x2010, true, 123456789 }) },
    };

    // Each input starts with the byte that chooses how the stream is cut.
    std::string start (1, '\x00');
    for (const auto& [name, f] : frames)
    {
        const auto input = start + f;
        write (dir.getChildFile (name), input.data(), input.size());
    }

    // The helper's first words, in one stream: its window, the page's first
    // request and its "ready".
    std::string talk (1, '\x2a');
    talk += wire::frame (wire::Plug { 0x3a00007 });
    talk += wire::frame (wire::ResourceRequest { 1, "/" });
    talk += wire::frame (wire::Loaded { "bmpage://app/" });
    talk += wire::frame (wire::PageEvent { R"({"id":"bm","v":{"t":"ready"}})" });
    write (dir.getChildFile ("helper-start"), talk.data(), talk.size());

    // A stream broken by a zero length after one good frame.
    std::string broken (1, '\x05');
    broken += wire::frame (wire::Visible { false });
    broken += std::string (4, '\0');
    broken += wire::frame (wire::Quit {});
    write (dir.getChildFile ("zero-length"), broken.data(), broken.size());
}

}  // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fuzz_seeds <corpus folder>\n";
        return 2;
    }
    fuzzsupport::startJuce();
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    writeStates (corpus.getChildFile ("state"));
    writeFrames (corpus.getChildFile ("wire"));
    return 0;
}
