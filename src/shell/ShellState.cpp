// The saved state: the parameter tree "BMPLUGIN" as XML in the framework's
// binary wrapper, with the page's text ("ui"), the editor's window scale
// ("winScale") and the engine's own text ("eng") on the root. A blob that is
// malformed in any way is ignored and changes nothing.

#include "shell/ShellProcessor.h"
#include "core/Utf8.h"

#include <algorithm>
#include <cmath>

namespace bm
{

namespace
{
    const juce::Identifier uiKey ("ui");
    const juce::Identifier winScaleKey ("winScale");
    const juce::Identifier engineKey ("eng");
    const juce::Identifier valueKey ("value");

    // Far beyond any window a screen can show; a bigger scale can only come
    // from a damaged blob.
    constexpr double maxWinScale = 16.0;

    bool exponentFitsAnInt (const juce::String& text);

    bool isUsableScale (const juce::var& v)
    {
        if (v.isString() && ! exponentFitsAnInt (v.toString())) return false;
        const double s = v;
        return std::isfinite (s) && s > 0.0 && s <= maxWinScale;
    }

    const juce::Identifier paramType ("PARAM");
    const juce::Identifier idKey ("id");

    // A state is a root and one element per parameter. The framework reads and
    // builds XML one level of nesting per call, so a damaged blob nested a
    // million levels deep would overflow the stack; beyond this many elements
    // (each needs a "<") the text is not a state of ours.
    constexpr int maxStateElements = 1024;

    // Every character reference must be whole and name a character (none is
    // 0 or beyond U+10FFFF). The framework's reader steps past the end of the
    // text over a hexadecimal one left open at its end.
    int digitValue (char c, bool hex)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool characterReferencesAreWhole (const char* text, int size)
    {
        for (int i = 0; i + 1 < size; ++i)
        {
            if (text[i] != '&' || text[i + 1] != '#') continue;
            int j = i + 2;
            const bool hex = j < size && (text[j] == 'x' || text[j] == 'X');
            if (hex) ++j;
            long value = 0;
            int digits = 0;
            for (; j < size && digits <= 7; ++j, ++digits)
            {
                const int d = digitValue (text[j], hex);
                if (d < 0) break;
                value = value * (hex ? 16 : 10) + d;
            }
            if (digits == 0 || digits > 7 || j >= size || text[j] != ';' || value == 0 || value > 0x10ffff)
                return false;
            i = j;
        }
        return true;
    }

    // The framework's reader keeps every copy of an attribute that is written
    // twice, and the tree built from it holds both: it reads the first and
    // saves the last, so such a state would not come back as it was saved.
    // XML forbids them; a state with one is damaged.
    bool hasRepeatedProperties (const juce::ValueTree& tree)
    {
        for (int i = 1; i < tree.getNumProperties(); ++i)
            for (int j = 0; j < i; ++j)
                if (tree.getPropertyName (i) == tree.getPropertyName (j)) return true;
        for (const auto& child : tree)
            if (hasRepeatedProperties (child)) return true;
        return false;
    }

    // The framework reads a number's exponent into an int, digit by digit, and
    // overflows (undefined behaviour) on a long one. No value of ours needs
    // more than a few exponent digits, so a text with more holds no number.
    bool exponentFitsAnInt (const juce::String& text)
    {
        const auto e = text.indexOfAnyOf ("eE");
        if (e < 0) return true;
        int digits = 0;
        for (auto p = text.getCharPointer() + (e + 1); ! p.isEmpty(); ++p)
            if (juce::CharacterFunctions::isDigit (*p) && (digits > 0 || *p != '0')) ++digits;
        return digits <= 6;
    }

