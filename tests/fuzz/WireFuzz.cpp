// Fuzzes the framing between the editor and its web view helper: a byte
// stream as either side receives it from the socket, in pieces of any size.
//
//   - FrameBuffer hands out the same frames, and stops at the same broken
//     length, however the stream is cut into pieces;
//   - every frame is read as its message, as the receiving side reads it;
//     a message read whole and written again reads back the same;
//   - what the editor does with the helper's messages runs on them: request
//     paths through the resource provider, page events through the event
//     reader, evaluation results through the JSON reader;
//   - an event id quoted for the page's script reads back as the same text
//     and cannot end the string early.

#include "FuzzSupport.h"

#include "core/Utf8.h"
#include "editor/ResourceProvider.h"
#include "webview/WebView.h"
#include "webview/PageJson.h"
#include "webview/WireFormat.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

namespace wire = bm::wire;

const bm::Config* config = nullptr;

struct Frame
{
    int type;
    std::string body;
    bool operator== (const Frame& o) const { return type == o.type && body == o.body; }
};

/** The frames of a whole stream, read the plain way. */
std::vector<Frame> framesOf (const std::string& s, bool& broken)
{
    std::vector<Frame> out;
    broken = false;
    size_t pos = 0;
    while (s.size() - pos >= 4)
    {
        const uint32_t n = (uint32_t) (uint8_t) s[pos] | (uint32_t) (uint8_t) s[pos + 1] << 8
                         | (uint32_t) (uint8_t) s[pos + 2] << 16 | (uint32_t) (uint8_t) s[pos + 3] << 24;
        if (n == 0 || n > wire::maxFrame)
        {
            broken = true;
            break;
        }
        if (s.size() - pos - 4 < n) break;
        out.push_back ({ (uint8_t) s[pos + 4], s.substr (pos + 5, n - 1) });
        pos += 4 + (size_t) n;
    }
    return out;
}

template <typename Message>
bool sameFields (const Message& a, const Message& b)
{
    std::vector<std::string> x, y;
    auto collect = [] (std::vector<std::string>& into)
    {
        return [&into] (const auto& v)
        {
            into.push_back (wire::Writer (wire::Type::quit).field (v).done());
        };
    };
    Message::fields (a, collect (x));
    Message::fields (b, collect (y));
    return x == y;
}

/** Reads a body as the message, and checks that writing it again gives a
    frame that reads back the same. */
template <typename Message>
bool readAndRewrite (const std::string& body, Message& m)
{
    if (! wire::read (body, m)) return false;
    const auto again = wire::frame (m);
    wire::FrameBuffer b;
    b.append (again.data(), again.size());
    wire::Type type;
    std::string rewritten;
    FUZZ_CHECK (b.next (type, rewritten));
    FUZZ_CHECK (type == Message::type);
    FUZZ_CHECK (rewritten.size() <= body.size());
    Message back;
    FUZZ_CHECK (wire::read (rewritten, back));
    FUZZ_CHECK (sameFields (m, back));
    return true;
}

void checkQuoted (const std::string& text)
{
    const auto quoted = wire::jsonString (text);
    FUZZ_CHECK (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    bool escaped = false;
    for (size_t i = 1; i + 1 < quoted.size(); ++i)
    {
        const auto c = (unsigned char) quoted[i];
        FUZZ_CHECK (c >= 0x20);
        FUZZ_CHECK (escaped || c != '"');
        escaped = ! escaped && c == '\\';
    }
    FUZZ_CHECK (! escaped);

    // Text the framework can hold (UTF-8 without zero bytes) reads back equal.
    if (text.find ('\0') == std::string::npos && bm::utf8::isValid (text.data(), text.size()))
    {
        const auto back = juce::JSON::fromString (juce::String::fromUTF8 (quoted.c_str()));
        FUZZ_CHECK (back.isString());
        FUZZ_CHECK (back.toString() == juce::String::fromUTF8 (text.c_str()));
    }
}

void handle (const Frame& f)
{
    switch ((wire::Type) f.type)
    {
        // editor -> helper, as the helper reads them
        case wire::Type::init:
        {
            wire::Init m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::navigate:
        {
            wire::Navigate m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::resourceReply:
        {
            wire::ResourceReply m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::visible:
        {
            wire::Visible m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::size:
        {
            wire::Size m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::evaluate:
        {
            wire::Evaluate m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::quit:
        {
            wire::Quit m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::emit:
        {
            wire::Emit m;
            if (readAndRewrite (f.body, m)) checkQuoted (m.eventId);
            return;
        }

        // helper -> editor, as the editor reads and uses them
        case wire::Type::plug:
        {
            wire::Plug m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::pageKeys:
        {
            wire::PageKeys m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::key:
        {
            wire::Key m;
            readAndRewrite (f.body, m);
            return;
        }
        case wire::Type::failed:
        {
            wire::Failed m;
            readAndRewrite (f.body, m);
            bm::pagejson::readText (m.reason);
            return;
        }
        case wire::Type::loaded:
        {
            wire::Loaded m;
            readAndRewrite (f.body, m);
            bm::pagejson::readText (m.url);
            return;
        }
        case wire::Type::resourceRequest:
        {
            wire::ResourceRequest m;
            if (readAndRewrite (f.body, m)) bm::serveResource (*config, bm::pagejson::readText (m.path));
            return;
        }
        case wire::Type::pageEvent:
        {
            wire::PageEvent m;
            juce::String id;
            juce::var payload;
            if (readAndRewrite (f.body, m) && bm::pagejson::readPageEvent (m.json, id, payload))
                juce::JSON::toString (payload);
            return;
        }
        case wire::Type::evalResult:
        {
            wire::EvalResult m;
            if (readAndRewrite (f.body, m) && m.ok) bm::pagejson::readJson (m.text);
            return;
        }
        default: return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    config = new bm::Config (bm::describePlugin());
    return 0;
}

// The input: one byte that chooses how the stream is cut, then the stream.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    uint32_t cut = data[0] * 2654435761u + 1;
    const std::string stream (reinterpret_cast<const char*> (data + 1), size - 1);

    bool broken = false;
    const auto expected = framesOf (stream, broken);

    wire::FrameBuffer buffer;
    std::vector<Frame> got;
    size_t pos = 0;
    while (pos < stream.size())
    {
        cut ^= cut << 13;
        cut ^= cut >> 17;
        cut ^= cut << 5;
        const size_t piece = std::min<size_t> (stream.size() - pos, 1 + cut % 24);
        buffer.append (stream.data() + pos, piece);
        pos += piece;
        wire::Type type;
        std::string body;
        while (buffer.next (type, body))
            got.push_back ({ (int) type, body });
    }
    FUZZ_CHECK (got == expected);
    FUZZ_CHECK (buffer.broken == broken);

    for (const auto& f : got)
        handle (f);
    return 0;
}
