/*
 * Recursive descent over one string: value() picks a parser from the next character, and object()
 * and array() call back into it for their contents. The parsers share a single cursor, which each
 * one moves past what it accepts, and the first false travels up through every caller to read().
 * Nothing is rewound after a failure, so read() resets the cursor and the collected members before
 * each parse.
 */
#pragma once
// A strict JSON reader (RFC 8259) for checking what the editor sends the page:
// whatever the page's JavaScript can read must pass here. Strings come back as
// the UTF-16 code units JavaScript sees.

#include <map>
#include <string>

namespace fuzzsupport
{

class StrictJson
{
public:
    /** True when `text` is one JSON value and nothing else; the string
        members of a top-level object are kept in `members`. */
    bool read (const std::string& text)
    {
        // Holds the address of the caller's string, not a copy; the parsers use it while this call
        // runs.
        s = &text;
        i = 0;
        members.clear();
        // Trailing whitespace is skipped before the end test, so "{} " passes while "{} x" stops
        // at index 3 of 4 and fails.
        return value (0) && (space(), i == s->size());
    }

    // Filled during the parse, so after a failed read it can hold the members met before the
    // error. A repeated key keeps its last string value.
    std::map<std::string, std::u16string> members;

private:
    const std::string* s = nullptr;
    size_t i = 0;

    bool more() const { return i < s->size(); }
    // Gives a zero character at the end of the text, which matches no token, so callers can test
    // the next character without a bounds check.
    char peek() const { return more() ? (*s)[i] : '\0'; }

    void space()
    {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++i;
    }

    bool word (const char* w)
    {
        for (; *w != 0; ++w, ++i)
            if (peek() != *w) return false;
        return true;
    }

    bool value (int depth)
    {
        space();
        switch (peek())
        {
            case '{': return object (depth);
            case '[': return array (depth);
            case '"':
            {
                std::u16string ignored;
                return string (ignored);
            }
            case 't': return word ("true");
            case 'f': return word ("false");
            case 'n': return word ("null");
            // Anything unrecognised lands here too, including the end of the text, and fails for
            // want of a digit.
            default: return number();
        }
    }

    // Called with the cursor on the opening brace. After a comma the loop demands another key, so
    // a trailing comma is refused.
    bool object (int depth)
    {
        ++i;
        space();
        if (peek() == '}') return ++i, true;
        for (;;)
        {
            space();
            std::u16string key;
            if (peek() != '"' || ! string (key)) return false;
            space();
            if (peek() != ':') return false;
            ++i;
            space();
            // Depth is 0 just for an object that is itself the whole value; arrays and objects
            // pass depth + 1 down, so nested strings are checked but not kept.
            if (depth == 0 && peek() == '"')
            {
                std::u16string v;
                if (! string (v)) return false;
                members[std::string (key.begin(), key.end())] = v;
            }
            else if (! value (depth + 1)) return false;
            space();
            if (peek() == '}') return ++i, true;
            if (peek() != ',') return false;
            ++i;
        }
    }

    bool array (int depth)
    {
        ++i;
        space();
        if (peek() == ']') return ++i, true;
        for (;;)
        {
            if (! value (depth + 1)) return false;
            space();
            if (peek() == ']') return ++i, true;
            if (peek() != ',') return false;
            ++i;
        }
    }

    bool digits()
    {
        const auto start = i;
        while (more() && peek() >= '0' && peek() <= '9')
            ++i;
        return i > start;
    }

    bool number()
    {
        if (peek() == '-') ++i;
        // A leading zero ends the integer part. For "01" this returns true with the cursor on the
        // 1, and the caller refuses it as neither a separator nor the end.
        if (peek() == '0') ++i;
        else if (! digits()) return false;
        if (peek() == '.' && (++i, ! digits())) return false;
        if (peek() == 'e' || peek() == 'E')
        {
            ++i;
            if (peek() == '+' || peek() == '-') ++i;
            if (! digits()) return false;
        }
        return true;
    }

    static int hex (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool string (std::u16string& out)
    {
        ++i;
        for (;;)
        {
            // Tests the end explicitly because the next line indexes the text directly; an
            // unclosed string fails here.
            if (! more()) return false;
            const auto c = (unsigned char) (*s)[i++];
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\')
            {
                const char e = peek();
                ++i;
                switch (e)
                {
                    case '"': out += u'"'; break;
                    case '\\': out += u'\\'; break;
                    case '/': out += u'/'; break;
                    case 'b': out += u'\b'; break;
                    case 'f': out += u'\f'; break;
                    case 'n': out += u'\n'; break;
                    case 'r': out += u'\r'; break;
                    case 't': out += u'\t'; break;
                    case 'u':
                    {
                        unsigned unit = 0;
                        for (int k = 0; k < 4; ++k)
                        {
                            const int h = hex (peek());
                            if (h < 0) return false;
                            unit = unit * 16 + (unsigned) h;
                            ++i;
                        }
                        // Each escape adds one unit as written, so a surrogate pair spelled as two
                        // escapes gives the same units as the raw four-byte character.
                        out += (char16_t) unit;
                        break;
                    }
                    default: return false;
                }
                continue;
            }
            // UTF-8 to UTF-16 (the text is checked elsewhere; a malformed
            // sequence fails here).
            unsigned cp;
            int extra;
            if (c < 0x80)
            {
                cp = c;
                extra = 0;
            }
            else if ((c & 0xe0) == 0xc0)
            {
                cp = c & 0x1f;
                extra = 1;
            }
            else if ((c & 0xf0) == 0xe0)
            {
                cp = c & 0x0f;
                extra = 2;
            }
            else if ((c & 0xf8) == 0xf0)
            {
                cp = c & 0x07;
                extra = 3;
            }
            else return false;
            for (int k = 0; k < extra; ++k)
            {
                const auto d = (unsigned char) peek();
                // A sequence cut off by the end of the text fails here as well, since the zero
                // from peek() is not a continuation byte. For bytes c3 a9, 3 shifted by 6 and
                // joined with 0x29 gives 0xe9.
                if ((d & 0xc0) != 0x80) return false;
                cp = (cp << 6) | (d & 0x3f);
                ++i;
            }
            if (cp >= 0x10000)
            {
                // For 0x1f30a the remainder is 0xf30a, whose upper bits 0x3c and lower ten bits
                // 0x30a give d83c df0a.
                cp -= 0x10000;
                out += (char16_t) (0xd800 + (cp >> 10));
                out += (char16_t) (0xdc00 + (cp & 0x3ff));
            }
            else
            {
                out += (char16_t) cp;
            }
        }
    }
};

}  // namespace fuzzsupport
