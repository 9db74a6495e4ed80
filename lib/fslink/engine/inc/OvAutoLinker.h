// Links the account's two well-known web folders to the user's standard
// folders without the user choosing them: the web documents folder goes into
// Documents and the web mobile-photos folder into Pictures, each as a
// sub-folder named after the folder's display name. One query per folder
// reports it (when it exists) and every later change of it; a folder not yet
// a sync root of this computer is mapped there and saved, and the roots
// manager then links it like any other root when the update comes back.
//
// The display name comes from the account, where any computer can set it, so
// it is made a local name first and the joined path must lie inside the
// standard folder (no link on the way, nothing that climbs out); otherwise
// the folder is left unlinked with a line. A standard folder on a network
// file system is refused as a parent. A refused or failed link keeps the
// folder pending: the next report of it tries again. Once both folders are
// linked (or found linked) the queries are closed.
//
// The queries report on their listeners' serial groups of the session's
// task manager (the engine's "fs" thread); start runs before any report.
// Closing a query waits for its listener's queued reports, which need that
// thread, so the finished queries are closed from the shared thread pool.
// Logs on "fs.autolink".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "OvDsId.h"
#include "OvPlatformDrives.h"
#include "OvString.h"

class OvDatastoreObject;
class OvDatastoreSession;
class OvFsDsSaveHandler;
class OvLogger;
class OvQuery;
class OvRootFolder;
class OvTaskGroup;

class OvAutoLinker {
public:
    // The parts the auto-linker works through; none owned, all outliving
    // it.
    struct Context {
        // The engine's session: the queries open on it and report on its
        // task manager.
        OvDatastoreSession* session = nullptr;
        // Saves a newly mapped root folder (the query manager's save, so
        // that its echo is known).
        OvFsDsSaveHandler* saver = nullptr;
        // This computer's workspace.
        OvDsId workspace;
        // The bucket whose web folders are linked (the logged-in user's).
        int32_t bucket = -1;
        // Where a special-folder key ("$Documents$") lies here; empty when
        // it has no location.
        std::function<OvString(const OvString&)> specialFolder;
        // Where the mount table is read from for the network check.
        ovplatform::DriveSources drives;
    };

    // With no special-folder function the user's standard folders are
    // asked of the system.
    explicit OvAutoLinker(Context context);
    // Closes the queries, then waits for the reports already queued. Not on
    // the session's task manager.
    ~OvAutoLinker();
    OvAutoLinker(const OvAutoLinker&) = delete;
    OvAutoLinker& operator=(const OvAutoLinker&) = delete;

    // Names the two folders of the bucket and opens one query on each.
    void start();

    // A report of one of the folders (anything else is ignored).
    void handleUpdate(std::unique_ptr<OvDatastoreObject> object);

    // Maps root into this workspace under the special folder of key and
    // saves it; true when it is linked here now (or was already).
    bool linkSpecialRoot(OvRootFolder& root, const OvString& key);
    // False for a path on a network file system.
    bool isAllowablePath(const OvString& path) const;

    // Both folders are linked here; the queries are then closed soon.
    bool isFinished() const { return m_finished.load(); }
    // The folders still waiting to be linked (DsId text), in order.
    std::vector<OvString> pendingFolders() const;

    static OvLogger* s_plog;

private:
    class Reporter;

    void closeQueries();
    static void runClose(OvAutoLinker* linker);

    Context m_context;
    mutable std::mutex m_lock;
    // Root folder DsId text -> special-folder key.
    std::map<OvString, OvString> m_pending;
    // One listener per query: a listener serves one query, and closing it
    // stops the listener.
    std::vector<std::unique_ptr<Reporter>> m_reporters;
    std::vector<std::unique_ptr<OvQuery>> m_queries;
    // On the shared thread pool: closes the queries once both are linked.
    std::unique_ptr<OvTaskGroup> m_closer;
    std::atomic<bool> m_finished{false};
};
