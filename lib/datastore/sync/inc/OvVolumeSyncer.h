// The common part of the three syncers of a sync set: one standing query on
// the set's bucket, reported to a listener on the sync manager's thread, and
// a serial task group there for result listeners, retries and query
// restarts, so that one syncer's work never runs twice at once.
//
// Lock order: the sync manager's run lock, then the sync set's lock, then
// the syncer lock (recursive), then the manager lock. The set starts its
// syncers under its lock, so a syncer never calls the set while it holds its
// own: handleExecComplete is called without it.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"
#include "OvString.h"

class OvDatastoreSession;
class OvLogger;
class OvQuery;
class OvQueryListener;
class OvSyncManager;
class OvSyncSet;
class OvTaskGroup;

class OvVolumeSyncer {
public:
    // suffix: "_uploader", "_downloader" or "_files". The sessions are the
    // sync manager's (not owned).
    OvVolumeSyncer(OvSyncSet& set, const wchar_t* suffix, OvDatastoreSession* source,
                   OvDatastoreSession* destination, uint32_t syncFlags);
    // The initial results of the query have all been delivered: tells the
    // set, then marks the initial sync complete (kept across restarts).
    // Called without the syncer lock held (the set's lock comes first).
    virtual void handleExecComplete();
    // Opens the query (again).
    virtual void start() = 0;
    // Stops first; deletes the task group, then the listener and the query.
    virtual ~OvVolumeSyncer();
    OvVolumeSyncer(const OvVolumeSyncer&) = delete;
    OvVolumeSyncer& operator=(const OvVolumeSyncer&) = delete;

    // Closes the query; callbacks and tasks not run yet are dropped.
    void stop();
    // Closes the query and opens it again from the syncer's task group;
    // callbacks of the old query not run yet are dropped.
    void initiateQueryRestart();

    const OvString& getName() const { return m_name; }
    const OvPath& getPath() const { return m_path; }
    OvSyncSet& getSyncSet() { return m_set; }
    OvTaskGroup& getTaskGroup() { return *m_taskGroup; }
    bool isRunning();
    bool isInitialSyncComplete();

    static OvLogger* s_plog;

protected:
    friend class OvVolSyncerQueryRestartTask;
    // The restart task's work.
    void restartQuery();
    // Replaces (and deletes) the query and listener, then opens the query
    // with the mask, the syncer keeping the listener. Syncer lock held.
    void openQuery(std::unique_ptr<OvQuery> query, std::unique_ptr<OvQueryListener> listener, uint32_t mask);
    // Deletes query, then listener: the query's close must find its listener
    // alive. The listener group is stopped first so that nothing waits.
    static void dropQuery(std::unique_ptr<OvQuery>& query, std::unique_ptr<OvQueryListener>& listener);

    OvSyncSet& m_set;
    OvString m_name;
    OvPath m_path;
    OvDatastoreSession* m_source;
    OvDatastoreSession* m_destination;
    std::unique_ptr<OvQuery> m_query;
    std::unique_ptr<OvQueryListener> m_listener;
    bool m_initialSyncComplete = false;
    uint32_t m_syncFlags;
    bool m_running = false;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    ACE_Recursive_Thread_Mutex m_lock;
};
