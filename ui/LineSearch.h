#pragma once

#include <QColor>
#include <QRegularExpression>
#include <QString>
#include <QStringRef>
#include <QVector>

// What the log page and the history view search their lines for: plain text or a regular expression, with or
// without regard to case. An empty text searches for nothing.
class LineSearch final
{
public:
    // Behind the characters of a match, in every view that searches.
    static QColor markColour() { return QColor(255, 236, 140); }

    // False when the regular expression is not valid, which matches nothing.
    bool set(const QString& text, bool regularExpression, bool caseSensitive);
    bool isEmpty() const { return m_text.isEmpty(); }
    bool matches(const QStringRef& printed) const;
    // Where the text matches, as (start, length) pairs in order; a match of no length marks nothing.
    QVector<QPair<int, int>> spans(const QStringRef& printed) const;

private:
    QString m_text;
    QRegularExpression m_expression; // when searching by regular expression
    bool m_byExpression = false;
    Qt::CaseSensitivity m_case = Qt::CaseInsensitive;
};
