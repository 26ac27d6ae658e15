// The saved state: a round trip, what the blob looks like, and every kind of
// damaged blob, each of which must change nothing at all.

#include "ShellRig.h"

#include <cmath>
#include <gtest/gtest.h>

#include <optional>

using namespace shelltest;

namespace
{
constexpr juce::uint32 magic = 0x21324356;

juce::MemoryBlock blobOf (const juce::String& xmlText, std::optional<int> lengthField = {}, int keepBytes = -1)
{
    juce::MemoryBlock b;
    {
        // The stream trims the block to what it wrote when it goes, so it
        // must be gone before the block is cut.
        juce::MemoryOutputStream out (b, false);
        const auto utf8 = xmlText.toRawUTF8();
        const int length = (int) std::strlen (utf8);
        out.writeInt ((int) magic);
        out.writeInt (lengthField.value_or (length));
        out.write (utf8, (size_t) length);
        out.writeByte (0);
    }
    if (keepBytes >= 0) b.setSize ((size_t) keepBytes);
    return b;
}

juce::String paramXml (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

juce::String stateXml (const juce::String& root, const juce::String& attributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " " + attributes + ">" + children + "</" + root
         + ">";
}

/** Everything a restore may change, to compare before and after. */
struct Snapshot
{
    std::vector<float> values;
    juce::String ui;
    double scale;
    int restores;
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && ui == o.ui && scale == o.scale && restores == o.restores;
    }
};

Snapshot snap (bm::ShellProcessor& p)
{
    Snapshot s;
    for (const auto& v : p.liveValues)
        s.values.push_back (v.load());
    s.ui = p.getUiText();
    s.scale = p.winScale.load();
    s.restores = p.restoreCount.load();
    return s;
}

void setUp (bm::ShellProcessor& p)
{
    setPlain (p, "freq", 1234.0f);
    setPlain (p, "res", 61.0f);
    setPlain (p, "depth", 3.5f);
    setPlain (p, "div", 6.0f);
    setPlain (p, "mix", 42.0f);
    setPlain (p, "bypass", 1.0f);
    p.setUiText ("{\"view\":\"moon\"}");
    p.winScale = 1.25;
}
}

TEST (ShellState, RoundTripRestoresEverything)
{
    bm::ShellProcessor a;
    setUp (a);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    bm::ShellProcessor b;
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    auto sa = snap (a), sb = snap (b);
    EXPECT_EQ (sb.restores, 1);
    sb.restores = 0;
    for (size_t i = 0; i < sa.values.size(); ++i)
        EXPECT_NEAR (sb.values[i], sa.values[i], std::abs (sa.values[i]) * 1e-5) << i;
    EXPECT_EQ (sb.ui, sa.ui);
    EXPECT_EQ (sb.scale, 1.25);

    // Saved again, the restored processor gives the same state back.
    juce::MemoryBlock again;
    b.getStateInformation (again);
    bm::ShellProcessor c;
    c.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (snap (c).values, sb.values);
}

TEST (ShellState, TheBlobIsTheFrameworksXmlWrapper)
{
    auto seen = std::make_shared<Seen>();
    auto p = fakeShell (seen, false);
    juce::MemoryBlock blob;
    p->getStateInformation (blob);

    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (blob.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), magic);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "BMPLUGIN");
    EXPECT_TRUE (xml->hasAttribute ("ui"));
    EXPECT_FALSE (xml->hasAttribute ("winScale"));  // no editor ever set a scale
    EXPECT_EQ (xml->getStringAttribute ("eng"), "engine-state");
    EXPECT_EQ (xml->getNumChildElements(), 2);
    EXPECT_NE (xml->getChildByAttribute ("id", "gain"), nullptr);

    // Restoring a state without a scale leaves the current one alone.
    p->winScale = 2.0;
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p->winScale.load(), 2.0);
    EXPECT_EQ (seen->restored, "engine-state");
}

TEST (ShellState, TheBuildsOwnEngineSavesAnEmptyText)
{
    bm::ShellProcessor p;
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasAttribute ("eng"));
    EXPECT_EQ (xml->getStringAttribute ("eng"), "");
    EXPECT_EQ (xml->getNumChildElements(), 6);
}

