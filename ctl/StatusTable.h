#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

// The reply of GET /api/v1/services as a table, one row per service in the reply's order:
// NAME, ID, STATE, PID, UPTIME, RESTARTS, EXIT, CPU, MEM, the numbers right-aligned, columns measured in the
// terminal's columns (a Chinese character takes two). What is unknown, or means nothing in the state the service is
// in (the uptime, CPU and memory of a service that does not run), shows "-".
class StatusTable final
{
public:
    // Throws CtlFailure (kExitFailed) for a reply of another shape. With colour, the state is coloured by what it
    // means (stateColour); the columns line up all the same.
    // Without ids, the ID column is left out, as where the width is short.
    static std::string format(const nlohmann::json& reply, bool colour = false, bool ids = true);

    // The SGR colour of a state: green for running, yellow for one on its way or waiting to restart, red for failed
    // or given up; none (empty) for stopped and for states this program does not know.
    static std::string stateColour(const std::string& state);

    // "45s", "5m03s", "2h05m", "3d04h".
    static std::string formatUptime(std::int64_t milliseconds);
    // "512B", "1.5K", "12.3M", "2.0G", in units of 1024, as systemctl shows memory.
    static std::string formatBytes(double bytes);
};