    // An entry that holds no usable number (none, NaN, infinite) is dropped:
    // the framework would reset the parameter to its default or hand NaN on.
    void dropUnusableValues (juce::ValueTree& tree)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            const auto child = tree.getChild (i);
            const auto& v = child.getProperty (valueKey);
            // The framework finds a parameter's entry by its id whatever the
            // entry's type, so no entry may carry an unreadable value.
            if (v.isString() && ! exponentFitsAnInt (v.toString())) tree.removeChild (i, nullptr);
            else if ((child.hasType (paramType) || child.hasProperty (idKey))
                     && (v.isVoid() || ! std::isfinite ((double) v)))
                tree.removeChild (i, nullptr);
        }
    }
}

// A state saved before a parameter existed (or a damaged one) has no entry
// for it. The framework would reset such a parameter to its default; it
// keeps its current value instead, written in as an entry of its own.
void ShellProcessor::keepValuesMissingFrom (juce::ValueTree& tree) const
{
    for (size_t i = 0; i < config.params.size(); ++i)
    {
        const auto& id = config.params[i].id;
        if (tree.getChildWithProperty (idKey, id).isValid()) continue;
        juce::ValueTree entry (paramType);
        entry.setProperty (idKey, id, nullptr);
        entry.setProperty (valueKey, liveValues[i].load(), nullptr);
        tree.appendChild (entry, nullptr);
    }
}

// The framework's wrapper: magic word, length of the text, the UTF-8 XML text
// and a zero byte. A length beyond the data is read as far as the data goes.
static std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;  // "VC2!"
    if (data == nullptr || sizeInBytes <= 8) return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic) return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0) return {};

    const auto textBytes = juce::jmin (sizeInBytes - 8, length);
    // The framework's strings would run past the end of malformed UTF-8.
    if (! utf8::isValid (bytes + 8, (size_t) textBytes)) return {};
    if (std::count (bytes + 8, bytes + 8 + textBytes, '<') > maxStateElements) return {};
    if (! characterReferencesAreWhole (bytes + 8, textBytes)) return {};
    const auto text = juce::String::fromUTF8 (bytes + 8, textBytes);
    // Our states never carry a document type; one in a blob can only declare
    // entities, which the parser would expand without limit.
    if (text.containsIgnoreCase ("<!DOCTYPE")) return {};
    // Nor processing instructions, but for the XML declaration at the start:
    // the parser loops for ever on one that is followed by text inside an
    // element.
    const auto instruction = text.indexOf ("<?");
    if (instruction >= 0
        && (text.substring (0, instruction).containsNonWhitespaceChars() || text.indexOf (instruction + 2, "<?") >= 0))
        return {};
    return juce::parseXML (text);
}

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    // The tree's copy of a value can be a moment behind a parameter set on the
    // audio thread whose listeners hear of it later: the state holds what the
    // audio thread uses.
    for (size_t i = 0; i < config.params.size(); ++i)
    {
        auto entry = state.getChildWithProperty (idKey, config.params[i].id);
        if (entry.isValid() && (float) entry.getProperty (valueKey) != liveValues[i].load())
            entry.setProperty (valueKey, liveValues[i].load(), nullptr);
    }
    state.setProperty (uiKey, getUiText(), nullptr);

    const double scale = winScale.load();
    if (scale > 0.0) state.setProperty (winScaleKey, scale, nullptr);
    else state.removeProperty (winScaleKey, nullptr);  // left over from a restore

    state.setProperty (engineKey, engine->saveState(), nullptr);

    destData.reset();
    if (const auto xml = state.createXml()) copyXmlToBinary (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType)) return;

    // Kept under our own type name whatever letter case the blob used.
    const auto restored = juce::ValueTree::fromXml (*xml);
    if (hasRepeatedProperties (restored)) return;
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (restored, nullptr);
    dropUnusableValues (tree);
    keepValuesMissingFrom (tree);

    setUiText (tree.getProperty (uiKey).toString());
    if (tree.hasProperty (winScaleKey) && isUsableScale (tree.getProperty (winScaleKey)))
        winScale.store ((double) tree.getProperty (winScaleKey));
    engine->restoreState (tree.getProperty (engineKey).toString());

    parameters.replaceState (tree);
    ++restoreCount;
}

}  // namespace bm