TEST (ShellState, PageTextIsCutTo8000Characters)
{
    bm::ShellProcessor p;
    const auto longText = juce::String::repeatedString ("abcd", 2500);
    const auto blob = blobOf (stateXml ("BMPLUGIN", "ui=\"" + longText + "\"", {}));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.getUiText(), longText.substring (0, 8000));

    p.setUiText (longText);  // the editor's way in keeps the same limit
    EXPECT_EQ (p.getUiText().length(), 8000);
}

TEST (ShellState, PartialAndOddlyNamedStatesAreAccepted)
{
    bm::ShellProcessor p;
    setPlain (p, "mix", 42.0f);
    p.setUiText ("old");

    // Root name in other letters; no "mix" entry: mix keeps its value.
    auto blob = blobOf (stateXml ("bmPlugin", "winScale=\"1.5\"", paramXml ("freq", "2000") + paramXml ("res", "10")));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.restoreCount.load(), 1);
    EXPECT_NEAR (plain (p, "freq"), 2000.0f, 0.05f);
    EXPECT_NEAR (plain (p, "res"), 10.0f, 1e-4f);
    EXPECT_NEAR (plain (p, "mix"), 42.0f, 1e-4f);
    EXPECT_EQ (p.getUiText(), "");  // a state without page text clears it
    EXPECT_EQ (p.winScale.load(), 1.5);

    // Values outside a range are limited to it.
    blob = blobOf (stateXml ("BMPLUGIN", {}, paramXml ("freq", "99999") + paramXml ("div", "12")));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (plain (p, "freq"), 20000.0f);
    EXPECT_EQ (plain (p, "div"), 7.0f);

    // The length field claims more than follows: the bytes present are read.
    const auto text = stateXml ("BMPLUGIN", "ui=\"short\"", paramXml ("depth", "4"));
    blob = blobOf (text, 5000);
    blob.setSize (blob.getSize() - 1);  // and not even the closing zero
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.getUiText(), "short");
    EXPECT_NEAR (plain (p, "depth"), 4.0f, 1e-5f);
}

