/*
 * Turns the JSON reply that lists the services into text for a terminal: an aligned table, and
 * separate lines about health checks. For the table, each service becomes a row of finished
 * strings, made once to measure the columns and once more to be written. Strings from the reply
 * are escaped and cut through TerminalText before they are measured, so widths are those of what
 * is shown. A member that is absent or of another type becomes "-", but a reply without a services
 * array, or an entry that is no object, makes format() throw where healthLines() returns nothing
 * or skips the entry.
 */
#include "StatusTable.h"

#include "CtlFailure.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace
{

// Columns are addressed by position: rowOf() fills 4, 7 and 8 (UPTIME, CPU, MEM) by index, and
// format() knows ID as 1 and STATE as 2. Adding or moving a column means changing those, kHeader
// and kRightAligned together.
constexpr std::size_t kColumns = 9;
constexpr std::array<const char*, kColumns> kHeader { "NAME",     "ID",   "STATE", "PID", "UPTIME",
                                                      "RESTARTS", "EXIT", "CPU",   "MEM" };
// The numbers' columns, right-aligned.
constexpr std::array<bool, kColumns> kRightAligned { false, false, false, true, true, true, true, true, true };
constexpr char kUnknown[] = "-";

using Row = std::array<std::string, kColumns>;

// Null when the member is absent, and also when the value is not an object, since find() then
// gives end(). A member that holds JSON null still gives a pointer, so callers test the type as
// well. The pointer leads into the JSON passed in and lasts no longer than it.
const nlohmann::json* member(const nlohmann::json& service, const char* name)
{
    const auto found = service.find(name);
    return found == service.end() ? nullptr : &*found;
}

// Cut short beyond this many columns: every other row is padded to the widest, so one long name would make each row
// as long.
constexpr std::size_t kMaxCellWidth = 200;

std::string text(const nlohmann::json& service, const char* name)
{
    const nlohmann::json* value = member(service, name);
    // Escaping comes before cutting because an escape is wider than what it replaces: one ESC byte
    // becomes the four columns of \x1b. An empty string stays an empty cell; "-" stands just for a
    // missing member or another type.
    return value && value->is_string()
        ? TerminalText::shortened(TerminalText::printable(value->get_ref<const std::string&>()), kMaxCellWidth)
        : kUnknown;
}

// Whole numbers as written; a fraction rounded; one beyond what a 64-bit integer holds is no figure Tendwell gives.
std::string integer(const nlohmann::json& service, const char* name)
{
    const nlohmann::json* value = member(service, name);
    if (!value || !value->is_number())
        return kUnknown;
    // Unsigned has to be tested first, because is_number_integer() is true for unsigned numbers
    // too: 18446744073709551615 read as long long would come out as -1.
    if (value->is_number_unsigned())
        return std::to_string(value->get<unsigned long long>());
    if (value->is_number_integer())
        return std::to_string(value->get<long long>());
    const double number = value->get<double>();
    // 9e18 lies just below 2^63 (about 9.22e18), so llround() gets a value its result can hold.
    // Halves round away from zero: 2.5 gives "3".
    return std::isfinite(number) && std::fabs(number) < 9e18 ? std::to_string(std::llround(number)) : kUnknown;
}

// The member as a number within what a figure can be, else none.
std::optional<double> figure(const nlohmann::json& service, const char* name)
{
    const nlohmann::json* value = member(service, name);
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    // The bound lets rowOf() cast the uptime to a 64-bit integer, and keeps the CPU text within
    // its 32-byte buffer.
    return std::isfinite(number) && std::fabs(number) < 1e18 ? std::optional<double>(number) : std::nullopt;
}

// Short, so that one long name does not widen the state column past a terminal's width.
constexpr std::size_t kMaxDependencyWidth = 16;

using Names = std::map<std::string, std::string>;

// Strict on purpose of display: only a JSON true counts, so 1, "true" and a missing member are all
// false, as is a value that is not an object.
bool isTrue(const nlohmann::json& object, const char* name)
{
    const nlohmann::json* value = object.is_object() ? member(object, name) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

// The first case that fits decides, and each needs both the state and its supporting member. A
// failed service without a reason, or a waiting one without a waitingFor string, falls through and
// shows its bare state.
std::string stateOf(const nlohmann::json& service, const Names& names)
{
    const std::string state = text(service, "state");
    const nlohmann::json* const reason = member(service, "reason");
    if (state == "failed" && reason && reason->is_string())
        return state + " (" + text(service, "reason") + ")";
    const nlohmann::json* const waitingFor = member(service, "waitingFor");
    if (state == "waitingForDependency" && waitingFor && waitingFor->is_string()) {
        const auto named = names.find(waitingFor->get<std::string>());
        // An id not found in names is shown itself. Both branches refer to strings that outlive
        // this block, so nothing is copied before printable(). Cut to 16 columns,
        // "authentication-gateway" becomes "authentication-…".
        const std::string& shown = named != names.end() ? named->second : waitingFor->get_ref<const std::string&>();
        return "waiting for " + TerminalText::shortened(TerminalText::printable(shown), kMaxDependencyWidth);
    }
    const nlohmann::json* const health = member(service, "health");
    // Tested before readiness, so a service that is both ready and unhealthy shows as unhealthy.
    if (state == "running" && health && isTrue(*health, "unhealthy"))
        return state + " (unhealthy)";
    const nlohmann::json* const ready = member(service, "ready");
    // isReady counts only beside a "ready" object; without one a running service shows plain
    // "running".
    if (state == "running" && ready && ready->is_object() && isTrue(service, "isReady"))
        return state + " (ready)";
    return state;
}

Row rowOf(const nlohmann::json& service, const Names& names)
{
    if (!service.is_object())
        throw CtlFailure(kExitFailed, "the list of services holds an entry that is not an object");
    const std::string state = stateOf(service, names);
    // A stopped, waiting or failed service has no run whose time, processor or memory the figures could be of.
    const std::string given = text(service, "state");
    // Compares the state as given, not the decorated one, which may read "running (ready)" and
    // would not match.
    const bool runs = given == "running" || given == "stopping";
    Row row { text(service, "name"),
              text(service, "id"),
              state,
              integer(service, "pid"),
              kUnknown,
              integer(service, "restarts"),
              integer(service, "lastExitCode"),
              kUnknown,
              kUnknown };
    if (runs) {
        if (const std::optional<double> uptime = figure(service, "uptimeMs"))
            row[4] = StatusTable::formatUptime(static_cast<std::int64_t>(*uptime));
        if (const std::optional<double> cpu = figure(service, "cpuPercent")) {
            // figure() keeps the value below 1e18, so the longest text is a sign, 18 digits, ".0"
            // and "%", 22 characters and the terminating null.
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%.1f%%", *cpu);
            row[7] = formatted;
        }
        if (const std::optional<double> memory = figure(service, "residentBytes"))
            row[8] = StatusTable::formatBytes(*memory);
    }
    return row;
}

} // namespace

// Shows the two largest units and drops the rest without rounding: 303000 ms is 303 s, 303 / 60 =
// 5 and 303 % 60 = 3, so "5m03s". Negative times count as zero.
std::string StatusTable::formatUptime(std::int64_t milliseconds)
{
    const std::int64_t seconds = std::max<std::int64_t>(0, milliseconds / 1000);
    char formatted[48];
    if (seconds < 60)
        std::snprintf(formatted, sizeof formatted, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(formatted, sizeof formatted, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else if (seconds < 86400)
        std::snprintf(formatted, sizeof formatted, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    else
        std::snprintf(formatted, sizeof formatted, "%lldd%02lldh", static_cast<long long>(seconds / 86400),
                      static_cast<long long>(seconds % 86400 / 3600));
    return formatted;
}

std::string StatusTable::formatBytes(double bytes)
{
    char formatted[48];
    // Written as a negation so that NaN takes this branch too; std::max(0.0, bytes) then yields 0
    // for it, as for negative values.
    if (!(bytes >= 1024)) {
        std::snprintf(formatted, sizeof formatted, "%.0fB", std::max(0.0, bytes));
        return formatted;
    }
    const char* const units = "KMGTPE";
    int unit = 0;
    // The first division is already made here, which is why unit 0 means K. 2147483648 becomes
    // 2097152K, then 2048M, then "2.0G". The loop stops at E, the last letter, however large the
    // number.
    bytes /= 1024;
    // Rounded as printed: 1023.96K shows as 1.0M, not 1024.0K.
    while (bytes >= 1023.95 && units[unit + 1] != '\0') {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(formatted, sizeof formatted, "%.1f%c", bytes, units[unit]);
    return formatted;
}

std::string StatusTable::stateColour(const std::string& shown)
{
    // The suffix is 12 characters long and is checked before the first word, which would otherwise
    // make "running (unhealthy)" green.
    if (shown.size() > 12 && shown.compare(shown.size() - 12, 12, " (unhealthy)") == 0)
        return "31";
    // The state is the first word: "failed (not found)", "waiting for db".
    const std::string state = shown.substr(0, shown.find(' '));
    if (state == "running")
        return "32";
    if (state == "starting" || state == "stopping" || state == "waiting" || state == "waitingForDependency")
        return "33";
    if (state == "failed" || state == "gaveUp")
        return "31";
    return std::string();
}

std::string StatusTable::healthLines(const nlohmann::json& reply)
{
    // The conditional keeps find() to objects; the test below asks is_object() again before it
    // looks at the iterator.
    const auto services = reply.is_object() ? reply.find("services") : reply.end();
    if (!reply.is_object() || services == reply.end() || !services->is_array())
        return std::string();
    std::string lines;
    for (const nlohmann::json& service : *services) {
        const nlohmann::json* const health = service.is_object() ? member(service, "health") : nullptr;
        // A service without a health object gets no line, so the result can have fewer lines than
        // the reply has services.
        if (!health || !health->is_object())
            continue;
        std::string line = text(service, "name") + ": health ";
        const nlohmann::json* const last = member(*health, "last");
        if (last && last->is_object()) {
            line += "last probed " + text(*last, "at") + (isTrue(*last, "ok") ? ", ok" : ", failed");
            const nlohmann::json* const said = member(*last, "text");
            if (said && said->is_string() && !said->get_ref<const std::string&>().empty())
                line += ": " + text(*last, "text");
        } else {
            line += "not probed yet";
        }
        const nlohmann::json* const inRow = member(*health, "failuresInRow");
        // is_number_integer() also accepts unsigned numbers. A count of zero adds nothing to the
        // line.
        if (inRow && inRow->is_number_integer() && inRow->get<long long>() > 0)
            line += "; " + integer(*health, "failuresInRow") + " failed in a row";
        if (isTrue(*health, "unhealthy"))
            line += "; unhealthy";
        lines += line + '\n';
    }
    return lines;
}

std::string StatusTable::format(const nlohmann::json& reply, bool colour, bool ids, const nlohmann::json* everyService)
{
    const auto services = reply.is_object() ? reply.find("services") : reply.end();
    if (!reply.is_object() || services == reply.end() || !services->is_array())
        throw CtlFailure(kExitFailed, "the list of services is not the reply expected: no \"services\" array");
    Row header;
    std::copy(kHeader.begin(), kHeader.end(), header.begin());

    // Two passes, each row made again for the second, so that only one row is held at a time however many there are.
    std::array<std::size_t, kColumns> widths {};
    // Widths only grow, starting from the header's. Any row that add() writes must have been
    // measured first, since add() subtracts its width from the column's.
    const auto measure = [&widths](const Row& row) {
        for (std::size_t column = 0; column < kColumns; ++column)
            widths[column] = std::max(widths[column], TerminalText::displayWidth(row[column]));
    };
    measure(header);
    Names names;
    // A reply narrowed to a few services may lack the one waited for, so the fuller list is
    // preferred for names. If it has no services array, the reply's own is used instead of
    // failing.
    const nlohmann::json& named = everyService && everyService->is_object() && everyService->contains("services")
            && (*everyService)["services"].is_array()
        ? (*everyService)["services"]
        : *services;
    for (const nlohmann::json& service : named) {
        if (service.is_object() && member(service, "id") && member(service, "name") && service["id"].is_string()
            && service["name"].is_string())
            names.emplace(service["id"].get<std::string>(), service["name"].get<std::string>());
    }
    // An entry that is not an object throws here, before any text of the table is made.
    for (const nlohmann::json& service : *services)
        measure(rowOf(service, names));

    std::string table;
    constexpr std::size_t kStateColumn = 2;
    constexpr std::size_t kIdColumn = 1;
    const auto add = [&widths, &table, colour, ids](const Row& row, bool isHeader) {
        const std::size_t start = table.size();
        for (std::size_t column = 0; column < kColumns; ++column) {
            if (column == kIdColumn && !ids)
                continue;
            if (column > 0)
                table += "  ";
            // Cannot go below zero: the same row was measured in the first pass. Width is taken
            // from the uncoloured text, since the colour codes take no columns, and the padding is
            // added outside them.
            const std::size_t fill = widths[column] - TerminalText::displayWidth(row[column]);
            if (kRightAligned[column])
                table.append(fill, ' ');
            const std::string sgr = colour && !isHeader && column == kStateColumn ? stateColour(row[column]) : "";
            table += sgr.empty() ? row[column] : TerminalText::coloured(row[column], sgr);
            if (!kRightAligned[column])
                table.append(fill, ' ');
        }
        const std::size_t end = table.find_last_not_of(' ');
        // Trims this row only. If the row were all spaces, the search would stop at the newline of
        // the row before, which is what end < start catches.
        table.erase(end == std::string::npos || end < start ? start : end + 1);
        table += '\n';
    };
    add(header, true);
    for (const nlohmann::json& service : *services)
        add(rowOf(service, names), false);
    return table;
}
