// The stored record of one file: its versions by file key ("global_map": the
// versions synced with the service, "local_map": versions known only on this
// computer), the key of its current version, dates, the flags of the folder
// sync engine, quota and replication, and the counters of pruned versions.
// Also carries the file's local file-system name (OvFsCommonFile). One owner
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvFileInfo.h"
#include "OvFsCommonFile.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvString.h"

class OvDsId;
class OvPruneCheck;
class OvTestOp;

// Which pruned-versions marks a pruning pass keeps: the server's, synced in
// "pruned_versions", or a client's own, local in "client_pruned_versions".
struct OvPrunedVersionsSpec {
    const char* name;
    bool local;
};

// Conflict resolution of a file group failed; carries the stored group as it
// was before the save and the merged group that could not be resolved.
class OvFileConflictResolutionException : public OvDatastoreException {
public:
    OvFileConflictResolutionException(const OvString& message, const OvRecord& stored, const OvRecord& merged)
        : OvDatastoreException(L"OvFileConflictResolutionExeption", message), m_stored(stored), m_merged(merged)
    {
    }
    const OvRecord& getStoredRecord() const { return m_stored; }
    const OvRecord& getMergedRecord() const { return m_merged; }

private:
    OvRecord m_stored;
    OvRecord m_merged;
};

class OvFileGroup : public OvDatastoreObject, public OvFsCommonFile {
public:
    using VersionMap = std::map<OvString, OvFileInfo>;
    // Volume id in decimal to the highest counter pruning removed.
    using PrunedVersions = std::map<OvString, uint64_t>;

    // Where nextFileInfo stands: the global map first, then the local one.
    struct Iterator {
        bool inLocal = false;
        bool started = false;
        OvString lastKey;
    };

    OvFileGroup();

    // A copy of the same type (an ordinary group when the copy's type is not
    // a group), for handing one group to several owners.
    std::unique_ptr<OvFileGroup> cloneGroup() const;

    // The datastore-object fields, the version maps and the group's own
    // fields, then the local file-system part. A version map that is not a
    // record, or holds an entry that is not one, fails the load (logged with
    // the group's path): loaded as empty, it would be saved back as null over
    // every stored version.
    void exchange(OvExchangeContext& context) override;
    // The fields a group received from a peer never brings (OvLocalFields.h):
    // the group's own local fields ("local_map" whole, the replica, current
    // key, monitoring and diff-sync marks, the client's pruning marks), the
    // local name, and every version's local fields in "global_map".
    static std::vector<std::string> localFieldNames();

    bool isOverQuota() const { return m_overQuota; }
    void setOverQuota(bool overQuota) { m_overQuota = overQuota; }
    bool isTempMonitored() const { return m_tempMonitored; }
    void setTempMonitored(bool monitored) { m_tempMonitored = monitored; }
    bool isLocalReplica() const { return m_localReplica; }
    void setLocalReplica(bool replica) { m_localReplica = replica; }
    const OvString& getLastKey() const { return m_lastKey; }
    void setLastKey(const OvString& key) { m_lastKey = key; }
    int64_t getLastModified() const { return m_lastModified; }
    void setLastModified(int64_t time) { m_lastModified = time; }
    int64_t getDateDeleted() const { return m_dateDeleted; }
    void setDateDeleted(int64_t time) { m_dateDeleted = time; }
    PrunedVersions& getPrunedVersions() { return m_prunedVersions; }
    const PrunedVersions& getPrunedVersions() const { return m_prunedVersions; }
    bool isDeleteAfterReplication() const { return m_deleteAfterReplication; }
    void setDeleteAfterReplication(bool del) { m_deleteAfterReplication = del; }
    bool canDiffSync() const { return m_canDiffSync; }
    void setCanDiffSync(bool can) { m_canDiffSync = can; }

    VersionMap& getGlobalMap() { return m_globalMap; }
    const VersionMap& getGlobalMap() const { return m_globalMap; }
    VersionMap& getLocalMap() { return m_localMap; }
    const VersionMap& getLocalMap() const { return m_localMap; }

