/*
 * Measures, escapes, cuts and colours UTF-8 text for a terminal. The functions that read text walk
 * it with decode(), which gives one character and its byte length at a time, or one invalid byte.
 * Range tables then decide whether a character takes two columns, none or one, and whether it has
 * to be escaped. Widths are those of the text as passed in, so text that may hold control
 * characters goes through printable() before it is measured or cut. No state is kept between
 * calls.
 */
#include "TerminalText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace TerminalText
{

namespace
{

    // Both ends are included. Each table of ranges must stay sorted by first and free of overlaps,
    // because inRanges() searches it by halves.
    struct Range {
        char32_t first;
        char32_t last;
    };

    // East Asian Wide and Fullwidth, the blocks a terminal draws in two columns.
    constexpr Range kWide[] = {
        { 0x1100, 0x115F },   { 0x231A, 0x231B },   { 0x2329, 0x232A },   { 0x23E9, 0x23EC },   { 0x23F0, 0x23F0 },
        { 0x23F3, 0x23F3 },   { 0x25FD, 0x25FE },   { 0x2614, 0x2615 },   { 0x2648, 0x2653 },   { 0x267F, 0x267F },
        { 0x2693, 0x2693 },   { 0x26A1, 0x26A1 },   { 0x26AA, 0x26AB },   { 0x26BD, 0x26BE },   { 0x26C4, 0x26C5 },
        { 0x26CE, 0x26CE },   { 0x26D4, 0x26D4 },   { 0x26EA, 0x26EA },   { 0x26F2, 0x26F3 },   { 0x26F5, 0x26F5 },
        { 0x26FA, 0x26FA },   { 0x26FD, 0x26FD },   { 0x2705, 0x2705 },   { 0x270A, 0x270B },   { 0x2728, 0x2728 },
        { 0x274C, 0x274C },   { 0x274E, 0x274E },   { 0x2753, 0x2755 },   { 0x2757, 0x2757 },   { 0x2795, 0x2797 },
        { 0x27B0, 0x27B0 },   { 0x27BF, 0x27BF },   { 0x2B1B, 0x2B1C },   { 0x2B50, 0x2B50 },   { 0x2B55, 0x2B55 },
        { 0x2E80, 0x303E },   { 0x3041, 0x33FF },   { 0x3400, 0x4DBF },   { 0x4E00, 0x9FFF },   { 0xA000, 0xA4CF },
        { 0xA960, 0xA97F },   { 0xAC00, 0xD7A3 },   { 0xF900, 0xFAFF },   { 0xFE10, 0xFE19 },   { 0xFE30, 0xFE6F },
        { 0xFF00, 0xFF60 },   { 0xFFE0, 0xFFE6 },   { 0x16FE0, 0x16FE4 }, { 0x17000, 0x18CFF }, { 0x1B000, 0x1B2FF },
        { 0x1F004, 0x1F004 }, { 0x1F0CF, 0x1F0CF }, { 0x1F18E, 0x1F18E }, { 0x1F191, 0x1F19A }, { 0x1F200, 0x1F251 },
        { 0x1F300, 0x1F64F }, { 0x1F680, 0x1F6FF }, { 0x1F7E0, 0x1F7EB }, { 0x1F90C, 0x1F9FF }, { 0x1FA70, 0x1FAFF },
        { 0x20000, 0x2FFFD }, { 0x30000, 0x3FFFD },
    };

    // Combining marks, Hangul vowels and finals that join the syllable before them, zero-width spaces and joiners,
    // variation selectors.
    constexpr Range kZeroWidth[] = {
        { 0x0300, 0x036F }, { 0x0483, 0x0489 }, { 0x0591, 0x05BD }, { 0x0610, 0x061A }, { 0x064B, 0x065F },
        { 0x1160, 0x11FF }, { 0x1AB0, 0x1AFF }, { 0x1DC0, 0x1DFF }, { 0x200B, 0x200F }, { 0x2060, 0x2064 },
        { 0x20D0, 0x20FF }, { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE2F }, { 0xFEFF, 0xFEFF }, { 0xE0100, 0xE01EF },
    };

    // Bidirectional embeddings, overrides and isolates: they reorder what follows them on the line.
    constexpr Range kReordering[] = { { 0x202A, 0x202E }, { 0x2066, 0x2069 } };

    template <std::size_t N> bool inRanges(const Range (&ranges)[N], char32_t c)
    {
        // Finds the first range that starts after c, so only the one before it can hold c. For
        // 0x231C that is 0x231A to 0x231B, whose end is below it, so the answer is false.
        const Range* range = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                              [](char32_t value, const Range& r) { return value < r.first; });
        return range != std::begin(ranges) && c <= std::prev(range)->last;
    }

    // Above 0x10FFFF, the last Unicode character, so no decoded character can equal it.
    constexpr char32_t kInvalid = 0xFFFFFFFF;

    // The character at text[at], and how many bytes it takes; kInvalid and 1 for a byte that does not start one.
    char32_t decode(std::string_view text, std::size_t at, std::size_t* length)
    {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed, which
        // would upset the comparisons below.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = byte(at);
        *length = 1;
        if (lead < 0x80)
            return lead;
        std::size_t count = 0;
        char32_t c = 0;
        char32_t least = 0;
        // 0xC2 is the lowest lead here because C0 and C1 could only start overlong forms; F4 is
        // the highest because F5 and above would pass 0x10FFFF. Continuation bytes, 0x80 to 0xBF,
        // cannot start a character and end in the last branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return kInvalid;
        }
        // A sequence cut off by the end of the text is invalid. length is still 1, so the caller
        // goes on at the very next byte and no valid character after a bad one is lost.
        if (at + count > text.size())
            return kInvalid;
        for (std::size_t i = 1; i < count; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80)
                return kInvalid;
            // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
            c = (c << 6) | (byte(at + i) & 0x3F);
        }
        // Refuses overlong forms, such as E0 80 AF, which would decode to "/" (0x2F, below 0x800),
        // and surrogates, which UTF-8 does not allow.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return kInvalid;
        *length = count;
        return c;
    }

    // Beyond the ASCII controls this covers 0x80 to 0x9F, where 0x9B alone can open a control
    // sequence like ESC [, and the line and paragraph separators.
    bool isControl(char32_t c)
    {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || inRanges(kReordering, c);
    }

    // A control character counts one column here, though its escape takes four or six.
    std::size_t widthOf(char32_t c)
    {
        if (c == kInvalid)
            return 1;
        if (inRanges(kWide, c))
            return 2;
        return inRanges(kZeroWidth, c) ? 0 : 1;
    }

    // Appends the character at text[at], of length bytes, escaped if it has to be.
    void appendPrintable(std::string& result, std::string_view text, std::size_t at, std::size_t length, char32_t c)
    {
        char escape[16];
        if (c == kInvalid || c < 0x80) {
            if (c != kInvalid && !isControl(c)) {
                result += char(c);
                return;
            }
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            result += escape;
        } else if (isControl(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            result += escape;
        } else {
            result.append(text.substr(at, length));
        }
    }

    // The length of the SGR sequence at text[at] (ESC [, parameters, m), or 0 when none starts there. Its parameters
    // are digits, ";" and ":" (the colour forms 38:2::R:G:B), within a length no real one needs.
    std::size_t sgrLength(std::string_view text, std::size_t at)
    {
        constexpr std::size_t kMaxParameters = 64;
        // compare() looks at no more than what is left of the text, so an ESC as the last byte
        // simply does not match.
        if (text.compare(at, 2, "\x1b[") != 0)
            return 0;
        for (std::size_t i = at + 2; i < text.size() && i - at - 2 <= kMaxParameters; ++i) {
            const char c = text[i];
            // The result counts ESC, "[" and "m" as well: 7 for ESC [1;31m, and 3 for ESC [m,
            // which has no parameters. Another final letter, as in ESC [2J, gives 0.
            if (c == 'm')
                return i - at + 1;
            if (!(c >= '0' && c <= '9') && c != ';' && c != ':')
                return 0;
        }
        return 0;
    }

} // namespace

