#include "LineSearch.h"

bool LineSearch::set(const QString& text, bool regularExpression, bool caseSensitive)
{
    m_text = text;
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
