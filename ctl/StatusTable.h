#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

// The reply of GET /api/v1/services as a table, one row per service in the reply's order:
// NAME, ID, STATE, PID, UPTIME, RESTARTS, EXIT, CPU, MEM, the numbers right-aligned, columns measured in the
// terminal's columns (a Chinese character takes two). What is unknown, or means nothing in the state the service is
// in (the uptime, CPU and memory of a service that does not run), shows "-". The state says more where there is more:
// "failed (REASON)", "running (ready)" once its ready probe passed, "running (unhealthy)", "waiting for NAME" (the
// dependency held for, by its name in the same reply).
class StatusTable final
{
public:
    // Throws CtlFailure (kExitFailed) for a reply of another shape. With colour, the state is coloured by what it
    // means (stateColour); the columns line up all the same.
    // Without ids, the ID column is left out, as where the width is short.
    // A dependency waited for is named from everyService's services, when given, else from the reply's own.
    static std::string format(const nlohmann::json& reply, bool colour = false, bool ids = true,
                              const nlohmann::json* everyService = nullptr);

    // The SGR colour of a state as the table shows it: green for running, yellow for one on its way or waiting, red
    // for failed, given up or unhealthy; none (empty) for stopped and for states this program does not know.
    static std::string stateColour(const std::string& state);

    // One line for each service of the reply with a health check: its last probe (time, ok or failed, the text), the
    // failures in a row, and whether they made it unhealthy. Empty when none has a check.
    static std::string healthLines(const nlohmann::json& reply);

    // "45s", "5m03s", "2h05m", "3d04h".
    static std::string formatUptime(std::int64_t milliseconds);
    // "512B", "1.5K", "12.3M", "2.0G", in units of 1024, as systemctl shows memory.
    static std::string formatBytes(double bytes);
};
