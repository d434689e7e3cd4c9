#include "EscapeSequences.h"

#include <algorithm>

namespace EscapeSequences
{

namespace
{

    // The parameters of a CSI sequence ending in 'm', from after '[' up to it.
    void applySgr(const char* params, int size, TextStyle& style)
    {
        int values[32];
        int count = 0;
        int value = 0;
        for (int i = 0; i <= size; ++i) {
            if (i == size || params[i] == ';' || params[i] == ':') {
                if (count < 32)
                    values[count++] = value;
                value = 0;
            } else if (params[i] >= '0' && params[i] <= '9') {
                value = std::min(value * 10 + (params[i] - '0'), 1000);
            } else {
                return; // a private sequence, not a colour
            }
        }
        for (int i = 0; i < count; ++i) {
            const int v = values[i];
            if (v == 0) {
                style = TextStyle();
            } else if (v == 1) {
                style.bold = true;
            } else if (v == 22) {
                style.bold = false;
            } else if (v >= 30 && v <= 37) {
                style.colour = quint8(v - 30 + 1);
            } else if (v >= 90 && v <= 97) {
                style.colour = quint8(v - 90 + 9);
            } else if (v == 39) {
                style.colour = 0;
            } else if (v == 38 || v == 48) {
                // An extended colour: 5;n from the 256 (the first 16 are the palette's), or 2;r;g;b, which the page
                // leaves as it was. A background's numbers are skipped alike.
                if (i + 2 < count && values[i + 1] == 5) {
                    if (v == 38 && values[i + 2] < 16)
                        style.colour = quint8(values[i + 2] + 1);
                    i += 2;
                } else if (i + 1 < count && values[i + 1] == 2) {
                    i += 4;
                }
            }
        }
    }

    // One pass for both: the spans are only looked after when spans is given.
    QByteArray strip(const QByteArray& utf8, int& lines, TextStyle* style, ColourSpans* spans)
    {
        QByteArray out;
        out.reserve(utf8.size());
        lines = 0;
        int lineStart = 0;
        int units = 0; // UTF-16 units of the current line so far
        int spanStart = 0;
        const auto closeSpan = [&] {
            if (spans && !style->isPlain() && units > spanStart)
                spans->append({ lines, spanStart, units - spanStart, style->colour, style->bold });
            spanStart = units;
        };
        const int size = utf8.size();
        for (int i = 0; i < size; ++i) {
            const char c = utf8.at(i);
            if (c == '\n') {
                closeSpan();
                // A line that held nothing but sequences is no line.
                if (out.size() > lineStart) {
                    out.append('\n');
                    ++lines;
                }
                lineStart = out.size();
                units = 0;
                spanStart = 0;
                continue;
            }
            if (c != '\x1b') {
                out.append(c);
                const auto byte = static_cast<unsigned char>(c);
                // A character outside the first plane takes two units.
                units += ((byte & 0xc0) != 0x80 ? 1 : 0) + (byte >= 0xf0 ? 1 : 0);
                continue;
            }
            if (i + 1 >= size || utf8.at(i + 1) == '\n')
                continue;
            const char kind = utf8.at(++i);
            if (kind == '[') {
                const int params = i + 1;
                // Parameters and intermediates up to the final byte, '@' to '~'.
                while (i + 1 < size && utf8.at(i + 1) != '\n' && !(utf8.at(i + 1) >= '@' && utf8.at(i + 1) <= '~'))
                    ++i;
                if (i + 1 < size && utf8.at(i + 1) != '\n') {
                    ++i;
                    if (spans && utf8.at(i) == 'm') {
                        TextStyle next = *style;
                        applySgr(utf8.constData() + params, i - params, next);
                        if (next != *style) {
                            closeSpan();
                            *style = next;
                        }
                    }
                }
            } else if (kind == ']') {
                // Up to BEL or ESC \, or the line's end.
                while (i + 1 < size && utf8.at(i + 1) != '\n' && utf8.at(i + 1) != '\a') {
                    if (utf8.at(i + 1) == '\x1b' && i + 2 < size && utf8.at(i + 2) == '\\') {
                        ++i;
                        break;
                    }
                    ++i;
                }
                if (i + 1 < size && utf8.at(i + 1) != '\n')
                    ++i;
            } else if ((kind == '(' || kind == ')') && i + 1 < size && utf8.at(i + 1) != '\n') {
                ++i; // a character set: ESC ( B
            }
        }
        closeSpan();
        return out;
    }

} // namespace

QByteArray stripped(const QByteArray& utf8, int& lines)
{
    return strip(utf8, lines, nullptr, nullptr);
}

QByteArray stripped(const QByteArray& utf8, int& lines, TextStyle& style, ColourSpans& spans)
{
    return strip(utf8, lines, &style, &spans);
}

} // namespace EscapeSequences
