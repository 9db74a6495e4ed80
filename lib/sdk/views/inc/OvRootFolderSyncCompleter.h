// Tells the program once that the account's folder records have reached this
// computer: the first sign from either of two sources (a live query for
// folders, root folders and file groups, or the end of the signed-in user's
// first bucket download) is reported, then both sources are closed. Owned by
// the folder module, which makes one per registration. Runs on a task
// manager of its own; the program's listener is called on one of its
// workers. Logs on "sdk.OvRootFolderSyncCompleter".
//
// A registration made after the first download has ended hears no event of
// it: the query's first scan then is the whole answer, reported at once when
// it holds a standard root folder no computer has linked (true), else when
// it ends (false). One made before anyone signed in watches the user's bucket
// from the first bucket-sync event after the sign-in, never the bucket-less
// path.
#pragma once

#include <atomic>
#include <cstdint>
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
    // Starts watching at once (the query once a user is signed in);
    // listener (not owned) may be null.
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
    // scanning: the object came with the query's first scan.
    void handleObject(const OvDatastoreObject& object, bool scanning);
    // The end of the query's first scan: the answer when the user's bucket
    // had finished its first download before the query opened.
    void handleScanEnd();
    // The signed-in user's bucket has finished downloading: the answer,
    // unless the query's first scan is still under way, whose end then
    // answers (an unlinked standard root folder among the stored records
    // may not have been delivered yet).
    void handleDownloadsComplete();
    // Opens the session and the query on the signed-in user's bucket, once;
    // nothing while nobody is signed in or after the sources were closed.
    void openQuery();
    // The signed-in user the query watches, -1 until it is open.
    int64_t watchedUser() const { return m_userId.load(); }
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
    std::atomic<int64_t> m_userId{-1};
    // Set before the query opens, read by its callbacks; set again when the
    // download ends during the first scan.
    std::atomic<bool> m_scanEndReports{false};
    // The first scan has ended. With m_scanEndReports, each side stores its
    // own flag before it reads the other's, so a download that ends while
    // the scan ends is answered by at least one of them.
    std::atomic<bool> m_scanEnded{false};
    // Guards the opening and the closing of the sources and the two flags.
    std::mutex m_closeLock;
    bool m_opened = false;
    bool m_closed = false;
    OvCountdown m_closedLatch{1};
};

} // namespace OVIMPL
