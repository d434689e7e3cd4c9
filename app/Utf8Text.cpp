#include "Utf8Text.h"

namespace
{

// Copies ASCII text a byte per unit and tells whether it was all ASCII without a NUL. No early exit, so the
// compiler can handle many units at once.
bool narrowAscii(char* d, const ushort* text, int size)
{
    bool ascii = true;
    for (int i = 0; i < size; ++i) {
        d[i] = char(text[i]);
        ascii &= (text[i] != 0) & (text[i] < 0x80);
    }
    return ascii;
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

void appendUpToNul(std::string& out, const QString& text)
{
    const ushort* const begin = reinterpret_cast<const ushort*>(text.constData());
    const int size = text.size();
    const std::size_t start = out.size();
    out.resize(start + std::size_t(size));
    if (narrowAscii(&out[start], begin, size))
        return;
    // Three bytes per unit at most: a pair takes two units for its four.
    out.resize(start + 3 * std::size_t(size));
    const char* const end = encode(&out[start], begin, begin + size);
    out.resize(std::size_t(end - out.data()));
}

} // namespace Utf8Text
