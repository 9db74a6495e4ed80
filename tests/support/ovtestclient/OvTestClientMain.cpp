// ovtestclient: the client roles of the core as a process, for end-to-end
// tests that need two computers on one account. It starts the services in
// the lifecycle order from a configuration file and a data directory (a
// fresh directory gets its volume id over the bootstrap channel and the
// login from the configuration), prints "ready" and then answers commands on
// standard input, one per line, each with zero or more data lines and a last
// line that begins with "ok" or "error". Names are relative to the user's
// working path, values are single words:
//
//     path                     ok <the user's working path>
//     save NAME VALUE          the record NAME with field "v" = VALUE
//     savemany PREFIX COUNT VALUE   PREFIX0 .. PREFIX<COUNT-1>, one save each
//     savelocal NAME VALUE     as save, with flags "f" 12 (kept off the service)
//     status                   ok restarts=N connected=0|1 sets=N
//     remove NAME
//     list                     "NAME VALUE" per live record with a "v" field
//     wait NAME SECONDS        until NAME exists (ok) or the time passes
//     waitgone NAME SECONDS    until NAME is gone
//     waitvalue NAME VALUE SECONDS
//     waitcount N SECONDS      until at least N records with "v" are listed
//     quit                     stops the services and ends with 0
//
// Standard error carries the log. --restart-delay-ms shortens the sync
// manager's first restart delay (it has no configuration setting).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ace/Init_ACE.h>

#include "OvAuthToken.h"
#include "OvConfigManager.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvLifecycleManager.h"
#include "OvLifecycleRegistration.h"
#include "OvLocalStorageProvider.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvResultAggregator.h"
#include "OvStorageManager.h"
#include "OvSyncManager.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

namespace fs = std::filesystem;

namespace {

// The flags of records that stay on this computer (the sync manager's
// metadata test passes them over).
constexpr uint32_t kLocalOnlyFlags = 12;

OvAuthToken superToken()
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"ovtestclient");
    return token;
}

class Client {
public:
    int run(const std::string& configFile, const std::string& dataDir, int restartDelayMs);

private:
    bool handle(const std::string& line);
    OvVolume* local() { return OvVolumeManager::instance()->getVolume(OvPath(L"/")); }
    OvString working()
    {
        OvDsId id;
        OvDsIdManager::instance().getUserWorkingDsId(id);
        return id.getPath();
    }
    OvString pathOf(const std::string& name) { return working() + L"/" + ovFromOsString(name); }
    // Live records with a "v" field under the working path: name and value.
    std::vector<std::pair<std::string, std::string>> list();
    OvVolumeStatus save(const std::string& name, const std::string& v, uint32_t flags = 0);
    // Value of NAME, or false when it is missing or removed.
    bool value(const std::string& name, std::string& out);
    bool waitUntil(double seconds, const std::function<bool()>& condition, int pollMs = 1);

    OvThreadTaskManager m_queries{L"ovtestclient", nullptr};
};

OvVolumeStatus Client::save(const std::string& name, const std::string& v, uint32_t flags)
{
    OvDatastoreObject object;
    object.setPath(OvPath(pathOf(name)));
    OvRecord record = object.getRecord();
    record.setStringField("v", ovFromOsString(v));
    if (flags != 0)
        record.setUIntField("f", flags);
    return local()->saveRecord(superToken(), record, 0);
}

bool Client::value(const std::string& name, std::string& out)
{
    std::unique_ptr<OvRecord> record;
    if (local()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK || !record ||
        OvDatastoreObject::getRecordDeleted(*record))
        return false;
    OvString v;
    record->getStringField("v", v);
    out = ovToOsString(v);
    return true;
}

std::vector<std::pair<std::string, std::string>> Client::list()
{
    OvDatastoreSession session(&m_queries);
    session.open(superToken());
    const OvString base = working();
    OvQuery query(&session, OvPath(base), 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    query.execute(&results, OvQuery::NOTIFY_LIVE);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& object : results.getResults()) {
        OvString v;
        if (object->getRecord().getStringField("v", v) != OvRecord::kFieldRead)
            continue;
        const OvString path = object->getPath().getPath();
        found.emplace_back(ovToOsString(path.substr(base.size() + 1)), ovToOsString(v));
    }
    session.close();
    return found;
}

bool Client::waitUntil(double seconds, const std::function<bool()>& condition, int pollMs)
{
    // Polled: the records arrive through the sync threads, which tell no one.
    // A check that lists thousands of records is slow under the sanitizers;
    // the pause after it is at least three times as long, so that polling
    // leaves the sync threads most of the processor it would otherwise take.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    for (;;) {
        const auto checked = std::chrono::steady_clock::now();
        if (condition())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now > end)
            return false;
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(pollMs),
                                                                                 3 * (now - checked)));
    }
}