std::size_t displayWidth(std::string_view utf8)
{
    std::size_t width = 0;
    // decode() sets length to at least 1, so the loop moves on even over invalid bytes. "中文db"
    // gives 2 + 2 + 1 + 1 = 6.
    for (std::size_t at = 0, length = 0; at < utf8.size(); at += length)
        width += widthOf(decode(utf8, at, &length));
    return width;
}

// A line break is escaped too, as \x0a, so the result stays on one line. Running it again on its
// own result changes nothing, as the escapes are plain ASCII.
std::string printable(std::string_view utf8)
{
    std::string result;
    result.reserve(utf8.size());
    for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const char32_t c = decode(utf8, at, &length);
        appendPrintable(result, utf8, at, length, c);
    }
    return result;
}

std::string printableLine(std::string_view utf8)
{
    std::string result;
    result.reserve(utf8.size());
    bool attributesSet = false;
    for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) {
        // Has to come before decode(), which would see ESC as a character of its own and have it
        // escaped. Where no SGR sequence starts, just the ESC is escaped and the rest of the
        // sequence follows as visible text.
        if (const std::size_t sgr = sgrLength(utf8, at)) {
            result.append(utf8.substr(at, sgr));
            attributesSet = true;
            length = sgr;
            continue;
        }
        const char32_t c = decode(utf8, at, &length);
        if (c == '\t')
            result += '\t';
        else
            appendPrintable(result, utf8, at, length, c);
    }
    // Added even when the line already ends in a reset, as only the presence of a sequence is
    // tracked, not its effect.
    if (attributesSet)
        result += "\x1b[0m";
    return result;
}

std::string shortened(std::string_view utf8, std::size_t maxColumns)
{
    if (displayWidth(utf8) <= maxColumns)
        return std::string(utf8);
    std::size_t width = 0;
    std::size_t end = 0;
    for (std::size_t length = 0; end < utf8.size(); end += length) {
        const std::size_t next = widthOf(decode(utf8, end, &length));
        // One column is kept for the "…"; the subtraction is unsigned, hence the minimum of 1 for
        // maxColumns. "中文字" cut to 5 gives "中文…", but cut to 4 gives "中…", 3 columns wide, because
        // a wide character is not split. Combining marks add no width, so they stay with the last
        // character kept.
        if (width + next > maxColumns - 1)
            break;
        width += next;
    }
    return std::string(utf8.substr(0, end)) + "…";
}

} // namespace TerminalText

// The text is inserted as it is, so it should already be printable. The closing reset ends all
// attributes, not just this colour, so a coloured piece inside other coloured text would end the
// outer colour too.
std::string TerminalText::coloured(std::string_view text, std::string_view sgr)
{
    std::string result = "\x1b[";
    result.append(sgr).append("m").append(text).append("\x1b[0m");
    return result;
}
