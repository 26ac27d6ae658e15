// Reading and writing the JSON and text that cross the web view's wire
// (see PageJson.h).

#include "webview/PageJson.h"
#include "core/Utf8.h"

#include <optional>

namespace bm::pagejson
{

namespace
{
    // The framework's JSON reader adds up the digits of a number's whole part
    // in a 64-bit integer and those of an exponent in a 32-bit one without
    // looking for overflow, and it descends once per level of nesting.
    // JavaScript writes numbers from 1e19 up to 1e21 with all their digits,
    // so a page can send such a number. Before the reader sees JSON text,
    // every number whose whole part is beyond 64 bits is written in the same
    // value's exponent form (which the reader takes as a double), exponents
    // of more than four digits are capped (the reader makes any exponent
    // beyond 309 infinite or zero anyway), and text nested deeper than this is
    // refused.
    constexpr int maxJsonDepth = 64;

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    std::optional<std::string> tamedJson (const std::string& in)
    {
        std::string out;
        out.reserve (in.size());
        int depth = 0;
        const size_t n = in.size();
        size_t i = 0;
        while (i < n)
        {
            const char c = in[i];
            if (c == '"' || c == '\'')
            {
                // A string, copied as it is up to its closing quote.
                size_t j = i + 1;
                while (j < n && in[j] != c)
                    j += in[j] == '\\' ? 2u : 1u;
                j = std::min (j + 1, n);
                out.append (in, i, j - i);
                i = j;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonDepth) return std::nullopt;
                out += c;
                ++i;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
                out += c;
                ++i;
            }
            else if (c == '-')
            {
                // The reader takes whatever follows a minus (after spaces) as
                // the first digit.
                size_t j = i + 1;
                while (j < n && juce::CharacterFunctions::isWhitespace (in[j]))
                    ++j;
                if (j == n || ! isDigit (in[j])) return std::nullopt;
                out.append (in, i, j - i);
                i = j;
            }
            else if (isDigit (c))
            {
                // A number: whole part, fraction, exponent.
                size_t j = i;
                while (j < n && isDigit (in[j]))
                    ++j;
                const auto whole = in.substr (i, j - i);
                std::string fraction;
                if (j < n && in[j] == '.')
                {
                    const size_t f = ++j;
                    while (j < n && isDigit (in[j]))
                        ++j;
                    fraction = in.substr (f, j - f);
                }
                bool negativeExponent = false;
                long long exponent = 0;
                size_t exponentDigits = 0;
                if (j < n && (in[j] == 'e' || in[j] == 'E'))
                {
                    ++j;
                    if (j < n && (in[j] == '+' || in[j] == '-')) negativeExponent = in[j++] == '-';
                    for (; j < n && isDigit (in[j]); ++j)
                    {
                        if (exponent != 0 || in[j] != '0') ++exponentDigits;
                        exponent = std::min (exponent * 10 + (in[j] - '0'), 1000000LL);
                    }
                }

                const auto first = whole.find_first_not_of ('0');
                const auto significant = first == std::string::npos ? std::string() : whole.substr (first);
                const bool wholeTooBig =
                    significant.size() > 19 || (significant.size() == 19 && significant > "9223372036854775807");
                if (! wholeTooBig && exponentDigits <= 4)
                {
                    out.append (in, i, j - i);
                }
                else
                {
                    // d.ddd...e<exponent + digits moved>, capped.
                    auto e = negativeExponent ? -exponent : exponent;
                    if (wholeTooBig)
                    {
                        e += (long long) significant.size() - 1;
                        out += significant[0];
                        out += '.';
                        out += significant.substr (1);
                    }
                    else
                    {
                        out += whole;
                        out += '.';
                    }
                    out += fraction.empty() ? std::string ("0") : fraction;
                    out += 'e';
                    out += std::to_string (juce::jlimit (-99999LL, 99999LL, e));
                }
                i = j;
            }
            else
            {
                out += c;
                ++i;
            }
        }
        return out;
    }
}  // namespace

std::string toJson (const juce::var& value)
{
    // The framework writes U+0007 as "\a", which JSON does not have and
    // JavaScript reads as "a"; everything else it writes is standard.
    const auto text = juce::JSON::toString (value, true).toStdString();
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == '\\' && i + 1 < text.size())
        {
            ++i;
            out += text[i] == 'a' ? std::string ("u0007") : std::string (1, text[i]);
        }
    }
    return out;
}

juce::String readText (const std::string& text)
{
    const auto repaired = utf8::repaired (text);
    return juce::String::fromUTF8 (repaired.data(), (int) repaired.size());
}

juce::var readJson (const std::string& text)
{
    const auto tamed = tamedJson (utf8::repaired (text));
    if (! tamed.has_value()) return {};
    return juce::JSON::fromString (juce::String::fromUTF8 (tamed->data(), (int) tamed->size()));
}

bool readPageEvent (const std::string& json, juce::String& eventId, juce::var& payload)
{
    const auto message = readJson (json);
    if (! message.isObject()) return false;
    eventId = message.getProperty ("id", {}).toString();
    payload = message.getProperty ("v", {});
    return true;
}

}  // namespace bm::pagejson
