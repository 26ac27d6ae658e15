#pragma once
// The messages between the editor's web view and its helper process.
//
// The helper runs WebKitGTK in a process of its own so that GTK never enters
// the application or a plugin host. The two talk over one stream socket pair;
// each message is a frame:
//
//     u32 length (little-endian, counts the type byte and the body)
//     u8  type
//     body: fields in a fixed order per type; numbers little-endian,
//           text and bytes as u32 length + that many bytes
//
// This header is plain C++ with no framework, so the helper and the editor
// side share it.

#include <cstdint>
#include <cstring>
#include <string>

namespace bm::wire
{

/** The custom URI scheme the page is served from, and the root address. */
inline constexpr const char* scheme = "bmpage";
inline constexpr const char* root = "bmpage://app/";

/** The largest frame either side accepts. A resource answer is the biggest
    message (a font of a few hundred kB); anything near this is a fault. */
inline constexpr uint32_t maxFrame = 64u * 1024u * 1024u;

enum class Type : uint8_t
{
    // editor -> helper
    init = 1,           // str dataFolder, u32 backgroundArgb, u8 bridge
    navigate = 2,       // str url
    emit = 3,           // str eventId, str json
    resourceReply = 4,  // u64 request, u8 found, str mime, str bytes
    visible = 5,        // u8 visible
    size = 6,           // u32 width, u32 height
    evaluate = 7,       // u64 request, str script
    quit = 8,           // (empty)

    // helper -> editor
    plug = 101,             // u64 X window id of the helper's GtkPlug
    pageEvent = 102,        // str json: {"id": eventId, "v": payload}
    resourceRequest = 103,  // u64 request, str path (with query)
    evalResult = 104,       // u64 request, u8 ok, str json or error text
    failed = 105,           // str reason: the helper cannot go on
    loaded = 106,           // str url: a page finished loading
    pageKeys = 107,         // str the keys the page's focused element uses: "all", "arrows" or ""
    key = 108,              // u32 keycode, u32 keysym, u32 state, u8 pressed, u32 time: a key for the host
};

/** Builds one frame. */
class Writer
{
public:
    explicit Writer (Type t)
    {
        out.resize (4);
        out.push_back ((char) t);
    }

    Writer& u8 (uint8_t v)
    {
        out.push_back ((char) v);
        return *this;
    }

    Writer& u32 (uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((char) ((v >> (8 * i)) & 0xffu));
        return *this;
    }

    Writer& u64 (uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back ((char) ((v >> (8 * i)) & 0xffu));
        return *this;
    }

    Writer& str (const char* data, size_t size)
    {
        u32 ((uint32_t) size);
        out.append (data, size);
        return *this;
    }

    Writer& str (const std::string& s) { return str (s.data(), s.size()); }

    // One field of a message (see the message records below).
    Writer& field (bool v) { return u8 (v ? 1 : 0); }
    Writer& field (uint32_t v) { return u32 (v); }
    Writer& field (uint64_t v) { return u64 (v); }
    Writer& field (const std::string& v) { return str (v); }

    /** The finished frame, length prefix filled in. */
    std::string done()
    {
        const auto n = (uint32_t) (out.size() - 4);
        for (int i = 0; i < 4; ++i)
            out[(size_t) i] = (char) ((n >> (8 * i)) & 0xffu);
        return std::move (out);
    }

private:
    std::string out;
};

/** Reads the body of one frame. Every read is bounds-checked: a short or
    malformed body sets `ok` to false and yields zeros and empty text. */
class Reader
{
public:
    Reader (const char* body, size_t size) : p (body), end (body + size) {}

    bool ok = true;

    uint8_t u8()
    {
        if (! need (1)) return 0;
        return (uint8_t) *p++;
    }

    uint32_t u32()
    {
        if (! need (4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t) (uint8_t) p[i] << (8 * i);
        p += 4;
        return v;
    }

    uint64_t u64()
    {
        if (! need (8)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= (uint64_t) (uint8_t) p[i] << (8 * i);
        p += 8;
        return v;
    }

    std::string str()
    {
        const auto n = u32();
        if (! need (n)) return {};
        std::string s (p, n);
        p += n;
        return s;
    }

    // One field of a message (see the message records below).
    void field (bool& v) { v = u8() != 0; }
    void field (uint32_t& v) { v = u32(); }
    void field (uint64_t& v) { v = u64(); }
    void field (std::string& v) { v = str(); }

private:
    bool need (size_t n)
    {
        if (ok && (size_t) (end - p) >= n) return true;
        ok = false;
        return false;
    }

    const char* p;
    const char* end;
};

/** Collects bytes from a stream and hands out whole frames. */
class FrameBuffer
{
public:
    void append (const char* data, size_t size) { buf.append (data, size); }

    /** The next whole frame (type and body), if one has arrived. A length of
        zero or above maxFrame marks the stream as broken: `broken` is set and
        nothing more is returned. */
    bool next (Type& type, std::string& body)
    {
        if (broken || buf.size() - pos < 4) return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= (uint32_t) (uint8_t) buf[pos + (size_t) i] << (8 * i);
        if (n == 0 || n > maxFrame)
        {
            broken = true;
            return false;
        }
        if (buf.size() - pos - 4 < n) return false;
        type = (Type) (uint8_t) buf[pos + 4];
        body.assign (buf, pos + 5, n - 1);
        pos += 4 + (size_t) n;
        if (pos == buf.size())
        {
            buf.clear();
            pos = 0;
        }
        else if (pos > 1 << 20)
        {
            buf.erase (0, pos);
            pos = 0;
        }
        return true;
    }

    bool broken = false;

private:
    std::string buf;
    size_t pos = 0;
};

//==============================================================================
// The messages, one record each: its type and, in `fields`, its fields in
// wire order. Both sides write and read them only through frame() and read(),
// so a message's layout is written down once, here.

// editor -> helper
struct Init
{
    static constexpr Type type = Type::init;
    std::string dataFolder;   // where the page keeps its data; empty: memory only
    uint32_t background = 0;  // ARGB
    bool bridge = false;      // give pages of our scheme the event bridge
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.dataFolder);
        f (m.background);
        f (m.bridge);
    }
};

struct Navigate
{
    static constexpr Type type = Type::navigate;
    std::string url;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.url);
    }
};

