#include "ServiceSelector.h"

#include "CtlFailure.h"
#include "TerminalText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace
{

std::string withoutBraces(const std::string& id)
{
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}')
        return id.substr(1, id.size() - 2);
    return id;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

std::string comparableId(const std::string& id)
{
    return lowered(withoutBraces(id));
}

// The edits between two texts, byte by byte: a letter put in, left out, changed, or two neighbours swapped ("wbe" is
// one from "web"), as typing goes wrong.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * width);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            at(i, j)
                = std::min({ at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1) });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

// Names far longer than anything typed are not worth the quadratic work.
constexpr std::size_t kMaxComparedLength = 256;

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
    if (matches.empty()) {
        const std::string folded = lowered(target);
        std::copy_if(services.begin(), services.end(), std::back_inserter(matches),
                     [&](const ServiceRef& service) { return lowered(service.name) == folded; });
    }
    if (matches.empty()) {
        std::string message = "no service is named \"" + TerminalText::printable(target) + "\" or has that id";
        const std::vector<std::string> likely = likelyNames(services, target);
        for (std::size_t i = 0; i < likely.size(); ++i)
            message += (i == 0                       ? "; did you mean "
                            : i + 1 == likely.size() ? " or "
                                                     : ", ")
                + std::string("\"") + TerminalText::printable(likely[i]) + "\"";
        throw CtlFailure(kExitFailed, message + (likely.empty() ? "" : "?"));
    }
    if (matches.size() > 1) {
        std::string message = "\"" + TerminalText::printable(target) + "\" matches " + std::to_string(matches.size())
            + " services; give the id of the one you mean:";
        for (const ServiceRef& match : matches)
            message += "\n  " + TerminalText::printable(match.name) + "  " + TerminalText::printable(match.id);
        throw CtlFailure(kExitUsage, message);
    }
    return matches;
}

std::vector<ServiceRef> ServiceSelector::selectEach(const std::vector<ServiceRef>& services,
                                                    const std::vector<std::string>& targets, bool allowAll)
{
    if (targets.empty())
        return services;
    std::vector<ServiceRef> result;
    for (const std::string& target : targets) {
        for (ServiceRef& service : select(services, target, allowAll)) {
            const bool taken = std::any_of(result.begin(), result.end(),
                                           [&](const ServiceRef& other) { return other.id == service.id; });
            if (!taken)
                result.push_back(std::move(service));
        }
    }
    return result;
}

std::vector<std::string> ServiceSelector::likelyNames(const std::vector<ServiceRef>& services,
                                                      const std::string& target)
{
    if (target.size() > kMaxComparedLength)
        return {};
    // A third of the target's letters may be wrong, at least one and at most three: "wbe" finds "web", while a short
    // target is not answered with every short name.
    const std::size_t allowed = std::clamp<std::size_t>(target.size() / 3, 1, 3);
    const std::string folded = lowered(target);
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const ServiceRef& service : services) {
        if (service.name.size() > kMaxComparedLength)
            continue;
        const std::size_t distance = editDistance(folded, lowered(service.name));
        const bool named
            = std::any_of(near.begin(), near.end(), [&](const auto& n) { return n.second == service.name; });
        if (distance <= allowed && !named)
            near.emplace_back(distance, service.name);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < near.size() && i < kMaxSuggestions; ++i)
        names.push_back(near[i].second);
    return names;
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
