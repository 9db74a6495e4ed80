// The serving side of differential uploads: watches the differential sync
// requests that clients store on the server's volume and answers them. A
// request waiting for its signature gets an rsync signature (BLAKE2) of the
// content of the target's previous version as its "signature" version and
// moves to state 2; a request whose delta is on the server gets the delta
// applied to that previous content as the target version's content, checked
// against the version's "file_hash_ex" (the hash the client computed before
// making the delta), and moves to state 4. Any failure moves it to state 5
// with the reason logged, so the client uploads the version whole.
//
// Off unless the "diff_sync_service" section says enabled="true". Threads:
// its own one-thread task manager runs the query's callbacks, so requests are
// answered one at a time; start and stop run on the lifecycle thread.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvConfigListener.h"
#include "OvLifecycleListener.h"
#include "OvString.h"

class OvDatastoreSession;
class OvDiffSyncRequest;
class OvFileGroup;
class OvFileInfo;
class OvLogger;
class OvPath;
class OvQuery;
class OvRecord;
class OvThreadTaskManager;

class OvDiffSyncService : public OvConfigListener, public OvLifecycleListener {
public:
    static OvDiffSyncService& instance();
    OvDiffSyncService();
    ~OvDiffSyncService() override;

    void configure(const OvConfigElement& root) override;

    void initialize() override {}
    // Enabled: starts the thread, opens the session and the standing query
    // on every request of the volume. Otherwise nothing (logged).
    void start() override;
    // Closes the query and stops the thread.
    void stop() override;
    void cleanup() override {}

    bool isEnabled();

    // One report of the query: re-reads the request (a queued report may be
    // older than what this service saved since) and answers it by its state.
    void handleRequest(const OvRecord& reported);

    static OvLogger* s_plog;

private:
    class QueryListener;

    // Each returns false with the reason set; the request is then failed.
    bool storeSignature(OvDiffSyncRequest& request, OvString& reason);
    bool applyDelta(OvDiffSyncRequest& request, OvString& reason);
    // The target group, its version under the target key and that version's
    // previous version, as stored here.
    bool loadTarget(const OvDiffSyncRequest& request, std::unique_ptr<OvFileGroup>& group, OvFileInfo*& version,
                    OvFileInfo*& previous, OvString& reason);
    // Saves the request in its new state; false (logged) when the save fails.
    bool saveState(OvDiffSyncRequest& request, uint32_t state, const OvString& reason);
    // A request whose record does not load as a request at all (a required
    // field missing) cannot be answered by its fields: its raw state is set
    // to failed.
    void failUnreadable(const OvRecord& record, const OvString& reason);

    ACE_Recursive_Thread_Mutex m_lock;
    bool m_enabled = false;
    bool m_running = false;
    OvAuthToken m_token;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::unique_ptr<OvQuery> m_query;
    std::unique_ptr<QueryListener> m_listener;
};