TEST (ShellState, DamagedBlobsChangeNothing)
{
    bm::ShellProcessor p;
    setUp (p);
    const auto before = snap (p);
    const auto good = stateXml ("BMPLUGIN", "ui=\"x\" winScale=\"3\"", paramXml ("freq", "50"));

    auto wrongMagic = blobOf (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    const auto cut = stateXml ("BMPLUGIN", "ui=\"x\"", paramXml ("freq", "50"));

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    std::vector<Case> cases = {
        { "empty", {} },
        { "8 bytes", blobOf (good, {}, 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blobOf (good, 0) },
        { "negative length", blobOf (good, -5) },
        { "not XML", blobOf ("this is not a document") },
        { "cut short", blobOf (cut, {}, 40) },
        { "other root", blobOf (stateXml ("OTHERPLUGIN", "ui=\"x\"", paramXml ("freq", "50"))) },
        { "document type", blobOf ("<?xml version=\"1.0\"?><!DOCTYPE BMPLUGIN [<!ENTITY a \"aaaa\">]>"
                                   "<BMPLUGIN ui=\"&a;\">"
                                   + paramXml ("freq", "50") + "</BMPLUGIN>") },
    };
    for (const auto& c : cases)
    {
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_TRUE (snap (p) == before) << c.what;
    }
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (snap (p) == before) << "no data";
}

TEST (ShellState, UnusableNumbersInAStateAreSkipped)
{
    bm::ShellProcessor p;
    setUp (p);
    const auto before = snap (p);

    // No number, NaN, infinity: each parameter keeps its value; so does the
    // window scale when it is not a usable size.
    for (const char* scale : { "nan", "inf", "-1", "0", "1e30", "big" })
    {
        const auto blob = blobOf (stateXml ("BMPLUGIN", juce::String ("ui=\"kept\" winScale=\"") + scale + "\"",
                                            paramXml ("freq", "nan") + paramXml ("res", "inf")
                                                + paramXml ("depth", "-1e999") + "<PARAM id=\"mix\"/>"
                                                + paramXml ("div", "2")
                                                // The framework finds an entry by its id whatever its type.
                                                + "<RARAM id=\"mix\" value=\"nan.0\"/>"));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto now = snap (p);
        EXPECT_EQ (now.scale, before.scale) << scale;
        EXPECT_EQ (now.ui, "kept");
        EXPECT_EQ (now.values[0], before.values[0]);
        EXPECT_EQ (now.values[1], before.values[1]);
        EXPECT_EQ (now.values[2], before.values[2]);
        EXPECT_EQ (now.values[4], before.values[4]);
        EXPECT_EQ (now.values[3], 2.0f);  // the good entry still counts

        // What is saved next holds numbers only.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        for (const auto* entry : xml->getChildIterator())
            EXPECT_TRUE (std::isfinite (entry->getDoubleAttribute ("value"))) << entry->toString();
    }

    // A refused scale is not written back by the next save either.
    bm::ShellProcessor fresh;
    const auto blob = blobOf (stateXml ("BMPLUGIN", "winScale=\"-1\"", {}));
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (fresh.winScale.load(), 0.0);
    juce::MemoryBlock saved;
    fresh.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("winScale"));
}

// Found by fuzzing the state reader (tests/fuzz/corpus/state/regress-*): each
// of these blobs once read memory past its end, hung the host, or restored
// values other than the ones it saved. Each is now refused and changes nothing.
TEST (ShellState, TextTheFrameworksReaderMishandlesIsRefused)
{
    bm::ShellProcessor p;
    setUp (p);
    const auto before = snap (p);

    auto raw = [] (const std::string& xml)
    {
        juce::MemoryBlock b;
        b.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
        b.append (&length, 4);
        b.append (xml.data(), xml.size());
        b.append ("", 1);
        return b;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    std::string deep = head + "<BMPLUGIN>";
    for (int i = 0; i < 300000; ++i)
        deep += "<a>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        // The framework's strings step over as many bytes as a lead byte
        // announces, past the end of the text.
        { "malformed UTF-8", raw (head + "<BMPLUGIN ui=\"\xf4\"><PARAM id=\"freq\" value=\"50\"/></BMPLUGIN>") },
        { "stray continuation bytes", raw (head + "<BMPLUGIN ui=\"\x9f\x9f\"/>") },
        // Read as the first, saved as the last: the state would not come back.
        { "repeated attribute", raw (head + "<BMPLUGIN><PARAM id=\"freq\" id=\"res\" value=\"82\"/></BMPLUGIN>") },
        { "repeated root attribute", raw (head + "<BMPLUGIN ui=\"a\" ui=\"b\"/>") },
        // The framework's reader loops for ever on these.
        { "instruction before text", raw (head + "<BMPLUGIN ui=\"\"><?x?>a</BMPLUGIN>") },
        { "instruction first", raw ("<BMPLUGIN><?xml version=\"1.0\"?>a</BMPLUGIN>") },
        // ... and would run out of stack on this.
        { "nested 300000 deep", raw (deep) },
        // It reads past the end of the text over a reference left open there.
        { "open reference at the end", raw (head + "<BMPLUGIN ui=\"a\"><PARAM id=\"freq\" value=\"50\"/>&#x1") },
        { "reference to no character", raw (head + "<BMPLUGIN ui=\"&#x110000;\"/>") },
        { "reference to zero", raw (head + "<BMPLUGIN ui=\"&#0;\"/>") },
    };
    for (const auto& c : cases)
    {
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_TRUE (snap (p) == before) << c.what;
    }

    // References as the framework writes them are fine.
    const auto refs = raw (head + "<BMPLUGIN ui=\"caf&#233; &#127754;&#10;&amp;&lt;&#x41;\"/>");
    p.setStateInformation (refs.getData(), (int) refs.getSize());
    EXPECT_EQ (p.getUiText(), juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8c\x8a\n&<A"));
    setUp (p);

    // A leading declaration is still fine, with or without space before it.
    for (const std::string& start : { head, std::string ("\n  ") + head, std::string() })
    {
        const auto blob = raw (start + "<BMPLUGIN ui=\"ok\"><PARAM id=\"freq\" value=\"50\"/></BMPLUGIN>");
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p.getUiText(), "ok");
        EXPECT_EQ (p.liveValues[0].load(), 50.0f);
        setUp (p);
    }
}
