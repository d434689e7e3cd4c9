#include "EventStreamParser.h"

#include "CtlFailure.h"

namespace
{

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

std::vector<EventStreamParser::Event> EventStreamParser::feed(std::string_view bytes)
{
    std::vector<Event> events;
    for (const char c : bytes) {
        if (c == '\n' && m_afterCarriageReturn) {
            m_afterCarriageReturn = false; // the LF of a CR LF
            continue;
        }
        m_afterCarriageReturn = c == '\r';
        if (c == '\r' || c == '\n') {
            takeLine(events);
            continue;
        }
        m_line += c;
        if (m_line.size() + m_data.size() > kMaxBytes)
            throw CtlFailure(kExitFailed, "the log stream sent an event of more than 64 MiB");
    }
    return events;
}

void EventStreamParser::takeLine(std::vector<Event>& events)
{
    std::string_view line = m_line;
    if (m_atStart && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.remove_prefix(kByteOrderMark.size());
    m_atStart = false;
    if (line.empty()) {
        if (m_hasData)
            events.push_back({ m_type == "message" ? std::string() : m_type, m_data, m_lastId });
        m_type.clear();
        m_data.clear();
        m_hasData = false;
    } else if (line.front() != ':') {
        const std::size_t colon = line.find(':');
        const std::string_view field = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (field == "data") {
            if (m_hasData)
                m_data += '\n';
            m_data.append(value);
            m_hasData = true;
        } else if (field == "event") {
            m_type = std::string(value);
        } else if (field == "id" && value.find('\0') == std::string_view::npos) {
            m_lastId = std::string(value);
        }
    }
    m_line.clear();
}