bool Client::handle(const std::string& line)
{
    std::istringstream in(line);
    std::string command, name, v;
    in >> command;
    double seconds = 0;
    size_t count = 0;
    if (command == "quit")
        return false;
    if (command == "path") {
        std::cout << "ok " << ovToOsString(working()) << std::endl;
    } else if (command == "save" && (in >> name >> v)) {
        const OvVolumeStatus status = save(name, v);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "savelocal" && (in >> name >> v)) {
        const OvVolumeStatus status = save(name, v, kLocalOnlyFlags);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "status") {
        OvSyncManager& sync = OvSyncManager::instance();
        std::cout << "ok restarts=" << sync.getRestartCount() << " connected=" << sync.isConnected()
                  << " sets=" << sync.getSyncSetCount() << std::endl;
    } else if (command == "savemany" && (in >> name >> count >> v)) {
        OvVolumeStatus status = OvVolume::VOL_STATUS_OK;
        for (size_t i = 0; i < count && status == OvVolume::VOL_STATUS_OK; ++i)
            status = save(name + std::to_string(i), v);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "remove" && (in >> name)) {
        const OvVolumeStatus status = local()->removeRecord(superToken(), OvDsId(pathOf(name)), 0, 0);
        std::cout << (status == OvVolume::VOL_STATUS_OK ? "ok" : "error status " + std::to_string(status))
                  << std::endl;
    } else if (command == "list") {
        const auto found = list();
        for (const auto& entry : found)
            std::cout << entry.first << " " << entry.second << "\n";
        std::cout << "ok " << found.size() << std::endl;
    } else if (command == "wait" && (in >> name >> seconds)) {
        std::string ignored;
        std::cout << (waitUntil(seconds, [&] { return value(name, ignored); }) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "waitgone" && (in >> name >> seconds)) {
        std::string ignored;
        std::cout << (waitUntil(seconds, [&] { return !value(name, ignored); }) ? "ok" : "error time-out")
                  << std::endl;
    } else if (command == "waitvalue" && (in >> name >> v >> seconds)) {
        std::string current;
        std::cout << (waitUntil(seconds, [&] { return value(name, current) && current == v; }) ? "ok"
                                                                                               : "error time-out")
                  << std::endl;
    } else if (command == "waitcount" && (in >> name >> seconds)) {
        const size_t wanted = std::stoul(name);
        std::cout << (waitUntil(seconds, [&] { return list().size() >= wanted; }, 20) ? "ok" : "error time-out")
                  << std::endl;
    } else {
        std::cout << "error unknown command: " << line << std::endl;
    }
    return true;
}

int Client::run(const std::string& configFile, const std::string& dataDir, int restartDelayMs)
{
    std::error_code error;
    fs::create_directories(dataDir, error);
    registerLifecycleListeners();
    OvLifecycleManager& lifecycle = *OvLifecycleManager::instance();
    OvProtoChannel::install();

    if (restartDelayMs > 0) {
        OvSyncTimings timings;
        timings.restart = OvSyncBackoff(restartDelayMs, 300000);
        OvSyncManager::instance().setTimings(timings);
    }
    if (lifecycle.initialize() != OvLifecycleManager::DONE) {
        std::cerr << "ovtestclient: the services did not initialize" << std::endl;
        return 2;
    }
    OvConfigManager& config = OvConfigManager::instance();
    const OvString absolute = ovFromOsString(fs::absolute(dataDir).lexically_normal().string());
    config.setProperties(L"DataDirectory=" + absolute);
    // The client keeps its stored files in its data directory.
    std::unique_ptr<OvLocalStorageProvider> storage = OvLocalStorageProvider::forDirectory(OvPath(absolute));
    if (!storage) {
        std::cerr << "ovtestclient: the data directory cannot hold stored files" << std::endl;
        return 2;
    }
    OvStorageManager::instance().addProvider(std::move(storage));
    try {
        config.load(ovFromOsString(configFile));
    } catch (const OvException& e) {
        std::cerr << "ovtestclient: configuration: " << ovToOsString(e.getMessage()) << std::endl;
        return 2;
    }
    if (lifecycle.start() != OvLifecycleManager::DONE) {
        std::cerr << "ovtestclient: a service failed to start" << std::endl;
        lifecycle.stop();
        return 2;
    }
    m_queries.setNumThreads(1);
    m_queries.start();
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line) && handle(line)) {
    }
    m_queries.stop();
    lifecycle.stop();
    lifecycle.cleanup();
    std::cout << "ok bye" << std::endl;
    // Threads of the event loop may still hold the channels given to them:
    // the process ends without running the static destructors.
    std::cout.flush();
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    int restartDelayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--restart-delay-ms" && i + 1 < argc)
            restartDelayMs = std::stoi(argv[++i]);
        else
            positional.push_back(argument);
    }
    if (positional.size() != 2) {
        std::cerr << "usage: ovtestclient [--restart-delay-ms N] CONFIG-FILE DATA-DIR" << std::endl;
        return 1;
    }
    Client client;
    return client.run(positional[0], positional[1], restartDelayMs);
}
