// The client's driver of differential uploads, installed as the upload
// queue's differential sync manager when the "diff_sync_manager" section
// enables it. For each version handed over it hashes the new content, stores
// a differential sync request and follows the request through a standing
// query: once the service has stored a signature of the version it holds, it
// fetches the signature through the file cache manager, makes the delta and
// links it to the request, which the ordinary file upload then sends; the
// service's verdict ends the request. A version whose differential upload
// failed is refused from then on, so the upload queue sends it whole.
//
// Threads: its own one-thread task manager ("OvDiffSyncManager") runs the
// request tasks and the query's and file reference's callbacks, one at a
// time; isEligible and queueDifferentialUpload run on the sync manager's
// thread, notifyFileTransferProgress on the file channel's. One recursive
// lock guards the containers; it is never held while a request waits on
// signature download or delta generation, and listeners are called on their
// own task groups.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvConfigListener.h"
#include "OvDiffSyncManager.h"
#include "OvLifecycleListener.h"
#include "OvPath.h"
#include "OvString.h"

class OvDatastoreSession;
class OvDiffSyncRequest;
class OvFileGroup;
class OvFileRefListener;
class OvLogger;
class OvQuery;
class OvQueryListener;
class OvTaskGroup;
class OvThreadTaskManager;

class OvDiffSyncClientManager : public OvDiffSyncManager, public OvConfigListener, public OvLifecycleListener {
public:
    // The change id a completed request is left at: any later report of its
    // path is stale (2^32 - 1, not -1).
    static constexpr int64_t kCompletedChangeId = 4294967295LL;

    static OvDiffSyncClientManager& instance();
    OvDiffSyncClientManager();
    ~OvDiffSyncClientManager() override;

    void configure(const OvConfigElement& root) override;

    void initialize() override {}
    // Configured and enabled: starts the thread, opens the session on the
    // logged-in user's working path and the standing query on its requests.
    void start() override;
    // Closes the query and stops the thread, so no request is worked on
    // while the services below go down.
    void stop() override;
    void cleanup() override {}

    // Only a started manager takes versions: one that never started would
    // leave them waiting for ever.
    bool isEligible(const OvString& fileKey, const OvFileGroup& group) override;
    // Always true: a version already under way is left to that run.
    bool queueDifferentialUpload(const OvFileGroup& group, const OvString& fileKey,
                                 OvDiffSyncListener* listener) override;
    void notifyFileTransferProgress(const OvPath& groupPath, const OvString& fileKey) override;

    // On the manager's thread: hash the version, store its request.
    void requestDifferentialUpload(const OvPath& groupPath, const OvString& fileKey);
    // The query's report of a request.
    void notifyRequestUpdated(OvDiffSyncRequest& request);

    bool isStarted();
    bool isActive(const OvPath& groupPath, const OvString& fileKey);
    OvTaskGroup* getTaskGroup() const { return m_taskGroup.get(); }

    static OvLogger* s_plog;

private:
    class QueryListener;
    class FileRefListener;

    struct TargetInfo {
        OvPath targetPath;
        OvString targetKey;
        OvString displayName;
    };

    bool checksumTarget(OvDiffSyncRequest& request);
    void updateRequest(OvDiffSyncRequest& request);
    // The target group; null when it is not there (any other lookup failure
    // throws).
    std::unique_ptr<OvFileGroup> lookupTarget(const OvDiffSyncRequest& request);
    void initTargetInfo(const OvDiffSyncRequest& request);
    void handleDeltaPending(OvDiffSyncRequest& request);
    void generateDelta(OvDiffSyncRequest& request);
    void deleteTmpFile(OvDiffSyncRequest& request, const OvString& key);
    void handleCompleted(OvDiffSyncRequest& request);
    // Ends the run of a version: it leaves the active set (a failed one is
    // refused from now on) and its listener, if any, hears the outcome.
    void notifyListener(const OvPath& targetPath, const OvString& targetKey, bool succeeded);
    void fireStatusEvent(const OvPath& requestPath, uint32_t status);
    OvPath newRequestPath();

    ACE_Recursive_Thread_Mutex m_lock;
    bool m_configured = false;
    bool m_enabled = false;
    bool m_started = false;
    std::unique_ptr<OvQuery> m_query;
    std::unique_ptr<QueryListener> m_queryListener;
    std::unique_ptr<FileRefListener> m_fileRefListener;
    std::map<OvString, TargetInfo> m_targetInfos;       // by request path
    std::set<OvString> m_active;                        // version paths
    std::set<OvString> m_refused;                       // version paths whose delta upload failed
    std::map<OvString, OvDiffSyncListener*> m_listeners; // not owned
    std::map<OvString, int64_t> m_lastChangeIds;        // by request path
    uint64_t m_requestCounter = 0;
    OvAuthToken m_token;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
    std::unique_ptr<OvDatastoreSession> m_session;
};
