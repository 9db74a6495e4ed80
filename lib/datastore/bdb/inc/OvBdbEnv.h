// One open Berkeley DB environment: the directory that holds a database's
// files with its cache, transaction log, lock tables and recovery state,
// shared by every database of this process that names the directory and
// counted by its users. While open it holds the directory's process lock, so
// that no other process opens the same environment. Created, reused and
// destroyed by OvBdbEnvManager, whose lock guards every change of it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "OvDatabaseOptions.h"
#include "OvString.h"

class DbEnv;
class OvBdbDatabase;
class OvLogger;
namespace ovplatform {
class ProcessLock;
}

class OvBdbEnv {
public:
    // The cache of an environment with locks when none is configured.
    static constexpr int64_t kMultiversionCacheSize = 16 * 1024 * 1024;

    // Copies the database's environment path and options (the first opener's
    // options configure the environment); opens nothing.
    explicit OvBdbEnv(const OvBdbDatabase& database);
    ~OvBdbEnv();
    OvBdbEnv(const OvBdbEnv&) = delete;
    OvBdbEnv& operator=(const OvBdbEnv&) = delete;

    // Creates the directory, takes the process lock and opens the environment
    // from the creating database's options, with normal recovery (falling back
    // to catastrophic recovery when that fails) or, when asked, catastrophic
    // recovery at once. Throws OvBdbException; the environment then holds
    // neither lock nor handle.
    void open(bool fatalRecovery);
    // One user more.
    void reopen();
    // One user less; the last one closes the environment, removes its region
    // files and deletes this object.
    void close();

    // The handle while open; use OvBdbEnvManager::getDbEnv from other threads.
    DbEnv* getHandle() const { return m_handle.get(); }
    int32_t getOpenCount() const { return m_openCount; }
    // The flag the databases of this environment add when they open a file:
    // with Berkeley DB's locks on, pages are kept in several versions so that
    // reads run on snapshots and never wait for a writer's page locks;
    // without locks nothing waits, and no flag is added.
    uint32_t getMultiversionFlag() const;
    const OvString& getPath() const { return m_path; }
    const std::string& getPathUtf8() const { return m_pathUtf8; }

    // "ov.bdb.mutex." and the path's bytes with every "/", ":" and "\" made "_".
    static std::string getProcessMutexName(const std::string& path);
    // The lock file that stands for the named mutex of an environment path.
    static std::string getProcessLockFile(const std::string& path);

    static OvLogger* s_plog;

private:
    struct HandleDeleter {
        void operator()(DbEnv* handle) const;
    };
    using HandlePtr = std::unique_ptr<DbEnv, HandleDeleter>;

    // A new handle configured from the options, not yet opened.
    HandlePtr createHandle();
    void initDbEnvBeforeOpen(DbEnv& handle);
    int openDbEnv(DbEnv& handle, const std::string& path, uint32_t flags, bool throwOnError);
    void closeImpl();

    const OvDatabaseOptions m_options;
    OvString m_path;
    std::string m_pathUtf8;
    HandlePtr m_handle;
    std::unique_ptr<ovplatform::ProcessLock> m_processLock;
    int32_t m_openCount = 0;
};

// "*OvBdbEnv (this=<address>)", or "*OvBdbEnv(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbEnv* env);
