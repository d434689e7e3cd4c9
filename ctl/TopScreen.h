#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

// tendwell-ctl top: every service on a full-screen view, asked for again each second, sorted by CPU or memory.
// Keys: c sorts by CPU, m by memory, q quits.
class TopScreen final
{
public:
    enum class Order { Cpu, Memory };

    // The list of services as GET /api/v1/services gives it; throws CtlFailure.
    using Fetch = std::function<nlohmann::json()>;

    // Draws until q. A failure of the first list ends it with that failure; a later one is shown on the screen,
    // which goes on asking. Throws CtlFailure (kExitUsage) where the terminal cannot be drawn on.
    static int run(const Fetch& fetch);

    // The list's services in the order shown: the busiest first, a service without the figure last, ties in the
    // list's order.
    static nlohmann::json sorted(const nlohmann::json& list, Order order);
    // The lines drawn: a title, then the table.
    static std::vector<std::string> lines(const nlohmann::json& list, Order order, const std::string& problem);
};