    // The version of key in the local map, else in the global map, else null.
    // With an empty key: the first version of the local map, else of the
    // global map, and key is set to its key.
    OvFileInfo* getFileInfo(OvString& key);
    OvFileInfo* getFileInfo(const OvString& key);
    OvFileInfo* getFileInfo(const wchar_t* key);
    // The version of "last_key" (the first version when it is empty).
    OvFileInfo* getLatestFileInfo();
    // Adds a copy of the version to the global map under key; refused (and
    // logged) when either map holds the key already.
    void addGlobalFile(const OvString& key, const OvFileInfo& info);
    // Removes the version of key from the local map, else the global map.
    void removeFile(const OvString& key);
    // Adds the version under a new file key (set into newKey) following
    // previousKey. Leaves "last_key" alone: the volume's save decides it.
    // False, with nothing changed, when no key could be made.
    bool updateFile(const OvFileInfo& info, const OvString& previousKey, OvString& newKey);
    // As updateFile, following the newest version whose content is a local
    // file rather than a cached copy.
    bool updateFileFromLatest(const OvFileInfo& info, OvString& newKey);

    // Steps over the global map's versions, then the local map's. False when
    // none is left.
    bool nextFileInfo(Iterator& it, OvFileInfo*& info, bool& fromGlobal, OvString& fileKey);

    // Calls f(fileKey, version) for every version, global map first.
    template <class F>
    void forEachFileInfo(F f)
    {
        Iterator it;
        OvFileInfo* info = nullptr;
        bool fromGlobal = false;
        OvString fileKey;
        while (nextFileInfo(it, info, fromGlobal, fileKey))
            if (!f(fileKey, *info))
                return;
    }

    // The path of one version, which keys every upload, retry, download and
    // status map: the group path with the file key as its last component.
    static OvString makeFileInfoPath(const OvPath& groupPath, const OvString& fileKey);
    // The inverse; false when the path has no component to split off.
    static bool splitFileInfoPath(const OvString& path, OvPath& groupPath, OvString& fileKey);

    // --- a stored group's record, without an object ---
    // Loads the version of key from "global_map", else "local_map".
    static bool getRecordFileInfo(const OvString& key, const OvRecord& record, OvFileInfo& out);
    // The named sub-record, or an empty record when the field is absent.
    static void getSubRecordOrEmpty(const OvRecord& record, const char* name, OvRecord& out);
    // Walks "global_map" from "last_key" back through the effective previous
    // keys; the first version on the server gives its key to check.
    static void findLatestOnServer(const OvRecord& record, const std::function<void(const OvString&)>& check);

    // --- version history, on a group's record ---
    // Live file-key entries of "global_map" that are not obsolete, not dead
    // ("not_head_revision"), not cut off ("!branch") and that no live entry
    // follows.
    static std::set<OvString> getHeadRevisions(const OvRecord& record);
    // A file key at or below the "pruned_versions" mark of its volume.
    static bool isObsoleteVersion(const OvString& key, const OvRecord& record);
    // Synced "global_map" entries of merged that stored lacks (all of them
    // when stored is null or empty).
    static std::set<OvString> getNewVersions(const OvRecord& merged, const OvRecord& stored);
    // A copy of the "global_map" entry of key; empty and found false without.
    static OvRecord getVersionRecord(const OvString& key, bool& found, const OvRecord& record);
    static OvString getLastKeyField(const OvRecord& record, bool& found);
    // "last_key" is local and resolved by the group's own conflict rules.
    static void setLastKeyField(OvRecord& record, const OvString& key);
    // The first head in key order, or empty: a new group's current version.
    static OvString getFirstHeadKey(const OvRecord& record);
    static void markAllDidConflictResolution(OvRecord& record);
    // Server form, after a save merged incoming versions into the stored
    // group: settles "last_key" in merged, or splits a new head of another
    // volume off into a conflict copy (built into branch, its version key in
    // branchKey; true). Throws OvFileConflictResolutionException for shapes
    // it cannot settle; merged is then to be discarded.
    static bool resolveConflicts(OvRecord& merged, const OvRecord& stored, OvRecord& branch, OvString& branchKey);
    // Client form: chooses "last_key" among the heads, preferring one the
    // server has not judged yet, and keeps the judged heads from pruning
    // until the next resolution. Never writes an empty key.
    static void resolveClientConflicts(OvRecord& record);
    static void temporarilyExemptFileFromPruning(OvRecord& record, const OvString& key);
    static void markAllNotExemptFromPruning(OvRecord& record);
    // A group record for the bucket's working path holding only the versions
    // of keys, each pointing at its source in source, whose entries list the
    // copy as a destination still to be copied to.
    static void replicateFileGroupRecord(OvRecord& source, OvRecord& copy, const std::set<OvString>& keys);
    // Replication: fills copy (a new group of the same type) as a group at
    // destination holding the versions of keys, each pointing at its source
    // here; the source versions list destination as still to be copied to.
    // Saves nothing.
    virtual void replicateFileGroup(const OvPath& destination, OvFileGroup& copy, const std::set<OvString>& keys);
    static void replicateAllVersions(OvFileGroup& source, const OvPath& destination, OvFileGroup& copy);
    // The newest version along "last_key" whose content is a local file,
    // not a cached copy; empty when none.
    OvString getLatestLocalKey();
    // Makes the versions at or below the server's pruned marks this
    // computer's own; true when it marked one.
    static bool localizeObsoleteVersions(OvRecord& record);
    // At most one head revision per volume.
    static bool validateClientFileGroup(const OvRecord& record);

