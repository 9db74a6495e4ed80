// The server host process: reads the server configuration, brings the core's
// process-wide services up in the start-up order (the order table, then the
// server steps), serves until asked to end by SIGTERM or SIGINT, then stops
// every service in the reverse order. Which server roles run is decided by
// the configuration; a role the configuration asks for that this build does
// not have refuses the start. Runs on the process's main thread, which does
// nothing but wait for the termination signal while serving.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OvString.h"

class OvAccountFoldersBootstrap;
class OvLogger;

class OvServerHost {
public:
    // Exit codes.
    static constexpr int kExitOk = 0;
    static constexpr int kExitStartFailed = 1;
    static constexpr int kExitUsage = 2;

    struct Options {
        std::string configFile;
        // Empty: none; configuration files refer to it as ${DataDirectory}.
        std::string dataDirectory;
    };

    // "[--data-dir DIR] CONFIG"; false with the reason in error.
    static bool parseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error);
    static const char* usage();

    // The whole life of the process; the exit code. The caller has blocked
    // the termination signals before any thread started.
    int run(const Options& options);

    OvServerHost();
    ~OvServerHost();

    static OvLogger* s_plog;

private:
    // Logs the reason and writes it to standard error as well: a start that
    // fails must be seen even when the log goes to a file.
    int failStart(const OvString& reason);
    void warnIfReadableByOthers(const std::string& path);
    bool prepareDataDirectory(const std::string& path);
    void shutDown();

    // Registered with the user bootstrap manager while the services run.
    std::unique_ptr<OvAccountFoldersBootstrap> m_accountFolders;
};
