#include "OvServerHost.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <ace/Init_ACE.h>

#include "OvAccountFoldersBootstrap.h"
#include "OvConfigManager.h"
#include "OvConnectionManager.h"
#include "OvException.h"
#include "OvLifecycleManager.h"
#include "OvLifecycleRegistration.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvPlatformSignals.h"
#include "OvProtoChannel.h"
#include "OvServedChannels.h"
#include "OvStorageManager.h"
#include "OvUserBootstrapManager.h"
#include "OvVolumeRelayServer.h"

OvLogger* OvServerHost::s_plog = ovGetLogger(L"ovserver");

namespace fs = std::filesystem;

OvServerHost::OvServerHost() : m_accountFolders(std::make_unique<OvAccountFoldersBootstrap>()) {}

OvServerHost::~OvServerHost()
{
    OvUserBootstrapManager::instance().unregisterBootstrap(OvAccountFoldersBootstrap::kName, m_accountFolders.get());
}

bool OvServerHost::parseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error)
{
    options = Options();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--data-dir") {
            if (i + 1 == arguments.size()) {
                error = "--data-dir needs a directory";
                return false;
            }
            options.dataDirectory = arguments[++i];
        } else if (!argument.empty() && argument[0] == '-') {
            error = "unknown option " + argument;
            return false;
        } else if (options.configFile.empty()) {
            options.configFile = argument;
        } else {
            error = "more than one configuration file";
            return false;
        }
    }
    if (options.configFile.empty()) {
        error = "no configuration file";
        return false;
    }
    return true;
}

const char* OvServerHost::usage()
{
    return "usage: ovserver [--data-dir DIR] CONFIG-FILE\n"
           "Runs the service roles that CONFIG-FILE configures until SIGTERM or SIGINT.\n"
           "DIR is the service's data directory, ${DataDirectory} in the configuration.\n";
}

int OvServerHost::failStart(const OvString& reason)
{
    OV_LOG(s_plog, 1, L"cannot start: " << reason);
    std::cerr << "ovserver: cannot start: " << ovToOsString(reason) << std::endl;
    return kExitStartFailed;
}

void OvServerHost::warnIfReadableByOthers(const std::string& path)
{
    std::error_code error;
    const fs::perms permissions = fs::status(path, error).permissions();
    if (error)
        return;
    if ((permissions & (fs::perms::others_read | fs::perms::others_write)) != fs::perms::none)
        OV_LOG(s_plog, 3, L"the configuration file " << ovFromOsString(path)
                                                      << L" is readable by other users, and it holds passwords:"
                                                         L" make it private to its owner (chmod 600)");
}

bool OvServerHost::prepareDataDirectory(const std::string& path)
{
    std::error_code error;
    if (fs::is_directory(path, error))
        return true;
    // The service's files hold account data: the directory is its owner's.
    if (!fs::create_directories(path, error) || error)
        return false;
    fs::permissions(path, fs::perms::owner_all, error);
    return !error;
}

int OvServerHost::run(const Options& options)
{
    OvPath storedFiles;
    if (!options.dataDirectory.empty()) {
        const std::string absolute = fs::absolute(options.dataDirectory).lexically_normal().string();
        storedFiles = OvPath(ovFromOsString(absolute + "/files"));
        // Checked before anything is made there: such a directory's stored
        // files would land elsewhere.
        if (!OvLocalStorageProvider::isStorablePath(storedFiles))
            return failStart(L"the data directory " + ovFromOsString(absolute) +
                             L" cannot hold stored files: its path reads as a drive or share name");
    }
    if (!options.dataDirectory.empty() && !prepareDataDirectory(options.dataDirectory))
        return failStart(L"cannot create the data directory " + ovFromOsString(options.dataDirectory));
    warnIfReadableByOthers(options.configFile);

    registerLifecycleListeners();
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    registerLifecycleListeners(lifecycle, getServerSteps());
    // Accepted and made connections speak the protocol channel on channel 0.
    OvProtoChannel::install();

    if (lifecycle.initialize() != OvLifecycleManager::DONE)
        return failStart(L"the services did not initialize");
    OvConfigManager& config = OvConfigManager::instance();
    if (!options.dataDirectory.empty()) {
        const std::string absolute = fs::absolute(options.dataDirectory).lexically_normal().string();
        config.setProperties(L"DataDirectory=" + ovFromOsString(absolute));
    }
    // Stored files live below the data directory unless the configuration's
    // storage section names storage of its own, which replaces this provider
    // when the configuration is loaded. Their keys arrive in records that
    // clients wrote, so every local provider reads and writes only its own
    // directories, whichever configured it.
    OvStorageManager::instance().setLocalStorageConfined(true);
    if (!storedFiles.isEmpty())
        OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(storedFiles));
    try {
        config.load(ovFromOsString(options.configFile));
    } catch (const OvException& e) {
        return failStart(L"configuration " + ovFromOsString(options.configFile) + L": " + e.getMessage());
    }

    std::vector<OvLifecycleStep> steps = getLifecycleOrder();
    steps.insert(steps.end(), getServerSteps().begin(), getServerSteps().end());
    const std::vector<OvString> missing = findMissingServices(config.getRoot(), steps);
    if (!missing.empty()) {
        OvString text = L"the configuration needs services this build does not have:";
        for (const OvString& service : missing)
            text += L" " + service + L";";
        return failStart(text);
    }

    // Sized from the configured thread count, so only once it is read; and
    // before the listening sockets open, so the first relay channel does not
    // hold up the event loop while they start.
    if (OvServedChannels::instance().isServed(false, L"OvVolumeRelayServer"))
        OvVolumeRelayServer::startPools();
    // Before the services start: the configured accounts are created then.
    OvUserBootstrapManager::instance().registerBootstrap(OvAccountFoldersBootstrap::kName, m_accountFolders.get());
    if (lifecycle.start() != OvLifecycleManager::DONE) {
        shutDown();
        return failStart(L"a service failed to start (see the log)");
    }
    OvConnectionManager& connections = OvConnectionManager::instance();
    OV_LOG(s_plog, 6, L"started; listening on port " << connections.getPlainListenPort() << L" (plain), "
                                                      << connections.getSslListenPort() << L" (SSL)");
    // Whatever the log configuration, whoever started the process (a person,
    // a test, a supervisor) learns here that the service is up.
    std::cout << "ovserver: ready, listening on port " << connections.getPlainListenPort() << " (plain), "
              << connections.getSslListenPort() << " (SSL)" << std::endl;

    const int signal = ovplatform::waitForTerminationSignal();
    OV_LOG(s_plog, 6, L"received " << ovplatform::signalName(signal) << L", stopping");
    shutDown();
    OV_LOG(s_plog, 6, L"stopped");
    return kExitOk;
}

void OvServerHost::shutDown()
{
    // The connection manager stops before the event loop (reverse start
    // order) and waits for the teardowns it starts, so connections end while
    // the reactor their timers live on still runs.
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    lifecycle.stop();
    OvUserBootstrapManager::instance().unregisterBootstrap(OvAccountFoldersBootstrap::kName, m_accountFolders.get());
    lifecycle.cleanup();
    ACE::fini();
}
