/*
 * Prepares what the top view draws, without touching the terminal. lines has sorted check the
 * reply and order its services, then puts a title and a problem row above the text StatusTable
 * makes of the result. A reply without a services array ends either call with a CtlFailure.
 */
#include "TopScreen.h"

#include "CtlFailure.h"
#include "StatusTable.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace
{

double figureOf(const nlohmann::json& service, const char* member)
{
    if (!service.is_object())
        return -1;
    const auto found = service.find(member);
    if (found == service.end() || !found->is_number())
        return -1;
    const double value = found->get<double>();
    // A value that is not finite becomes -1 too, as a NaN would break the ordering the sort relies
    // on.
    return std::isfinite(value) ? value : -1;
}

} // namespace

nlohmann::json TopScreen::sorted(const nlohmann::json& list, Order order)
{
    nlohmann::json result = list;
    const auto services = result.is_object() ? result.find("services") : result.end();
    if (services == result.end() || !services->is_array())
        throw CtlFailure(kExitFailed, "the list of services is not the reply expected: no \"services\" array");
    const char* member = order == Order::Cpu ? "cpuPercent" : "residentBytes";
    std::vector<nlohmann::json> entries(services->begin(), services->end());
    // Greater-than puts the highest figure first: 5, missing, 0 becomes 5, 0, missing.
    std::stable_sort(entries.begin(), entries.end(), [member](const nlohmann::json& a, const nlohmann::json& b) {
        return figureOf(a, member) > figureOf(b, member);
    });
    *services = entries;
    return result;
}

std::vector<std::string> TopScreen::lines(const nlohmann::json& list, Order order, const std::string& problem)
{
    const nlohmann::json shown = sorted(list, order);
    std::vector<std::string> result;
    result.push_back("tendwell-ctl top: " + std::to_string(shown["services"].size()) + " services, sorted by "
                     + (order == Order::Cpu ? "CPU" : "memory") + "   (c: CPU, m: memory, q: quit)");
    // The row is there even without a problem, so the table does not jump when one comes or goes.
    result.push_back(problem.empty() ? std::string() : "! " + TerminalText::printable(problem));
    const std::string table = StatusTable::format(shown, false, false);
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        result.push_back(table.substr(start, end - start));
        // A line feed at the end adds no empty line: "a\nb\n" gives two lines.
        start = end == std::string::npos ? table.size() : end + 1;
    }
    return result;
}
