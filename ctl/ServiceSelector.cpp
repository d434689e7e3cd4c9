#include "ServiceSelector.h"

#include "CtlFailure.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace
{

std::string withoutBraces(const std::string& id)
{
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}')
        return id.substr(1, id.size() - 2);
    return id;
}

std::string comparableId(const std::string& id)
{
    std::string result = withoutBraces(id);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return result;
}

} // namespace

std::vector<ServiceRef> ServiceSelector::fromReply(const nlohmann::json& reply)
{
    const auto services = reply.is_object() ? reply.find("services") : reply.end();
    if (!reply.is_object() || services == reply.end() || !services->is_array())
        throw CtlFailure(kExitFailed, "the list of services is not the reply expected: no \"services\" array");
    std::vector<ServiceRef> result;
    for (const nlohmann::json& service : *services) {
        if (!service.is_object() || !service.contains("id") || !service["id"].is_string() || !service.contains("name")
            || !service["name"].is_string())
            throw CtlFailure(kExitFailed, "the list of services holds an entry without a text id and name");
        result.push_back({ service["id"].get<std::string>(), service["name"].get<std::string>() });
    }
    return result;
}

std::vector<ServiceRef> ServiceSelector::select(const std::vector<ServiceRef>& services, const std::string& target,
                                                bool allowAll)
{
    if (allowAll && target == "all")
        return services;
    const std::string targetId = comparableId(target);
    std::vector<ServiceRef> matches;
    std::copy_if(services.begin(), services.end(), std::back_inserter(matches), [&](const ServiceRef& service) {
        return service.name == target || comparableId(service.id) == targetId;
    });
    if (matches.empty())
        throw CtlFailure(kExitFailed, "no service is named \"" + TerminalText::printable(target) + "\" or has that id");
    if (matches.size() > 1) {
        std::string message = "\"" + TerminalText::printable(target) + "\" matches " + std::to_string(matches.size())
            + " services; give the id of the one you mean:";
        for (const ServiceRef& match : matches)
            message += "\n  " + TerminalText::printable(match.name) + "  " + TerminalText::printable(match.id);
        throw CtlFailure(kExitUsage, message);
    }
    return matches;
}

std::string ServiceSelector::pathSegment(const std::string& id)
{
    std::string result;
    for (const char c : withoutBraces(id)) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            result += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            result += escape;
        }
    }
    return result;
}
