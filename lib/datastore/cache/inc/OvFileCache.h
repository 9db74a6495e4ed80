// One named, size-limited cache of file versions on the local disk. It keeps
// the books only: which versions (group path and file key) it holds, each
// one's size and storage key, how many users reference each, which
// unreferenced ones may be evicted and in which order, and the capacity
// reserved for downloads in progress. Every entry is persisted as an
// OvFileCacheRecord in the file-cache database, so the cache survives a
// restart. On eviction it updates the version in the datastore and deletes
// the stored file through the storage manager. Created and driven only by
// the file cache manager, from any thread.
//
// Lock: one recursive lock per cache, held for every public operation,
// including its database writes, the blocking datastore calls of an eviction
// and the storage manager's remove. The manager's lock is always taken
// before it; the cache never calls the manager.
//
// Books: locked = sizes of referenced entries + reservations; evictable =
// sizes of unreferenced entries = the sum over the eviction list. A database
// write happens before the books change, so a failed write (thrown as
// OvDatabaseException) leaves them as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"
#include "OvString.h"

class OvAuditDump;
class OvDatabase;
class OvDatastoreSession;
class OvFileCacheRecord;
class OvFileGroup;
class OvLogger;
class OvRecord;

class OvFileCache {
public:
    // What tests and dumps read of one entry.
    struct EntryInfo {
        OvString path; // version path
        int32_t refCount;
        int64_t size;
        OvString storageKey;
        OvString storageClass;
        bool pendingEviction;
    };

    // Releases an entry by its version path.
    static constexpr int kReleased = 0;
    static constexpr int kNotCached = 1;
    static constexpr int kReferenced = 2;

    // database (not owned, may be null: nothing persisted) belongs to the
    // manager and outlives the cache. The limit is -1: nothing fits until
    // setCacheLimit.
    OvFileCache(const OvString& name, OvDatabase* database);
    // Writes nothing and deletes no file: the next start finds the cache as
    // it was.
    ~OvFileCache();
    OvFileCache(const OvFileCache&) = delete;
    OvFileCache& operator=(const OvFileCache&) = delete;

    // Evicts until the usage fits, then stores the limit even when it does
    // not ("could not reduce cache usage to new limit").
    void setCacheLimit(int64_t limit);
    int64_t getCacheLimit();
    int64_t getUsage();
    int64_t getLocked();
    int64_t getEvictable();
    const OvString& getName() const { return m_name; }

    bool isCached(const OvPath& groupPath, const OvString& key);
    // Books the group's version of key ("local_size", storage key and class)
    // with no reference and persists it; never evicts. An entry that exists
    // stays as it is, its record written again. False for a missing version,
    // a negative size or one over the limit.
    bool insertUnreferenced(OvFileGroup& group, const OvString& key);
    // The same for a version known by its values instead of its group (a
    // version given back to the cache after its file could not leave it).
    bool insertUnreferenced(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                            const OvString& storageClass, int64_t size);
    // As insertUnreferenced with one reference; an existing entry gets one
    // more reference instead and nothing is written.
    bool insertReferenced(OvFileGroup& group, const OvString& key);
    bool addReference(const OvPath& groupPath, const OvString& key);
    // The last reference of an entry marked for eviction evicts it.
    bool removeReference(const OvPath& groupPath, const OvString& key);
    // Room for a version about to be fetched, evicting unreferenced entries
    // as needed; refused (nothing evicted) when the referenced entries and
    // reservations leave too little. A second reservation for a version
    // changes nothing.
    bool reserveCapacity(const OvPath& groupPath, const OvString& key, int64_t size);
    void releaseReservedCapacity(const OvPath& groupPath, const OvString& key);
    // Evicts the head of the eviction list (the most recently released
    // entry). A version the server has loses its file and local-copy state;
    // one it lacks keeps its file and becomes "Cache pending upload". An
    // entry whose group cannot be read now (a datastore error, not a removed
    // group) keeps its file and entry and is tried again at the next
    // eviction, the next entry going instead. False when none could go.
    bool evictFromLRU();
    // Evicts the version now, or once its last reference goes; its datastore
    // record is left alone. False when it is not cached.
    bool evictFile(const OvPath& groupPath, const OvString& key);
    // Takes an unreferenced version out of the cache and keeps its file:
    // kReleased, kNotCached or kReferenced.
    int releaseFile(const OvPath& groupPath, const OvString& key);
    // Loads the cache's records, unreferenced, each to the head of the
    // eviction list in read order; records that do not load, do not fit or
    // repeat an entry are skipped (and stay in the database). The limit must
    // be set first.
    void initFromDb();
    void auditDump(OvAuditDump& dump);

    // Entries in version-path order, and the eviction list from its head.
    std::vector<EntryInfo> getEntries();
    std::vector<OvString> getEvictionOrder();
    int64_t getReserved(const OvPath& groupPath, const OvString& key);

    static OvLogger* s_plog;

private:
    struct Entry;
    // A map item: the version path and its entry.
    using Item = std::pair<const OvString, Entry>;
    struct Entry {
        // Neighbours on the eviction list (null at its ends); only an
        // unreferenced entry is on it. Threaded through the entries, so
        // booking one costs no allocation besides its map node.
        Item* lruPrev = nullptr;
        Item* lruNext = nullptr;
        int32_t refCount = 0;
        int64_t size = 0;
        OvString storageKey;
        OvString storageClass;
        bool pendingEviction = false;
    };
    // Entries by version path; a map node stays in place while its entry is
    // booked, so the eviction list links the map's items.
    using EntryMap = std::map<OvString, Entry>;
    enum class Lookup { Found, Gone, Failed };
    using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

    friend class OvFileCacheDbListener;

    // The books of a new entry (no database write); false when it exists
    // (existed set) or does not fit.
    bool insertEntry(OvString versionPath, OvString storageKey, const OvString& storageClass, int64_t size,
                     int32_t count, const wchar_t* caller, bool& existed);
    bool insert(OvFileGroup& group, const OvString& key, int32_t count);
    bool insertValues(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                      const OvString& storageClass, int64_t size, int32_t count);
    bool tryEvict(const OvString& versionPath);
    void saveEntryToDb(const OvPath& groupPath, const OvString& key, const Entry& entry);
    void saveEntryToDb(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                       const OvString& storageClass, int64_t size);
    void removeEntryFromDb(const OvPath& groupPath, const OvString& key);
    // Database record first, then the books; the stored file stays.
    void removeEntry(const OvString& versionPath);
    void evictEntry(const OvString& versionPath);
    void unbook(EntryMap::iterator it);
    void lruPushFront(Item& item);
    void lruErase(Entry& entry);
    // Books one stored record at the load, read into entry (reused from
    // record to record); one that does not load or is refused is logged and
    // skipped.
    void loadRecord(const OvRecord& record, OvFileCacheRecord& entry);
    bool unlinkFile(const OvString& storageKey);
    Lookup lookupFileGroup(const OvPath& groupPath, std::unique_ptr<OvFileGroup>& out);
    static OvString describe(const OvPath& groupPath, const OvString& key);

    int64_t m_limit = -1;
    int64_t m_locked = 0;
    int64_t m_evictable = 0;
    OvString m_name;
    EntryMap m_entries;
    std::map<OvString, int64_t> m_reservations;
    // The eviction list: its head goes first.
    Item* m_lruHead = nullptr;
    size_t m_lruSize = 0;
    OvDatabase* m_database;
    std::unique_ptr<OvDatastoreSession> m_session;
    ACE_Recursive_Thread_Mutex m_lock;
};
