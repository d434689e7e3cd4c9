/*
 * Writes one JSON object over repeated calls to next(): the first finds the lines and opens the
 * array, later ones go on from m_next, and the last closes it with the position.
 */
#include "LogReply.h"

#include "LogTail.h"
#include "ServiceApi.h"

LogReply::LogReply(std::unique_ptr<LogTail> tail, qint64 position, int count)
    : m_tail(std::move(tail))
    , m_position(position)
    , m_count(count)
{
}

LogReply::~LogReply() = default;

bool LogReply::next(std::string& out)
{
    if (m_next < 0) {
        if (m_tail)
            m_tail->find(m_count);
        m_next = 0;
        out += "{\"lines\":[";
    }
    const int lines = m_tail ? m_tail->count() : 0;
    const std::size_t start = out.size();
    // The size is checked before a line is appended, so a part may pass kPartBytes by its last
    // line.
    while (m_next < lines && out.size() - start < kPartBytes) {
        if (m_next > 0)
            out += ',';
        const LogTail::Line line = m_tail->line(m_next++);
        const QByteArray time = line.time.toLatin1();
        ServiceApi::appendLine(out, time.constData(), std::size_t(time.size()),
                               reinterpret_cast<const char16_t*>(line.text.utf16()), std::size_t(line.text.size()));
    }
    if (m_next < lines)
        return true;
    out += "],\"position\":" + std::to_string(m_position) + '}';
    return false;
}
