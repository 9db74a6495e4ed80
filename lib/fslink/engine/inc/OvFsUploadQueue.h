// Turns local additions and edits of files inside the sync folders into new
// file versions: each queued file gets a version in its file group (the group
// is created under its parent folder for a file new to the datastore), linked
// to the file where it lies through the "FsSync" storage provider and saved
// through the engine session; the sync manager uploads it later. A file that
// keeps changing waits 5 to 30 s (longer the more often it changes), so that a
// burst of writes makes at most two versions: the first, linked at once, and
// one more linked once the file's size holds from one look to the next.
// A new file's record loses its first-save flag only after the group's save,
// so a process ended between the two leaves the flag on a stored group: the
// next start takes that group, and makes a version only if the file no
// longer reads as its version linked it.
//
// Owned by the local folder sync manager. Every call runs on the engine's
// single "fs" thread (the engine's handlers call add and remove, the passes
// are tasks of the queue's group on the same manager), so the queue takes no
// lock. Logs on "fs.sync.upload.queue" and "fs.sync.upload.data".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "OvDsId.h"
#include "OvString.h"

class OvAuditDump;
class OvFileGroup;
class OvFsDb;
class OvFsInfo;
class OvFsSyncDsUtil;
class OvLogger;
class OvTaskGroup;
class OvTaskManager;

// One queued file, shared between the queue's two sets and a pass's due list.
class OvFsUploadData {
public:
    // Reading the entry's datastore or local file state failed.
    static constexpr uint32_t kFailed = 0x1;
    // The file's size differed at the last look.
    static constexpr uint32_t kChanged = 0x2;
    // A version was made for the entry and still has to be linked.
    static constexpr uint32_t kVersionPending = 0x4;

    OvFsUploadData();
    // From a file record: its dsid and size; inserted and due now.
    explicit OvFsUploadData(const OvFsInfo& info);

    // The next due time: now plus twice the time since insertion divided by
    // the computations so far, held within 5..30 s. Clears kChanged.
    void updateTime();
    // One "upload data" element.
    void dump(OvAuditDump& dump) const;
    OvString toString() const;

    uint32_t m_flags = 0;
    OvDsId m_dsid;
    // Milliseconds since 1970.
    int64_t m_inserted = 0;
    int64_t m_expiring = 0;
    // Bytes as last seen; -1 unknown.
    int64_t m_size = -1;
    // The version the entry stands for; empty until one is made.
    OvString m_fileInfoKey;
    uint32_t m_nUpdates = 1;

    static OvLogger* s_plog;
};

class OvFsUploadQueue {
public:
    using Entry = std::shared_ptr<OvFsUploadData>;

    // Both not owned; they outlive the queue. Nothing is scheduled until
    // start.
    OvFsUploadQueue(OvFsSyncDsUtil& util, OvFsDb& db);
    // Stops the queue's group (its pending pass is dropped).
    ~OvFsUploadQueue();
    OvFsUploadQueue(const OvFsUploadQueue&) = delete;
    OvFsUploadQueue& operator=(const OvFsUploadQueue&) = delete;

    // The workspace new versions are made for; set before the first add.
    void setWorkspace(const OvDsId& workspace);
    // Makes the queue's group on the fs task manager and schedules the first
    // pass 2 s later. Called once, by the manager's first start step.
    void start(OvTaskManager* fsTasks);

    // A file added, moved in or edited locally; path's last component names
    // the datastore object made for a file new to the datastore. A new entry
    // is linked at once; a queued one gets a fresh pending version.
    void add(OvFsInfo& info, const OvString& path);
    // New files whose records were just saved (first-save flag set), each
    // with its path, as add would take them one by one; their versions are
    // made together: one local file database commit for the records naming
    // them, one volume commit for the groups, one commit clearing the flags.
    void addNewFiles(const std::vector<std::pair<OvFsInfo*, OvString>>& files);
    // Drops the file's entry, if any.
    void remove(const OvDsId& id);
    // Queues one pass (which schedules the next) after the delay; nothing
    // before start.
    void schedule(unsigned seconds);
    // One pass over the entries due now, at most 16. Returns the delay in
    // seconds it scheduled the next pass after: 0 when more were due, else 2.
    unsigned process();
    // Element "upload_queue": the lookup set, then the priority set.
    void auditDump(OvAuditDump& dump) const;

