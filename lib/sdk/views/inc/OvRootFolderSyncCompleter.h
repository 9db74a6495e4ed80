// Tells the program once that the account's folder records have reached this
// computer: the first sign from either of two sources (a live query for
// folders, root folders and file groups, or the end of the signed-in user's
// first bucket download) is reported, then both sources are closed. Owned by
// the folder module, which makes one per registration. Runs on a task
// manager of its own; the program's listener is called on one of its
// workers. Logs on "sdk.OvRootFolderSyncCompleter".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "OvCountdown.h"

class OvDatastoreObject;
class OvDatastoreSession;
class OvLogger;
class OvQuery;
class OvTaskGroup;
class OvTaskManager;
class OvThreadTaskManager;

namespace OV {
class OvRootFolderSyncCompleteListener;
}

namespace OVIMPL {

class OvRootFolderSyncCompleter {
public:
    // Starts watching at once; listener (not owned) may be null. Needs a
    // signed-in user.
    explicit OvRootFolderSyncCompleter(OV::OvRootFolderSyncCompleteListener* listener);
    // Stops both sources; once it returns the listener is never called.
    // Not from the listener's own call.
    virtual ~OvRootFolderSyncCompleter();
    OvRootFolderSyncCompleter(const OvRootFolderSyncCompleter&) = delete;
    OvRootFolderSyncCompleter& operator=(const OvRootFolderSyncCompleter&) = delete;

    // Waits until the sources are closed (after the report, or by the
    // destructor); false when the deadline (absolute, wall clock) came first.
    bool waitUntilClosed(const ACE_Time_Value& deadline);
    OvTaskManager* getTaskManager() const;

    static OvLogger* s_plog;

private:
    class QueryListener;
    class PlatformEventListener;

    // From either source's thread; only the first call of all reports.
    void report(bool withRootFolder);
    void handleObject(const OvDatastoreObject& object);
    // Closes the query and the session and detaches the event listener,
    // once; later calls return at once.
    void closeSources();

    OV::OvRootFolderSyncCompleteListener* m_listener;
    // The one test-and-set both sources pass: the two race on separate
    // groups, and the listener call and the shut-down must happen once.
    std::atomic<bool> m_reported{false};
    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTaskGroup> m_group;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::unique_ptr<OvQuery> m_query;
    std::unique_ptr<QueryListener> m_queryListener;
    std::unique_ptr<PlatformEventListener> m_eventListener;
    std::mutex m_closeLock;
    bool m_closed = false;
    OvCountdown m_closedLatch{1};
};

} // namespace OVIMPL
