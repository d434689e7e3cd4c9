/*
 * Holds one search and answers for one line at a time whether it matches and where. A call to
 * set() replaces the text and mode together, and later matches() and spans() calls read that
 * state, so a view must test its lines again after a change.
 */
#include "LineSearch.h"

bool LineSearch::set(const QString& text, bool regularExpression, bool caseSensitive)
{
    m_text = text;
    // An empty text never reaches the expression, so set() returns true for it in either mode.
    m_byExpression = regularExpression && !text.isEmpty();
    m_case = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (!m_byExpression)
        return true;
    m_expression = QRegularExpression(
        text, caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
    return m_expression.isValid();
}

bool LineSearch::matches(const QStringRef& printed) const
{
    if (m_text.isEmpty())
        return false;
    if (!m_byExpression)
        return printed.contains(m_text, m_case);
    return m_expression.isValid() && m_expression.match(printed).hasMatch();
}

QVector<QPair<int, int>> LineSearch::spans(const QStringRef& printed) const
{
    QVector<QPair<int, int>> found;
    if (m_text.isEmpty())
        return found;
    if (!m_byExpression) {
        // Matches do not overlap: "aa" in "aaaa" gives (0, 2) and (2, 2).
        for (int at = printed.indexOf(m_text, 0, m_case); at >= 0;
             at = printed.indexOf(m_text, at + m_text.size(), m_case))
            found.append({ at, m_text.size() });
        return found;
    }
    if (!m_expression.isValid())
        return found;
    for (QRegularExpressionMatchIterator it = m_expression.globalMatch(printed); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() > 0)
            found.append({ match.capturedStart(), match.capturedLength() });
    }
    return found;
}