    // Copies of the queued entries in due order (for the audit and tests).
    std::vector<OvFsUploadData> getEntries() const;
    // A copy of the file's entry; false when it is not queued.
    bool getEntry(const OvDsId& id, OvFsUploadData& out) const;
    size_t size() const { return m_lookup.size(); }

    static constexpr size_t kMaxPerPass = 16;
    static OvLogger* s_plog;

private:
    struct ByDsId {
        bool operator()(const Entry& a, const Entry& b) const;
    };
    struct ByDue {
        bool operator()(const Entry& a, const Entry& b) const;
    };
    using LookupSet = std::set<Entry, ByDsId>;
    using PrioritySet = std::set<Entry, ByDue>;

    // A new version on its way to being linked and saved.
    struct NewVersion {
        OvFsInfo* info = nullptr;
        // Null for an entry made by the pass (nothing to requeue here).
        Entry entry;
        // The group, owned here when prepareNew made or loaded it.
        std::unique_ptr<OvFileGroup> owned;
        OvFileGroup* group = nullptr;
        OvString key;
        OvString previousKey;
        int result = 0;
    };

    static void runPass(OvFsUploadQueue* queue);
    void addNew(OvFsInfo& info, const OvString& path, const Entry& entry);
    // The entry's group and new version made and the entry queued; false
    // when there is nothing to link (failed, or a first save finished).
    bool prepareNew(OvFsInfo& info, const OvString& path, const Entry& entry, NewVersion& out);
    // A version whose link is to be tried again waits for a pass.
    void settleNew(const NewVersion& made);
    // processUpload for each, step by step over the whole batch; each
    // result into its entry.
    void linkNewVersions(std::vector<NewVersion>& batch);
    // Saved together when they can be, else each alone; one outcome each.
    std::vector<bool> saveRecords(const std::vector<OvFsInfo*>& records);
    void saveGroups(const std::vector<NewVersion*>& linked);
    void requeue(const Entry& entry);
    // Puts the entry into both sets; false (and in neither) when it cannot.
    bool insert(const Entry& entry);
    void erase(LookupSet::iterator position);
    void replacePendingVersion(OvFsUploadData& entry);
    // What getFileGroup found for a record waiting for its first save.
    struct FirstSave {
        // The save was made before the process ended: the group is the
        // stored one.
        bool stored = false;
        // Its name or folder was brought to where the file is now.
        bool moved = false;
    };
    // The file's group: for a record waiting for its first save, the stored
    // one (named and placed where the file is now) when that save was made
    // before the process ended, else a new one.
    std::unique_ptr<OvFileGroup> getFileGroup(const OvFsInfo& info, const OvString& path,
                                              FirstSave* firstSave = nullptr);
    // The stored file group of that id; null (logged at logLevel) when there
    // is none.
    std::unique_ptr<OvFileGroup> loadGroup(const OvDsId& id, int logLevel);
    // When the group the record names is gone from the account: drops the
    // record and has the file's folder scanned again; true then.
    bool forgetVanishedGroup(const OvFsInfo& info);
    // The end of a first save that the record missed: true (record saved
    // without the flag, entry queued) when the stored group holds the version
    // the record names and that version still reads the file as linked;
    // false when the file needs a new version.
    bool finishFirstSave(OvFsInfo& info, OvFileGroup& group, const FirstSave& found, const Entry& entry);
    int makeNewVersion(const OvString& previousKey, OvFileGroup& group, OvString& key);
    int linkVersion(OvFileGroup& group, const OvString& path, const OvString& key);
    int processUpload(OvFsInfo& info, OvFileGroup& group, const OvString& key);
    int checkEntry(OvFsUploadData& entry, OvFsInfo& info, OvString& canonical);

    OvFsSyncDsUtil& m_util;
    OvFsDb& m_db;
    OvDsId m_workspace;
    std::unique_ptr<OvTaskGroup> m_group;
    LookupSet m_lookup;
    PrioritySet m_priority;
};
