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

    // A name matches exactly; an id with or without its braces, in either case. "all" means every service where
    // allowed (a service named "all" is then reached by its id). Throws CtlFailure: kExitFailed when nothing matches,
    // kExitUsage, listing the candidates, when several services do.
    static std::vector<ServiceRef> select(const std::vector<ServiceRef>& services, const std::string& target,
                                          bool allowAll);

    // The id as a path segment: without its braces, percent-encoded.
    static std::string pathSegment(const std::string& id);
};