struct Emit
{
    static constexpr Type type = Type::emit;
    std::string eventId;
    std::string json;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.eventId);
        f (m.json);
    }
};

struct ResourceReply
{
    static constexpr Type type = Type::resourceReply;
    uint64_t request = 0;
    bool found = false;
    std::string mime;
    std::string bytes;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.request);
        f (m.found);
        f (m.mime);
        f (m.bytes);
    }
};

struct Visible
{
    static constexpr Type type = Type::visible;
    bool visible = false;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.visible);
    }
};

struct Size
{
    static constexpr Type type = Type::size;
    uint32_t width = 0;  // physical pixels
    uint32_t height = 0;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.width);
        f (m.height);
    }
};

struct Evaluate
{
    static constexpr Type type = Type::evaluate;
    uint64_t request = 0;
    std::string script;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.request);
        f (m.script);
    }
};

struct Quit
{
    static constexpr Type type = Type::quit;
    template <typename M, typename F>
    static void fields (M&, F&&)
    {
    }
};

// helper -> editor
struct Plug
{
    static constexpr Type type = Type::plug;
    uint64_t window = 0;  // X window id of the helper's GtkPlug
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.window);
    }
};

struct PageEvent
{
    static constexpr Type type = Type::pageEvent;
    std::string json;  // {"id": eventId, "v": payload}
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.json);
    }
};

struct ResourceRequest
{
    static constexpr Type type = Type::resourceRequest;
    uint64_t request = 0;
    std::string path;  // below the root, starting with "/", query included
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.request);
        f (m.path);
    }
};

struct EvalResult
{
    static constexpr Type type = Type::evalResult;
    uint64_t request = 0;
    bool ok = false;
    std::string text;  // the result as JSON, or the error
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.request);
        f (m.ok);
        f (m.text);
    }
};

struct Failed
{
    static constexpr Type type = Type::failed;
    std::string reason;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.reason);
    }
};

struct Loaded
{
    static constexpr Type type = Type::loaded;
    std::string url;
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.url);
    }
};

struct PageKeys
{
    static constexpr Type type = Type::pageKeys;
    std::string uses;  // "all" (typing, a menu), "arrows" (a knob, a slider) or "" (none)
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.uses);
    }
};

struct Key
{
    static constexpr Type type = Type::key;
    uint32_t keycode = 0;  // X keycode
    uint32_t keysym = 0;
    uint32_t state = 0;    // X modifier and button state, keyboard group in bits 13-14
    bool pressed = false;  // false: released
    uint32_t time = 0;     // X server time of the key
    template <typename M, typename F>
    static void fields (M& m, F&& f)
    {
        f (m.keycode);
        f (m.keysym);
        f (m.state);
        f (m.pressed);
        f (m.time);
    }
};

/** The whole frame for a message. */
template <typename Message>
std::string frame (const Message& m)
{
    Writer w (Message::type);
    Message::fields (m,
                     [&w] (const auto& v)
                     {
                         w.field (v);
                     });
    return w.done();
}

/** Reads a message from a frame's body. False when the body is too short for
    its fields; bytes after them are ignored, so either side may add fields at
    the end without breaking an older reader. */
template <typename Message>
bool read (const std::string& body, Message& m)
{
    Reader r (body.data(), body.size());
    Message::fields (m,
                     [&r] (auto& v)
                     {
                         r.field (v);
                     });
    return r.ok;
}

/** Text as a JSON string literal, which is also a JavaScript one: quotes and
    backslashes escaped, control characters as \u00XX, everything else as it
    is. */
inline std::string jsonString (const std::string& text)
{
    std::string quoted = "\"";
    for (const char ch : text)
    {
        const auto c = (unsigned char) ch;
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += (char) c;
        }
        else if (c < 0x20)
        {
            static const char hex[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += hex[c >> 4];
            quoted += hex[c & 15];
        }
        else
        {
            quoted += (char) c;
        }
    }
    quoted += "\"";
    return quoted;
}

}  // namespace bm::wire
