#pragma once

#include "ApiClient.h"
#include "CtlOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <string>
#include <vector>

struct ServiceRef;

// Runs one parsed command against Tendwell's API: what it shows goes to out, what went wrong to err.
class CtlCommands final
{
public:
    CtlCommands(const CtlOptions& options, const std::string& token, std::ostream& out, std::ostream& err);

    // The exit code; throws CtlFailure when the command cannot go on.
    int run();

private:
    int status();
    int act(const char* verb);
    int tail();
    int metrics();
    int reload();
    int add();
    int remove();
    int change(const nlohmann::json& members, const std::string& done);
    std::vector<ServiceRef> services();
    void printLines(const std::string& body);

    const CtlOptions& m_options;
    ApiClient m_client;
    std::ostream& m_out;
    std::ostream& m_err;
};
