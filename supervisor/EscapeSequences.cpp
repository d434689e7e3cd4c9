#include "EscapeSequences.h"

namespace EscapeSequences
{

QByteArray stripped(const QByteArray& utf8, int& lines)
{
    QByteArray out;
    out.reserve(utf8.size());
    lines = 0;
    int lineStart = 0;
    const int size = utf8.size();
    for (int i = 0; i < size; ++i) {
        const char c = utf8.at(i);
        if (c == '\n') {
            // A line that held nothing but sequences is no line.
            if (out.size() > lineStart) {
                out.append('\n');
                ++lines;
            }
            lineStart = out.size();
            continue;
        }
        if (c != '\x1b') {
            out.append(c);
            continue;
        }
        if (i + 1 >= size || utf8.at(i + 1) == '\n')
            continue;
        const char kind = utf8.at(++i);
        if (kind == '[') {
            // Parameters and intermediates up to the final byte, '@' to '~'.
            while (i + 1 < size && utf8.at(i + 1) != '\n' && !(utf8.at(i + 1) >= '@' && utf8.at(i + 1) <= '~'))
                ++i;
            if (i + 1 < size && utf8.at(i + 1) != '\n')
                ++i;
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
    return out;
}

} // namespace EscapeSequences
