// tendwell-ctl: Tendwell's services from a terminal or a script, through the service center's API.
#include "CtlCommands.h"
#include "CtlFailure.h"
#include "CtlOptions.h"
#include "TokenSource.h"

#include <cstdlib>
#include <iostream>

// Parses the arguments, answers help and version at once, and otherwise loads the token and runs
// the command. Help and version come before the token is loaded, so they work without one. A
// CtlFailure from either stage becomes a message on standard error and the exit code it carries.
// Standard output is flushed before a failure of the second stage is reported, so that earlier
// output comes first.
int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    CtlOptions options;
    try {
        options = CtlOptions::parse(arguments, [](const char* name) { return std::getenv(name); });
    } catch (const CtlFailure& failure) {
        std::cerr << "tendwell-ctl: " << failure.what() << '\n';
        if (arguments.empty())
            std::cerr << kCtlUsage;
        else
            std::cerr << "(tendwell-ctl --help shows the usage)\n";
        return failure.exitCode();
    }
    if (options.verb == CtlOptions::Verb::Help) {
        std::cout << kCtlUsage;
        return kExitDone;
    }
    if (options.verb == CtlOptions::Verb::Version) {
        std::cout << "tendwell-ctl " TENDWELL_VERSION "\n";
        return kExitDone;
    }
    try {
        const std::string token
            = TokenSource::load(options.tokenFile, [](const char* name) { return std::getenv(name); });
        return CtlCommands(options, token, std::cout, std::cerr).run();
    } catch (const CtlFailure& failure) {
        std::cout.flush();
        std::cerr << "tendwell-ctl: " << failure.what() << '\n';
        return failure.exitCode();
    }
}
