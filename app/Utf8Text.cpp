#include "Utf8Text.h"

namespace
{

// Copies ASCII text a byte per unit and tells whether it was all ASCII without a NUL. Written so that the compiler
// handles many units at once: no early exit, no aliasing, flags of the units' own width.
bool narrowAscii(char* __restrict d, const ushort* __restrict text, int size)
{
    ushort other = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = text[i];
        d[i] = char(c);
        other |= ushort(ushort(c - 1) > 0x7e); // NUL or beyond ASCII
    }
    return other == 0;
}

char* encode(char* d, const ushort* p, const ushort* end)
{
    while (p != end) {
        const uint u = *p++;
        if (u == 0)
            break;
        if (u < 0x80) {
            *d++ = char(u);
        } else if (u < 0x800) {
            *d++ = char(0xc0 | (u >> 6));
            *d++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *d++ = char(0xe0 | (u >> 12));
            *d++ = char(0x80 | ((u >> 6) & 0x3f));
            *d++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            const uint ucs4 = QChar::surrogateToUcs4(ushort(u), *p++);
            *d++ = char(0xf0 | (ucs4 >> 18));
            *d++ = char(0x80 | ((ucs4 >> 12) & 0x3f));
            *d++ = char(0x80 | ((ucs4 >> 6) & 0x3f));
            *d++ = char(0x80 | (ucs4 & 0x3f));
        } else {
            *d++ = '?';
        }
    }
    return d;
}

} // namespace

namespace Utf8Text
{

char* writeUpToNul(char* out, const QString& text)
{
    const ushort* const begin = reinterpret_cast<const ushort*>(text.constData());
    const int size = text.size();
    if (narrowAscii(out, begin, size))
        return out + size;
    return encode(out, begin, begin + size);
}

} // namespace Utf8Text
