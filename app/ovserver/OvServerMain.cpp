// ovserver: runs the core's service roles as a process (see OvServerHost).
#include <iostream>
#include <string>
#include <vector>

#include "OvPlatformSignals.h"
#include "OvServerHost.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the mask and
    // only the main thread takes the signal.
    ovplatform::blockTerminationSignals();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help") {
            std::cout << OvServerHost::usage();
            return OvServerHost::kExitOk;
        }
    }
    OvServerHost::Options options;
    std::string error;
    if (!OvServerHost::parseArguments(arguments, options, error)) {
        std::cerr << "ovserver: " << error << "\n" << OvServerHost::usage();
        return OvServerHost::kExitUsage;
    }
    OvServerHost host;
    return host.run(options);
}
