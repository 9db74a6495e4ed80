// The process-wide list of open Berkeley DB environments by directory: the
// second database opened in a directory, or the same database opened again,
// reuses the open environment and counts one more user. Created on first use,
// kept until process exit.
//
// Lock order: a database's own lock, then this manager's recursive lock, which
// serialises every environment open, reopen, close and handle lookup.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

class DbEnv;
class OvBdbDatabase;
class OvBdbEnv;
class OvLogger;

class OvBdbEnvManager {
public:
    static OvBdbEnvManager& instance();

    // The environment of the database's environment path, opened (with
    // catastrophic recovery when asked) or reused; one more user of it.
    // Throws what opening throws.
    OvBdbEnv* open(const OvBdbDatabase& database, bool fatalRecovery);
    // The environment's handle, or null.
    DbEnv* getDbEnv(const OvBdbEnv* env);
    // The open environment of a path (UTF-8), or null; for diagnostics.
    OvBdbEnv* find(const std::string& path);

    // Stamps every page of the named database files in a directory without
    // an open environment with no log position, so that another environment
    // can take them over: a page whose position lies in a log that does not
    // come along (one kept in memory) would otherwise stand ahead of the new
    // environment's log, and its recovery would skip the page's later
    // changes. Throws OvBdbException when an environment is open there or
    // Berkeley DB fails.
    void resetLogPositions(const std::string& directory, const std::vector<std::string>& files);

    // Called by the environment itself as it opens and closes.
    void notifyEnvOpened(OvBdbEnv* env);
    void notifyEnvClosed(OvBdbEnv* env, const std::string& path);

    ACE_Recursive_Thread_Mutex& lock() { return m_lock; }

    static OvLogger* s_plog;

private:
    OvBdbEnvManager() = default;

    ACE_Recursive_Thread_Mutex m_lock;
    std::map<std::string, OvBdbEnv*> m_environments;
};

std::wostream& operator<<(std::wostream& os, const OvBdbEnvManager* manager);
