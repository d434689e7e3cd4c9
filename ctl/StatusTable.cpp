#include "StatusTable.h"

#include "CtlFailure.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{

constexpr std::size_t kColumns = 9;
constexpr std::array<const char*, kColumns> kHeader { "NAME",     "ID",   "STATE", "PID", "UPTIME",
                                                      "RESTARTS", "EXIT", "CPU",   "MEM" };
// The numbers' columns, right-aligned.
constexpr std::array<bool, kColumns> kRightAligned { false, false, false, true, true, true, true, true, true };
constexpr char kUnknown[] = "-";

using Row = std::array<std::string, kColumns>;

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
    if (value->is_number_unsigned())
        return std::to_string(value->get<unsigned long long>());
    if (value->is_number_integer())
        return std::to_string(value->get<long long>());
    const double number = value->get<double>();
    return std::isfinite(number) && std::fabs(number) < 9e18 ? std::to_string(std::llround(number)) : kUnknown;
}

// The member as a number within what a figure can be, else none.
std::optional<double> figure(const nlohmann::json& service, const char* name)
{
    const nlohmann::json* value = member(service, name);
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    return std::isfinite(number) && std::fabs(number) < 1e18 ? std::optional<double>(number) : std::nullopt;
}

Row rowOf(const nlohmann::json& service)
{
    if (!service.is_object())
        throw CtlFailure(kExitFailed, "the list of services holds an entry that is not an object");
    std::string state = text(service, "state");
    const nlohmann::json* const reason = member(service, "reason");
    if (state == "failed" && reason && reason->is_string())
        state += " (" + text(service, "reason") + ")";
    // A stopped, waiting or failed service has no run whose time, processor or memory the figures could be of.
    const bool runs = state == "running" || state == "stopping";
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
    if (!(bytes >= 1024)) {
        std::snprintf(formatted, sizeof formatted, "%.0fB", std::max(0.0, bytes));
        return formatted;
    }
    const char* const units = "KMGTPE";
    int unit = 0;
    bytes /= 1024;
    // Rounded as printed: 1023.96K shows as 1.0M, not 1024.0K.
    while (bytes >= 1023.95 && units[unit + 1] != '\0') {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(formatted, sizeof formatted, "%.1f%c", bytes, units[unit]);
    return formatted;
}

std::string StatusTable::stateColour(const std::string& state)
{
    if (state == "running")
        return "32";
    if (state == "starting" || state == "stopping" || state == "waiting")
        return "33";
    if (state == "failed" || state == "gaveUp")
        return "31";
    return std::string();
}

std::string StatusTable::format(const nlohmann::json& reply, bool colour, bool ids)
{
    const auto services = reply.is_object() ? reply.find("services") : reply.end();
    if (!reply.is_object() || services == reply.end() || !services->is_array())
        throw CtlFailure(kExitFailed, "the list of services is not the reply expected: no \"services\" array");
    Row header;
    std::copy(kHeader.begin(), kHeader.end(), header.begin());

    // Two passes, each row made again for the second, so that only one row is held at a time however many there are.
    std::array<std::size_t, kColumns> widths {};
    const auto measure = [&widths](const Row& row) {
        for (std::size_t column = 0; column < kColumns; ++column)
            widths[column] = std::max(widths[column], TerminalText::displayWidth(row[column]));
    };
    measure(header);
    for (const nlohmann::json& service : *services)
        measure(rowOf(service));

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
            const std::size_t fill = widths[column] - TerminalText::displayWidth(row[column]);
            if (kRightAligned[column])
                table.append(fill, ' ');
            const std::string sgr = colour && !isHeader && column == kStateColumn ? stateColour(row[column]) : "";
            table += sgr.empty() ? row[column] : TerminalText::coloured(row[column], sgr);
            if (!kRightAligned[column])
                table.append(fill, ' ');
        }
        const std::size_t end = table.find_last_not_of(' ');
        table.erase(end == std::string::npos || end < start ? start : end + 1);
        table += '\n';
    };
    add(header, true);
    for (const nlohmann::json& service : *services)
        add(rowOf(service), false);
    return table;
}
