// What tendwell-ctl does with the bytes a server sends, from arbitrary bytes: a list of services as a table and as
// targets, a log line for the terminal, a log stream cut anywhere. The table's lines all take the same terminal width
// and hold no control character; a log line holds none but tabs and colour sequences; a stream fed in two pieces
// yields what it yields whole; only CtlFailure is ever thrown.
#include "CtlFailure.h"
#include "EventStreamParser.h"
#include "ReplyJson.h"
#include "ServiceSelector.h"
#include "StatusTable.h"
#include "TerminalText.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkTable(const std::string& table)
{
    std::size_t width = std::string::npos;
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        require(end != std::string::npos);
        const std::string_view line(table.data() + start, end - start);
        for (const char c : line)
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        const std::size_t lineWidth = TerminalText::displayWidth(line);
        require(width == std::string::npos || lineWidth == width);
        width = lineWidth;
        start = end + 1;
    }
}

// Every ESC starts a colour sequence (ESC [ digits ; : m), and no other control character but a tab is left.
void checkLine(const std::string& line)
{
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto c = static_cast<unsigned char>(line[at]);
        if (c == 0x1b) {
            require(at + 1 < line.size() && line[at + 1] == '[');
            std::size_t end = at + 2;
            while (end < line.size()
                   && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == ';' || line[end] == ':'))
                ++end;
            require(end < line.size() && line[end] == 'm');
            at = end;
            continue;
        }
        require((c >= 0x20 && c != 0x7f) || c == '\t');
    }
}

std::vector<EventStreamParser::Event> feedAll(std::string_view bytes, std::size_t cut)
{
    EventStreamParser parser;
    std::vector<EventStreamParser::Event> events = parser.feed(bytes.substr(0, cut));
    for (EventStreamParser::Event& event : parser.feed(bytes.substr(cut)))
        events.push_back(std::move(event));
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string printable = TerminalText::printable(bytes);
    for (const char c : printable)
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    checkLine(TerminalText::printableLine(bytes));

    const nlohmann::json reply = ReplyJson::parseOrDiscard(bytes);
    if (!reply.is_discarded()) {
        try {
            checkTable(StatusTable::format(reply));
        } catch (const CtlFailure& failure) {
            require(failure.exitCode() == kExitFailed);
        }
        try {
            const std::vector<ServiceRef> services = ServiceSelector::fromReply(reply);
            for (const ServiceRef& service : services) {
                const std::vector<ServiceRef> chosen = ServiceSelector::select(services, service.id, false);
                require(chosen.size() == 1);
                require(ServiceSelector::pathSegment(service.id).find('/') == std::string::npos);
            }
        } catch (const CtlFailure& failure) {
            require(failure.exitCode() == kExitFailed || failure.exitCode() == kExitUsage);
        }
    }

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const std::vector<EventStreamParser::Event> whole = feedAll(bytes, bytes.size());
    const std::vector<EventStreamParser::Event> split = feedAll(bytes, cut);
    require(whole.size() == split.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        require(whole[i].type == split[i].type && whole[i].data == split[i].data && whole[i].id == split[i].id);
    return 0;
}
