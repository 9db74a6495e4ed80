// Finds what changed on disk while the engine was not running (or what the
// watchers missed) and tells the sync engine, as if a change event had come:
// each entry a scan lists is compared with its record (a new entry is added,
// a known one edited, one found under another name moved), and once the scan
// queue is empty the records no scan has seen in this run (an older
// reconcile change id) are settled: deleted (only when not there: one that
// cannot be read is left for a later pass), waiting for a download, or a
// move to the file cache resumed. An unchanged entry is only remembered as
// seen until that pass, its record not written; a folder whose file-system
// id changed has its record re-stamped with the current reconcile change id
// and the new id.
//
// Owned by the scanner; runs only inside its tasks on the engine's single
// "fs" thread, so it takes no lock. Logs on "fs.reconcile".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "OvDsId.h"
#include "OvFsDb.h"
#include "OvString.h"

class OvFsInfo;
class OvFsRootFolderMap;
class OvFsScanHook;
class OvFsWatcherListener;
class OvLogger;

class OvFsReconciliator {
public:
    // The parts the reconciliator works through; none owned, all outliving
    // it. Pointers may be set after construction, before the first scan.
    struct Context {
        // The sync engine's local side.
        OvFsWatcherListener* engine = nullptr;
        OvFsDb* db = nullptr;
        // The sync roots linked in this run: a record outside them is never
        // settled as missing (its root's drive may be away, or the root not
        // linked yet).
        OvFsRootFolderMap* roots = nullptr;
        // Queue an update or a removal retry of the record (the retry
        // manager); either may be empty (the flag then waits).
        std::function<void(OvFsInfo&)> retryUpdate;
        std::function<void(OvFsInfo&)> retryRemove;
        // Resumes a move of the record's folder or file to the file cache;
        // may be empty (the move then waits for a later start).
        std::function<void(OvFsInfo&)> resumeCloudMove;
        // The current reconcile change id.
        std::function<uint64_t()> reconcileChid;
        // The name the account gives the object on this computer (its
        // local name), empty when unknown; may be empty (case twins are then
        // told apart by the other rules only).
        std::function<OvString(const OvDsId&)> accountName;
    };

    // scans: where the folders met are queued (the owning scanner).
    OvFsReconciliator(const Context& context, OvFsScanHook& scans);
    OvFsReconciliator(const OvFsReconciliator&) = delete;
    OvFsReconciliator& operator=(const OvFsReconciliator&) = delete;

    Context& context() { return m_context; }

    // One listed entry: stat is its fresh status (path folded), path its
    // full path as listed, folded its folded path. A folder is queued for a
    // scan whatever its record says.
    void reconcileEntry(const OvFsInfo& stat, const OvString& path, const OvString& folded);
    // Between these two, the re-stamps of unchanged entries are held and
    // saved together (a commit for each was nearly all of a start scan's
    // time); endFolder saves what is held. A scan brackets one folder's
    // entries; outside them each re-stamp is saved at once.
    void beginFolder();
    void endFolder();
    // Settles every record stamped with an older reconcile change id.
    // Returns how many records were delivered.
    int64_t reconcileMissingFiles();
    // Whether a scan of the folder (folded) reaches a folder whose records
    // the last pass could not examine: once scanned, they want the pass
    // again, or what went from there while it could not be read stays.
    bool reachesUnexamined(const OvString& folded) const;

    // The fields that differ between a fresh status and a record: for two
    // folders only their attributes (0x20), else the id (2), the last write
    // time (16), the attributes (32) and the size (128). 0 when unchanged.
    static uint32_t diffStat(const OvFsInfo& fresh, const OvFsInfo& record);

    static OvLogger* s_plog;

private:
    void reconcileExisting(const OvFsInfo& stat, const OvString& path, OvFsInfo& record);
    void reconcileFoundById(const OvFsInfo& stat, OvFsInfo& previous, const OvString& path);
    void reconcileNew(const OvFsInfo& stat, const OvString& path);
    void reconcileMissing(OvFsInfo& record);
    void reconcileUnvisited(std::unique_ptr<OvFsInfo> record);
    // A record whose entry could not be examined (code: the stat status)
    // is left; logUnexamined tells each folder of them once, at the end of
    // the pass.
    void leaveUnexamined(const OvString& path, int code);
    void logUnexamined();
    // The record's path lies in a linked root whose folder is on disk now.
    bool rootPresent(const OvString& folded);

    friend class OvFsReconcileListener;

    Context m_context;
    OvFsScanHook& m_scans;
    void saveRestamps();

    // Re-stamps held in one transaction at most: a folder of many entries
    // keeps the database's writers waiting no longer than this many puts.
    static constexpr size_t kRestampBatch = 256;

    bool m_holdRestamps = false;
    std::vector<OvFsDb::Restamp> m_restamps;
    // Folded paths of the flagged records the scans handed on since the
    // last pass over unvisited records.
    std::set<OvString> m_handled;
    // Folded paths of the records the scans found unchanged since the last
    // pass over unvisited records.
    std::unordered_set<OvString> m_visited;
    // Folders (folded) whose records could not be examined in this pass.
    struct Unexamined {
        int64_t count = 0;
        int status = 0;
    };
    std::map<OvString, Unexamined> m_unexamined;
    // The outermost of them after the last pass.
    std::set<OvString> m_leftUnexamined;
};
