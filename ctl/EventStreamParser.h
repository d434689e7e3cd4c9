#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Server-sent events (text/event-stream) out of a body that arrives in pieces cut anywhere: lines end in CR LF, LF
// or CR, "data:" lines join with line ends, a blank line ends an event, ":" lines are comments.
class EventStreamParser final
{
public:
    struct Event {
        std::string type; // empty for the default, "message"
        std::string data;
        std::string id; // the last event id given so far, as the id field sets it
    };

    // The events these bytes complete. Throws CtlFailure (kExitFailed) when a line or an event outgrows kMaxBytes.
    std::vector<Event> feed(std::string_view bytes);

    static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;

private:
    void takeLine(std::vector<Event>& events);

    std::string m_line;
    std::string m_type;
    std::string m_lastId;
    std::string m_data;
    bool m_hasData = false;
    bool m_afterCarriageReturn = false;
    bool m_atStart = true;
};
