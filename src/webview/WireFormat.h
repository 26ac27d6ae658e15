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
    plug = 101,            // u64 X window id of the helper's GtkPlug
    pageEvent = 102,       // str json: {"id": eventId, "v": payload}
    resourceRequest = 103, // u64 request, str path (with query)
    evalResult = 104,      // u64 request, u8 ok, str json or error text
    failed = 105,          // str reason: the helper cannot go on
    loaded = 106,          // str url: a page finished loading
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
        if (! need (1))
            return 0;
        return (uint8_t) *p++;
    }

    uint32_t u32()
    {
        if (! need (4))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t) (uint8_t) p[i] << (8 * i);
        p += 4;
        return v;
    }

    uint64_t u64()
    {
        if (! need (8))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= (uint64_t) (uint8_t) p[i] << (8 * i);
        p += 8;
        return v;
    }

    std::string str()
    {
        const auto n = u32();
        if (! need (n))
            return {};
        std::string s (p, n);
        p += n;
        return s;
    }

private:
    bool need (size_t n)
    {
        if (ok && (size_t) (end - p) >= n)
            return true;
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
        if (broken || buf.size() - pos < 4)
            return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= (uint32_t) (uint8_t) buf[pos + (size_t) i] << (8 * i);
        if (n == 0 || n > maxFrame)
        {
            broken = true;
            return false;
        }
        if (buf.size() - pos - 4 < n)
            return false;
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

} // namespace bm::wire
