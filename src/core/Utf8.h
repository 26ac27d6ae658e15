#pragma once
// UTF-8 as it comes from outside: a host's saved state, the web view's helper.
// The framework's strings walk UTF-8 by its lead bytes without looking at what
// follows, so a malformed sequence sends them past the end of their memory;
// text from outside is checked (or repaired) before it becomes a juce::String.

#include <cstddef>
#include <string>

namespace bm::utf8
{

/** Length of the well-formed sequence at `p` (at most `left` bytes
    available), or 0 when it is malformed: a stray continuation byte, a
    sequence cut short, an overlong form, a surrogate or a code point above
    U+10FFFF. */
inline size_t sequenceLength (const unsigned char* p, size_t left)
{
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) n = 2;
    else if (c == 0xe0)
    {
        n = 3;
        lo = 0xa0;
    }
    else if (c == 0xed)
    {
        n = 3;
        hi = 0x9f;
    }
    else if (c >= 0xe1 && c <= 0xef) n = 3;
    else if (c == 0xf0)
    {
        n = 4;
        lo = 0x90;
    }
    else if (c == 0xf4)
    {
        n = 4;
        hi = 0x8f;
    }
    else if (c >= 0xf1 && c <= 0xf3) n = 4;
    else return 0;
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    return n;
}

/** True when the bytes are well-formed UTF-8 throughout. */
inline bool isValid (const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto n = sequenceLength (p + i, size - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

/** The bytes with every malformed sequence replaced by U+FFFD. */
inline std::string repaired (const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    std::string out;
    out.reserve (size);
    for (size_t i = 0; i < size;)
    {
        const auto n = sequenceLength (p + i, size - i);
        if (n == 0)
        {
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        out.append (data + i, n);
        i += n;
    }
    return out;
}

inline std::string repaired (const std::string& s) { return repaired (s.data(), s.size()); }

}  // namespace bm::utf8
