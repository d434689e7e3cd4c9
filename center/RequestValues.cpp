/*
 * Reads the path and the named values out of a request target and a form body. Query and form both
 * go through addPairs into one list in order of arrival, and value searches that list from the
 * front, so the earlier of two equal names wins. Splitting and trimming come before decoding: an
 * escaped "%26" therefore ends up as '&' inside a value instead of ending the pair.
 */
#include "RequestValues.h"

#include <algorithm>

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Calls piece for every part of text between delimiters, trimmed of blanks; parts left empty are skipped.
template <typename Piece> void splitTrimmed(std::string_view text, char delimiter, Piece piece)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further delimiter find gives npos, which min turns into the end of the text;
        // start then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(text.find(delimiter, start), text.size());
        std::string_view part = text.substr(start, end - start);
        while (!part.empty() && isBlank(part.front()))
            part.remove_prefix(1);
        while (!part.empty() && isBlank(part.back()))
            part.remove_suffix(1);
        if (!part.empty())
            piece(part);
        start = end + 1;
    }
}

// The value of count hex digits at text[at], if they are all there.
std::optional<unsigned> hexDigits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// A "%uXXXX" code unit as UTF-8; a lone surrogate gives nothing.
void appendUtf8(unsigned code, std::string& out)
{
    // The four hex digits keep the code below 0x10000, so three bytes are enough: 0x20AC gives E2
    // 82 AC. Each unit is judged alone, so the two halves of a surrogate pair both give nothing.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0xD800 || code >= 0xE000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

} // namespace

std::optional<RequestValues> RequestValues::fromTarget(std::string_view target)
{
    target = target.substr(0, target.find('#'));
    RequestValues values;
    int parts = 0;
    splitTrimmed(target, '?', [&](std::string_view part) {
        if (parts == 0)
            values.m_path = decode(part, false);
        else if (parts == 1)
            values.addPairs(part);
        ++parts;
    });
    if (parts > 2)
        return std::nullopt;
    return values;
}

void RequestValues::addForm(std::string_view body)
{
    addPairs(body);
}

std::string RequestValues::value(std::string_view name) const
{
    const auto found
        = std::find_if(m_values.begin(), m_values.end(),
                       [name](const std::pair<std::string, std::string>& pair) { return pair.first == name; });
    // An absent name and one given without a value look the same to the caller.
    return found != m_values.end() ? found->second : std::string();
}

std::string RequestValues::decode(std::string_view text, bool plusIsBlank)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size()) {
            const bool wide = text[i + 1] == 'u';
            // An escape is taken whole or not at all: "%zz" stays as it is, its '%' copied and the
            // rest read as plain text.
            if (const auto code = hexDigits(text, wide ? i + 2 : i + 1, wide ? 4 : 2)) {
                if (wide)
                    appendUtf8(*code, out);
                else
                    out += char(*code);
                // "%41" is three characters long and "%u0041" six; the loop's own step passes the
                // last of them.
                i += wide ? 5 : 2;
                continue;
            }
            out += c;
        } else if (plusIsBlank && c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// "a=b=c" names a and gives it c, the last part; a pair without a name is dropped.
void RequestValues::addPairs(std::string_view text)
{
    splitTrimmed(text, '&', [this](std::string_view pair) {
        std::string_view name;
        std::string_view value;
        splitTrimmed(pair, '=', [&](std::string_view part) {
            // An empty name can mean "none seen yet" because splitTrimmed never hands over an
            // empty part. A pair such as "a" gets the empty value.
            if (name.empty())
                name = part;
            else
                value = part;
        });
        if (!name.empty())
            m_values.emplace_back(decode(name, true), decode(value, true));
    });
}
