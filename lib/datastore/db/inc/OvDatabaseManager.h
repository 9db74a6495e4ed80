// The process-wide database manager: builds databases from "database"
// configuration elements, keeps the list of open databases and checkpoints
// them, on request and every 15 seconds from its own thread once a database
// that needs it has registered. Created on first use, kept until process exit.
//
// Lock order: a database's own lock before the manager's. The manager's lock
// is held while every database checkpoints, so open and close wait for a
// checkpoint pass to end, and a database cannot disappear in the middle of one.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvString.h"

class OvCheckpointThread;
class OvConfigElement;
class OvDatabase;
class OvLogger;
class OvPath;

class OvDatabaseManager : public OvConfigListener {
public:
    // Builds a closed database of one configurable kind. name is the
    // configured name or the kind's default file name; compress is read only
    // for Berkeley DB.
    using Creator = std::unique_ptr<OvDatabase> (*)(const OvPath& path, const OvString& name, bool compress);

    static OvDatabaseManager& instance();
    // False once the manager has been destroyed at process exit.
    static bool exists();

    // Makes a configurable kind ("BerkeleyDb", "Sqlite") constructible: the
    // class that implements it calls this once, at load time. Until then
    // createDatabase refuses the kind as unsupported. A null creator makes
    // the kind unavailable again.
    static void setCreator(const OvString& type, Creator creator);
    // Null when the kind has no creator.
    static Creator getCreator(const OvString& type);

    // Whether a class implements the secondary index of an id. The backend
    // that builds indexes installs it at load time, like its creator; until
    // then no index type is accepted.
    using IndexClassTest = bool (*)(int32_t indexId);
    static void setIndexClassTest(IndexClassTest test);

    // Replaces the database held by db (destroying the old one) with a new,
    // closed one built from the element, options filled in. Configuration
    // errors throw OvConfigElementException; when the options fail, db
    // already holds the new database with the options read so far.
    void createDatabase(const OvConfigElement& element, std::unique_ptr<OvDatabase>& db);
    // The options that databases built in code start from; the index list and
    // map stay as they are.
    void applyDefaultOptions(OvDatabase& db);

    // Called by OvDatabase::open and close only. A database is listed at most
    // once; unregistering an unlisted one does nothing. Registering one that
    // needs checkpoints starts the checkpoint thread (OvSysException when it
    // cannot be spawned).
    void registerDatabase(OvDatabase* db);
    void unregisterDatabase(OvDatabase* db);
    // Checkpoints every registered open database; statuses are ignored.
    void checkpointAll();

    void configure(const OvConfigElement& root) override;
    // configure, then starts the checkpoint thread if it is not running.
    void reconfigure(const OvConfigElement& root) override;

    bool getTerminate();
    std::vector<OvDatabase*> getRegisteredDatabases();
    bool isCheckpointThreadRunning();

    ~OvDatabaseManager() override;

private:
    OvDatabaseManager();

    void startCheckpointThread();
    void readOptions(const OvConfigElement& element, OvDatabase& db);

    static OvLogger* s_plog;

    ACE_Recursive_Thread_Mutex m_lock;
    bool m_terminate = false;
    // Borrowed: every database belongs to its creator.
    std::vector<OvDatabase*> m_databases;
    std::unique_ptr<OvCheckpointThread> m_checkpointThread;
};
