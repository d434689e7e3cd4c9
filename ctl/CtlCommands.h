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
    int act(const char* verb, const char* done);
    int tail();
    int logs();
    int followLogs(const std::vector<ServiceRef>& chosen, const std::vector<std::string>& labels);
    int top();
    int metrics();
    int reload();
    int add();
    int remove();
    int change(const nlohmann::json& members, const std::string& done);
    std::vector<ServiceRef> services();
    // The ids of the services named, each NAME or ID resolved as the other commands resolve theirs.
    nlohmann::json dependencyIds(const std::vector<std::string>& targets);
    nlohmann::json serviceList();
    void printLines(const std::string& body);

    const CtlOptions& m_options;
    const std::string m_token;
    ApiClient m_client;
    std::ostream& m_out;
    std::ostream& m_err;
};
