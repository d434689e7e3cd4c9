#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringRef>

// What the log page and the history view search their lines for: plain text or a regular expression, with or
// without regard to case. An empty text searches for nothing.
class LineSearch final
{
public:
    // False when the regular expression is not valid, which matches nothing.
    bool set(const QString& text, bool regularExpression, bool caseSensitive);
    bool isEmpty() const { return m_text.isEmpty(); }
    bool matches(const QStringRef& printed) const;

private:
    QString m_text;
    QRegularExpression m_expression; // when searching by regular expression
    bool m_byExpression = false;
    Qt::CaseSensitivity m_case = Qt::CaseInsensitive;
};