    // Asked to delete the stored content of a pruned version.
    using DeletionScheduler = std::function<void(const OvDsId& group, const OvString& key, const OvString& storageKey)>;
    // Marks the versions check allows as removed, takes them out of the
    // current line, raises marks (volume id to highest pruned counter) and,
    // with keepHistory, keeps copies in "prune_history". True when it pruned
    // one. A pruned key that does not parse throws OvFileKeyFormatException.
    static bool pruneObsoleteVersions(OvRecord& record, OvPruneCheck& check, const DeletionScheduler& scheduleDeletion,
                                      OvRecord& marks, bool keepHistory);
    // Drops incoming versions the stored group lacks whose counters are at
    // or below marks: pruned here before, they must not come back.
    static void filterPrunedVersions(OvRecord& incoming, const OvRecord& stored, const OvRecord& marks);
    // Every ancestor of key stops being a head revision.
    static void markDeadRevisions(OvRecord& map, const OvString& key);
    // Links key's successor on the current line to key's predecessor.
    static void exciseVersion(OvRecord& map, const OvString& key, std::map<OvString, OvString>& nextMap);
    static OvPrunedVersionsSpec makePrunedVersionsSpec() { return {"pruned_versions", false}; }
    static OvPrunedVersionsSpec makeClientPrunedVersionsSpec() { return {"client_pruned_versions", true}; }

    // "report.doc" + "from Laptop": "report (from Laptop).doc".
    static OvString makeConflictName(const OvString& name, const OvString& suffix);

    // Query tests over group records; each returns a new tree owned by the
    // caller. Upload: clean or deleted, not over quota, a global version with
    // a local copy the server lacks and no source. Download: clean or
    // deleted, a global version on the server, requested, not held here.
    static std::unique_ptr<OvTestOp> createNeedsUploadTest();
    static std::unique_ptr<OvTestOp> createNeedsDownloadTest();
    // A version in either map held in a file cache (not "Cache None") with a
    // local copy or a requested download.
    static std::unique_ptr<OvTestOp> createCachedFilesTest();
    // A version in either map cached until its upload, which the server now
    // has.
    static std::unique_ptr<OvTestOp> createCachePendingUploadTest();

    // Sets the download flags of the "global_map" entry named key in a file
    // group's record, creating the map and the entry when needed. The flags
    // are this computer's own, written as local fields.
    static void setEntryDownloadFlags(OvRecord& record, const OvString& key, bool downloadRequested,
                                      bool resumableRequested);

private:
    VersionMap m_localMap;
    VersionMap m_globalMap;
    bool m_localReplica;
    OvString m_lastKey;
    int64_t m_lastModified;
    int64_t m_dateDeleted;
    bool m_tempMonitored;
    bool m_overQuota;
    PrunedVersions m_prunedVersions;
    bool m_deleteAfterReplication;
    bool m_canDiffSync;
};
