#include "TextWidthBound.h"

namespace
{

// Shaping may add kerning and rounding to the plain sum of advances; a pixel per character
// is far more than either ever contributes at text sizes.
constexpr qreal kSlackPerChar = 1.0;

bool isAsciiPrintable(char16_t u)
{
    return u >= 0x20 && u < 0x7f;
}

// CJK punctuation, kana, ideographs, Hangul syllables and full-width forms: shaped without
// reordering or joining, so the shaped width is the sum of the advances.
bool isPlainWide(char16_t u)
{
    return (u >= 0x3000 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x4e00 && u <= 0x9fff)
        || (u >= 0xac00 && u <= 0xd7a3) || (u >= 0xff01 && u <= 0xff60) || (u >= 0xffe0 && u <= 0xffe6);
}

} // namespace

TextWidthBound::TextWidthBound(const QFont& font)
    : m_font(font)
    , m_metrics(font)
    , m_usable(font.letterSpacing() == 0 && font.wordSpacing() == 0 && font.capitalization() == QFont::MixedCase)
{
    m_ascii.fill(-1);
}

bool TextWidthBound::certainlyBelow(const QString& text, int limit)
{
    if (!m_usable)
        return false;
    // QFontMetrics rounds the shaped width, so stay a pixel clear of the limit.
    const qreal budget = limit - 1;
    qreal width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isAsciiPrintable(u) && !isPlainWide(u))
            return false;
        width += advance(c) + kSlackPerChar;
        if (width >= budget)
            return false;
    }
    return true;
}

qreal TextWidthBound::advance(QChar c)
{
    const char16_t u = c.unicode();
    if (u < m_ascii.size()) {
        qreal& cached = m_ascii[u];
        if (cached < 0)
            cached = m_metrics.horizontalAdvance(c);
        return cached;
    }
    auto it = m_wide.find(u);
    if (it == m_wide.end())
        it = m_wide.insert(u, m_metrics.horizontalAdvance(c));
    return it.value();
}
