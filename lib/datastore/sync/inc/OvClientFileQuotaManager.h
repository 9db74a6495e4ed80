// Keeps a client from retrying blindly the uploads the service refused for
// lack of quota: such a file group is marked "over_quota" (which keeps it out
// of the upload queue), the user's resource metrics record is kept in view,
// and the mark of the waiting groups that fit is cleared again when room is
// made: when the file storage quota grows, or shortly after files are
// deleted. A cleared group goes up through the ordinary
// upload path. Runs only on a client (a sync manager with a sync server).
//
// Threads: its own one-thread task manager ("OvClientFileQuotaManager") runs
// the query callbacks and the deferred retry; notifyFileOverQuota runs on the
// file channel's thread. One recursive lock guards the current metrics, the
// retry and the marking; the blocking datastore calls run under it, so a
// quota update may run the retry while it holds the lock. The process-wide
// instance is a lifecycle listener; tests make their own with an environment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvAuthToken.h"
#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvDatastoreSession;
class OvLogger;
class OvPath;
class OvQuery;
class OvQueryListener;
class OvResourceMetrics;
class OvTaskGroup;
class OvThreadTaskManager;

class OvClientFileQuotaManager : public OvConfigListener, public OvLifecycleListener {
public:
    // How long after the last file deletion the retry runs, so that a burst
    // of deletions leaves one retry.
    static const ACE_Time_Value kDeletionRetryDelay;

    // What the manager reads of its surroundings; the defaults ask the sync
    // manager and the login manager, and time the retry on the task group.
    struct Environment {
        // The sync manager has a sync server (otherwise nothing starts).
        std::function<bool()> syncConfigured;
        // The logged-in user's bucket.
        std::function<int32_t()> bucketId;
        // Arms the deferred retry due after delay, replacing one armed
        // before: the default puts a retry task on the manager's task group;
        // a test clock keeps it and runs executeRetry when its time comes.
        std::function<void(OvClientFileQuotaManager&, const ACE_Time_Value& delay)> armRetry;
    };

    static OvClientFileQuotaManager& instance();
    explicit OvClientFileQuotaManager(Environment environment);
    ~OvClientFileQuotaManager() override;
    OvClientFileQuotaManager(const OvClientFileQuotaManager&) = delete;
    OvClientFileQuotaManager& operator=(const OvClientFileQuotaManager&) = delete;

    // The section "OvClientFileQuotaManager" has no settings.
    void configure(const OvConfigElement&) override {}
    void reconfigure(const OvConfigElement&) override {}

    void initialize() override {}
    // Without a sync server: nothing (logged). Otherwise starts the thread,
    // opens the session and the metrics query and returns once the query has
    // delivered its first results (or failed), then opens the deletion query.
    void start() override;
    // Closes both queries, cancels a pending retry and stops the thread.
    void stop() override;
    void cleanup() override {}

    // The service refused the upload of a version of the group for lack of
    // quota: marks the group "over_quota" (failures are logged).
    void notifyFileOverQuota(const OvPath& groupPath);
    // The user's metrics record as it now stands. A raised file storage quota
    // (unlimited counting as the highest) retries at once; the first record
    // after start never does.
    void notifyQuotaUpdated(std::unique_ptr<OvResourceMetrics> metrics);
    // A file group was removed: arms the retry kDeletionRetryDelay from now.
    void notifyFileDeleted();
    // Clears the mark of the groups that fit into the quota left over by the
    // committed usage (all of them under an unlimited quota), in query order;
    // a group that does not fit is passed over for smaller ones after it.
    void executeRetry();

    bool isRunning();
    OvThreadTaskManager* getTaskManager() const { return m_taskManager.get(); }
    OvTaskGroup* getTaskGroup() const { return m_taskGroup.get(); }

    static OvLogger* s_plog;

private:
    class OvClientFileQuotaListener;
    class OvClientFileQuotaDeletionListener;

    // Stops the queries and the thread and frees what a start made.
    void release();

    Environment m_env;
    // Guards the current metrics, the retry and the marking, and the running
    // state. Never held while start waits for the first metrics, so the
    // metrics listener can deliver meanwhile.
    ACE_Recursive_Thread_Mutex m_lock;
    bool m_running = false;
    OvAuthToken m_token;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::unique_ptr<OvQuery> m_metricsQuery;
    std::unique_ptr<OvClientFileQuotaListener> m_metricsListener;
    std::unique_ptr<OvQuery> m_deletionQuery;
    std::unique_ptr<OvClientFileQuotaDeletionListener> m_deletionListener;
    std::unique_ptr<OvResourceMetrics> m_metrics;
};
