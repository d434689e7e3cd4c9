#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QString>

#include <array>

// Proves cheaply, from cached per-character advances, that a text is narrower than a limit, so
// most log lines skip the full shaping that QFontMetrics::horizontalAdvance performs.
// Texts it cannot judge soundly (other scripts, controls, special font spacing) are never "below".
class TextWidthBound final
{
public:
    explicit TextWidthBound(const QFont& font);

    const QFont& font() const { return m_font; }
    // True only when horizontalAdvance(text) of this font is certainly less than limit.
    bool certainlyBelow(const QString& text, int limit);

private:
    qreal advance(QChar c);

    QFont m_font;
    QFontMetricsF m_metrics;
    bool m_usable = false;
    std::array<qreal, 128> m_ascii {};
    QHash<char16_t, qreal> m_wide;
};
