#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

// One service as the list names it.
struct ServiceRef {
    std::string id; // as the API gives it, braced or not
    std::string name;
};

// Which services a NAME, ID or "all" on the command line means, among those GET /api/v1/services lists.
class ServiceSelector final
{
public:
    // The services of the list's reply, in its order; throws CtlFailure (kExitFailed) for a reply of another shape.
    static std::vector<ServiceRef> fromReply(const nlohmann::json& reply);

    // A name matches exactly, else regardless of case (ASCII letters) when only one service's does; an id with or
    // without its braces, in either case. "all" means every service where allowed (a service named "all" is then
    // reached by its id). Throws CtlFailure: kExitFailed when nothing matches, naming the likely services, kExitUsage,
    // listing the candidates, when several services do.
    static std::vector<ServiceRef> select(const std::vector<ServiceRef>& services, const std::string& target,
                                          bool allowAll);

    // Each target in turn, a service named twice taken once, in the order first named. No targets: every service.
    // Every target is resolved before any is returned, so a wrong one leaves the others untouched.
    static std::vector<ServiceRef> selectEach(const std::vector<ServiceRef>& services,
                                              const std::vector<std::string>& targets, bool allowAll);

    // The names nearest the target, at most kMaxSuggestions, nearest first: those within a few edits of it,
    // letters' case aside.
    static std::vector<std::string> likelyNames(const std::vector<ServiceRef>& services, const std::string& target);
    static constexpr std::size_t kMaxSuggestions = 3;

    // The id as a path segment: without its braces, percent-encoded.
    static std::string pathSegment(const std::string& id);
};
