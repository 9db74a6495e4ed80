/*
 * Keeps the books of one cache: the file versions it holds, their references and the bytes that
 * count against the limit. A referenced entry has its size in m_locked; an unreferenced one has it
 * in m_evictable and stands in the LRU list. Reservations for files still to come count in
 * m_locked too. initFromDb fills the books from saved records; later insertions and removals write
 * the record first and the books second, so a database error leaves the books unchanged. Evictions
 * for space also update the version in the datastore. Locked methods call one another, so the lock
 * must be recursive.
 */
#include "OvFileCache.h"

#include <utility>

#include "OvAuditDump.h"
#include "OvAuthToken.h"
#include "OvBdbDatabase.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFileCacheRecord.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvStorageManager.h"
#include "OvThreadTaskManager.h"
#include "OvTxn.h"
#include "OvVolume.h"

OvLogger* OvFileCache::s_plog = ovGetLogger(L"datastore.file.cache");

// Hands the records a query of the cache's database finds to the load (the
// walk of a store that offers none of its own).
class OvFileCacheDbListener : public OvDatabaseListener {
public:
    explicit OvFileCacheDbListener(OvFileCache& cache) : m_cache(cache) {}
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override { m_cache.loadRecord(*record, m_entry); }

private:
    OvFileCache& m_cache;
    // Reused for each record of the walk, so load has to set every member, including those a
    // record leaves out.
    OvFileCacheRecord m_entry;
};

namespace {

// Where a stored cache record lies, from whatever of its fields can be read.
OvPath fileCacheRecordPath(const OvString& cacheName, const OvRecord& record)
{
    // Only for log lines about skipped records, so the results of the two reads are ignored. Cache
    // "media", group /a/b and key "k" give /media/a/b/k.
    OvPath groupPath;
    OvString key;
    record.getPathField("group_path", groupPath);
    record.getStringField("group_key", key);
    return OvFileCacheRecord::makeRecordPath(cacheName, groupPath, key);
}

} // namespace

// Books one stored record as unreferenced, since references do not outlive a restart. A bad record
// is logged and skipped, so that it cannot stop the others from loading. insertEntry applies the
// limit here too, so the limit has to be set before the load: at -1 even an empty file is refused,
// because 0 > -1.
void OvFileCache::loadRecord(const OvRecord& record, OvFileCacheRecord& entry)
{
    try {
        entry.load(record);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, m_name << L" - skipping cache record that does not load at "
                                 << fileCacheRecordPath(m_name, record) << L": " << e);
        return;
    }
    OV_LOG(s_plog, 8, m_name << L" - initializing cache entry from DB: " << entry.getGroupPath() << L":"
                             << entry.getGroupKey());
    // A negative size would make room that does not exist: booking -10 on top of 95 bytes gives
    // 85, and a limit of 100 would then admit 15 more.
    if (entry.getGroupKey().empty() || entry.getFileSize() < 0) {
        OV_LOG(s_plog, 5, m_name << L" - skipping cache record with no key or a negative size at "
                                 << fileCacheRecordPath(m_name, record));
        return;
    }
    bool existed = false;
    insertEntry(OvFileGroup::makeFileInfoPath(entry.getGroupPath(), entry.getGroupKey()), entry.getStorageKey(),
                entry.getStorageClass(), entry.getFileSize(), 0, L"insertUnReferenced", existed);
}

namespace {

// The agent name tells the sessions of different caches apart: cache "media" opens its session as
// "FileCache_media".
OvAuthToken fileCacheToken(const OvString& name)
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"FileCache_" + name);
    return token;
}

} // namespace

// The database is not owned and may be null; the books then live in memory only. If open throws,
// no cache comes into being and the destructor does not run.
OvFileCache::OvFileCache(const OvString& name, OvDatabase* database)
    : m_name(name), m_database(database),
      m_session(std::make_unique<OvDatastoreSession>(OvThreadTaskManager::instance()))
{
    m_session->open(fileCacheToken(name));
}

OvFileCache::~OvFileCache()
{
    // An exception leaving a destructor would end the process, so a failed close is only logged.
    try {
        m_session->close();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, m_name << L" - closing the session: " << e);
    }
}

OvString OvFileCache::describe(const OvPath& groupPath, const OvString& key)
{
    return groupPath.getPath() + L":" + key;
}

// Evicts one entry at a time until the usage fits, and takes the new limit even if it never does.
// With 70 bytes locked and 30 evictable, a limit of 50 evicts the 30 and leaves 70 in use; new
// entries are then refused until references are dropped and space is freed. The loop ends because
// each success removes an entry and an empty list makes evictFromLRU return false.
void OvFileCache::setCacheLimit(int64_t limit)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 6, m_name << L" - Setting cache limit to " << limit << L" bytes");
    while (m_locked + m_evictable > limit) {
        if (!evictFromLRU()) {
            OV_LOG(s_plog, 8, m_name << L" - could not reduce cache usage to new limit");
            break;
        }
    }
    // Set last, so that a database error thrown by an eviction leaves the old limit in force.
    m_limit = limit;
}

int64_t OvFileCache::getCacheLimit()
{
    Guard guard(m_lock);
    return m_limit;
}

// Includes reserved bytes, which reserveCapacity adds to m_locked before there is any entry for
// them.
int64_t OvFileCache::getUsage()
{
    Guard guard(m_lock);
    return m_locked + m_evictable;
}

int64_t OvFileCache::getLocked()
{
    Guard guard(m_lock);
    return m_locked;
}

int64_t OvFileCache::getEvictable()
{
    Guard guard(m_lock);
    return m_evictable;
}

// Also true for an entry that is marked for eviction but still referenced; false for a version
// that has only a reservation.
bool OvFileCache::isCached(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    return m_entries.count(OvFileGroup::makeFileInfoPath(groupPath, key)) != 0;
}

// Adds the entry to the map and its size to exactly one of the two totals, chosen by count. False
// has two causes, which existed tells apart: the version is already booked, or it does not fit.
// Filling the cache exactly is allowed: with 80 of 100 bytes used, a size of 20 is accepted and 21
// refused. The caller holds the lock and has ruled out a negative size.
bool OvFileCache::insertEntry(OvString versionPath, OvString storageKey, const OvString& storageClass, int64_t size,
                              int32_t count, const wchar_t* caller, bool& existed)
{
    // One search serves both the test and the insertion. The load hands
    // records on in key order, which is the map's order too for most paths:
    // an entry past the last one goes in at the end after one comparison.
    auto at = m_entries.end();
    if (m_entries.empty() || !(m_entries.rbegin()->first < versionPath))
        at = m_entries.lower_bound(versionPath);
    existed = at != m_entries.end() && at->first == versionPath;
    if (existed)
        return false;
    if (m_locked + m_evictable + size > m_limit) {
        OV_LOG(s_plog, 8, m_name << L" - " << caller << L": capacity exceeded");
        return false;
    }
    const auto inserted = m_entries.emplace_hint(at, std::move(versionPath), Entry());
    Entry& entry = inserted->second;
    entry.refCount = count;
    entry.size = size;
    entry.storageKey = std::move(storageKey);
    entry.storageClass = storageClass;
    if (count == 0) {
        lruPushFront(*inserted);
        m_evictable += size;
    } else {
        m_locked += size;
    }
    return true;
}

// Takes the storage key, class and local size from the version as the group holds them now, so
// they must be set before the call. An empty key is refused like a missing version.
bool OvFileCache::insert(OvFileGroup& group, const OvString& key, int32_t count)
{
    const OvPath& groupPath = group.getPath();
    OvFileInfo* info = key.empty() ? nullptr : group.getFileInfo(key);
    if (!info) {
        OV_LOG(s_plog, 8, m_name << L" - " << (count == 0 ? L"insertUnReferenced" : L"insertReferenced")
                                 << L": no version " << describe(groupPath, key));
        return false;
    }
    return insertValues(groupPath, key, info->getStorageKey(), info->getStorageClass(), info->getLocalSize(), count);
}

// Makes no room for a new entry; that is the job of reserveCapacity. A reservation for the same
// version still counts in m_locked, so it has to be released before the insertion: with a limit of
// 100 and 60 reserved, inserting those 60 bytes comes to 120 and is refused.
bool OvFileCache::insertValues(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                               const OvString& storageClass, int64_t size, int32_t count)
{
    const wchar_t* caller = count == 0 ? L"insertUnReferenced" : L"insertReferenced";
    if (size < 0) {
        OV_LOG(s_plog, 5, m_name << L" - " << caller << L": refusing " << describe(groupPath, key)
                                 << L" with a negative size " << size);
        return false;
    }
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_entries.find(versionPath);
    if (found != m_entries.end()) {
        if (count == 0) {
            OV_LOG(s_plog, 8, m_name << L" - insertUnReferenced: file already cached");
            if (m_database)
                saveEntryToDb(groupPath, key, storageKey, storageClass, size);
            return true;
        }
        OV_LOG(s_plog, 8, m_name << L" - insertReferenced: file already cached");
        // An entry already booked gains one more reference and keeps its key and size. The call
        // takes the lock a second time on this thread.
        return addReference(groupPath, key);
    }
    // Tested before the record is written, so that a refused file leaves no record behind.
    // insertEntry repeats the test because the load calls it directly.
    if (m_locked + m_evictable + size > m_limit) {
        OV_LOG(s_plog, 8, m_name << L" - " << caller << L": capacity exceeded");
        return false;
    }
    // The record first: a failed write leaves the books as they were.
    if (m_database)
        saveEntryToDb(groupPath, key, storageKey, storageClass, size);
    bool existed = false;
    return insertEntry(versionPath, storageKey, storageClass, size, count, caller, existed);
}

bool OvFileCache::insertUnreferenced(OvFileGroup& group, const OvString& key)
{
    Guard guard(m_lock);
    return insert(group, key, 0);
}

bool OvFileCache::insertUnreferenced(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                                     const OvString& storageClass, int64_t size)
{
    Guard guard(m_lock);
    // insertValues does not check the key, and a record saved without one would be skipped at the
    // next load.
    if (key.empty())
        return false;
    return insertValues(groupPath, key, storageKey, storageClass, size, 0);
}

bool OvFileCache::insertReferenced(OvFileGroup& group, const OvString& key)
{
    Guard guard(m_lock);
    return insert(group, key, 1);
}

// The first reference takes the entry off the LRU list, which is what protects it from eviction,
// and moves its size from evictable to locked; total usage stays the same. Later references only
// raise the count. A pending eviction mark stays set, so the entry still goes when its last
// reference does.
bool OvFileCache::addReference(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    auto found = m_entries.find(OvFileGroup::makeFileInfoPath(groupPath, key));
    if (found == m_entries.end()) {
        OV_LOG(s_plog, 8, m_name << L" - addReference: file not found");
        return false;
    }
    Entry& entry = found->second;
    if (entry.refCount == 0) {
        lruErase(entry);
        m_evictable -= entry.size;
        m_locked += entry.size;
    }
    ++entry.refCount;
    OV_LOG(s_plog, 9, L"addReference: " << entry.storageKey << L" new count = " << entry.refCount);
    return true;
}

// Dropping the last reference makes the entry evictable again or, if evictFile has marked it,
// removes the entry, its record and its file at once. False means that nothing was dropped.
bool OvFileCache::removeReference(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_entries.find(versionPath);
    if (found == m_entries.end()) {
        OV_LOG(s_plog, 8, m_name << L" - removeReference: file not found");
        return false;
    }
    Entry& entry = found->second;
    if (entry.refCount <= 0) {
        // Callers drop only references they hold; a count below zero would
        // book the entry twice.
        OV_LOG(s_plog, 5, m_name << L" - removeReference: " << versionPath << L" holds no reference");
        return false;
    }
    // The count has to stay at 1 here. unbook uses it to choose which total to lower, and at 0 it
    // would try to take the entry off an LRU list it is not on.
    if (entry.refCount == 1 && entry.pendingEviction) {
        OV_LOG(s_plog, 8, m_name << L" - removeReference: evicting file with pending eviction and zero refcount: "
                                 << versionPath);
        evictEntry(versionPath);
        return true;
    }
    --entry.refCount;
    OV_LOG(s_plog, 9, L"removeReference: " << entry.storageKey << L" new count = " << entry.refCount);
    if (entry.refCount == 0) {
        OV_LOG(s_plog, 8, m_name << L" - removeReference: pushing unreferenced to LRU: " << versionPath);
        lruPushFront(*found);
        m_evictable += entry.size;
        m_locked -= entry.size;
    }
    return true;
}

// Sets space aside for a file before its bytes arrive, evicting unreferenced entries as needed.
// Nothing is written to the database, so a reservation lasts only as long as this object.
bool OvFileCache::reserveCapacity(const OvPath& groupPath, const OvString& key, int64_t size)
{
    Guard guard(m_lock);
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    OV_LOG(s_plog, 8, m_name << L" - reserveCapacity: " << size << L" bytes" << L" for " << describe(groupPath, key));
    if (size < 0) {
        OV_LOG(s_plog, 5, m_name << L" - reserveCapacity: refusing a negative size " << size);
        return false;
    }
    // A repeated request succeeds without booking more; the size of the first one stands, whatever
    // size is passed now.
    if (m_reservations.count(versionPath) != 0) {
        OV_LOG(s_plog, 8, m_name << L" - capacity already reserved");
        return true;
    }
    // Locked bytes cannot be evicted, so a request that does not fit beside them is refused before
    // any file is sacrificed for it.
    if (m_locked + size > m_limit) {
        OV_LOG(s_plog, 8, m_name << L" - reserveCapacity: insufficient free or evictable capacity");
        return false;
    }
    // With a limit of 100, 30 locked, 60 evictable and a size of 40, the test above passes at 70,
    // but the sum here is 130, so entries go until at most 30 evictable bytes are left.
    while (m_locked + m_evictable + size > m_limit) {
        OV_LOG(s_plog, 8, m_name << L" - reserveCapacity: evicting file from LRU");
        if (!evictFromLRU()) {
            // Only entries whose groups cannot be read now are left.
            OV_LOG(s_plog, 8, m_name << L" - reserveCapacity: nothing more can be evicted now");
            // Entries evicted by earlier rounds stay evicted, although the reservation fails.
            return false;
        }
    }
    // Counted as locked, so that no other insertion or reservation can take the space and no
    // eviction can count on it.
    m_locked += size;
    m_reservations.emplace(versionPath, size);
    return true;
}

// Undoes reserveCapacity by the size remembered for the version, so the caller need not know it.
// Called before the arrived file is inserted, or when it will not arrive. A version without a
// reservation is only logged.
void OvFileCache::releaseReservedCapacity(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, m_name << L" - releaseReservedCapacity: " << describe(groupPath, key));
    auto found = m_reservations.find(OvFileGroup::makeFileInfoPath(groupPath, key));
    if (found == m_reservations.end()) {
        OV_LOG(s_plog, 8, m_name << L" - no capacity reserved for file");
        return;
    }
    const int64_t size = found->second;
    m_reservations.erase(found);
    OV_LOG(s_plog, 8, m_name << L" - releasing " << size << L" reserved bytes");
    if (m_locked >= size)
        m_locked -= size;
    else
        OV_LOG(s_plog, 5, m_name << L" - releaseReservedCapacity: insufficient reserve");
}

// Evicts at most one entry; callers repeat the call until enough space is free. False means either
// that the list is empty or that none of its entries can go at present.
bool OvFileCache::evictFromLRU()
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, m_name << L" - evicting file from LRU");
    if (!m_lruHead) {
        OV_LOG(s_plog, 8, m_name << L" - evictFromLRU: no files evictable");
        return false;
    }
    // From the head; an entry that has to stay for now keeps its place, so
    // that it is the first tried at the next eviction.
    for (Item* item = m_lruHead; item;) {
        // The path is copied and the item advanced before the attempt, because a successful
        // tryEvict erases the map node that item points to.
        const OvString versionPath = item->first;
        item = item->second.lruNext;
        if (tryEvict(versionPath))
            return true;
    }
    OV_LOG(s_plog, 8, m_name << L" - evictFromLRU: no file can be evicted now");
    return false;
}

// Evicts one unreferenced entry in a fixed order: read the group, remove the cache record, save
// the changed version, unbook the entry, delete the file. Each step that can fail comes before the
// file is touched. If the group or the version is gone, there is nothing to save and the file is
// simply deleted. False leaves the entry booked; a database error is thrown.
bool OvFileCache::tryEvict(const OvString& versionPath)
{
    OvPath groupPath;
    OvString key;
    OvFileGroup::splitFileInfoPath(versionPath, groupPath, key);
    OV_LOG(s_plog, 8, m_name << L" - popped file " << describe(groupPath, key) << L" from LRU");
    // The path must come from the LRU list: at() throws for a version that is not booked.
    Entry& entry = m_entries.at(versionPath);

    std::unique_ptr<OvFileGroup> group;
    const Lookup lookup = lookupFileGroup(groupPath, group);
    if (lookup == Lookup::Failed) {
        // The version may exist only here: its file stays until its group
        // can be read.
        OV_LOG(s_plog, 5, m_name << L" - evictFromLRU: file group lookup failed at " << groupPath
                                 << L"; keeping " << describe(groupPath, key) << L" for a later eviction");
        return false;
    }
    OvFileInfo* info = nullptr;
    if (lookup == Lookup::Found) {
        info = group->getFileInfo(key);
        if (!info)
            OV_LOG(s_plog, 5, m_name << L" - evictFromLRU: file group " << key << L" not found in group "
                                     << groupPath);
    } else {
        OV_LOG(s_plog, 5, m_name << L" - evictFromLRU: file group " << groupPath << L" is gone");
    }

    // The record leaves the database before anything else changes: a failed
    // remove throws with the books and the version as they were.
    if (m_database)
        removeEntryFromDb(groupPath, key);
    bool deleteFile = true;
    if (info) {
        // A version the server has can lose its local copy, so its local details are cleared.
        // Otherwise this file may be the only copy: it stays on disk, and the version keeps the
        // storage key by which it can be found later. The entry leaves the books in both cases, so
        // a file awaiting upload no longer counts towards usage.
        if (info->isPresentOnServer()) {
            info->setHaveLocalCopy(false);
            info->setStorageKey(OvString());
            info->setStorageClass(OvString());
        } else {
            OV_LOG(s_plog, 8, m_name << L" - marking LRU file for deletion pending upload");
            info->setCacheName(OvFileInfo::kCachePendingUpload);
            deleteFile = false;
        }
        // Saved before the file is deleted, so that no stored version is left naming a file that
        // has gone.
        const int32_t status = m_session->saveObject(*group, 0);
        if (status != OvVolume::VOL_STATUS_OK) {
            // The version still names the file: keep both, and the record.
            OV_LOG(s_plog, 5, m_name << L" - evictFromLRU: saving " << describe(groupPath, key) << L" failed with status "
                                     << status << L"; keeping it for a later eviction");
            // Puts back the record removed above, so that the entry is found again after a
            // restart.
            if (m_database)
                saveEntryToDb(groupPath, key, entry);
            return false;
        }
    }
    // Copied first, since unbook erases the map node that entry refers to.
    const OvString storageKey = entry.storageKey;
    unbook(m_entries.find(versionPath));
    if (deleteFile)
        unlinkFile(storageKey);
    return true;
}

// Removes the version from the cache together with its file, but unlike tryEvict neither reads nor
// changes its group in the datastore. True does not mean the file is gone: a referenced entry is
// only marked, and removeReference finishes the job when the last reference is dropped.
bool OvFileCache::evictFile(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, m_name << L" - evictFile: " << describe(groupPath, key));
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_entries.find(versionPath);
    if (found == m_entries.end()) {
        OV_LOG(s_plog, 8, m_name << L" - file not cached");
        return false;
    }
    if (found->second.refCount != 0) {
        OV_LOG(s_plog, 8, m_name << L" - evictFileGroup: file referenced. marked for pending eviction");
        found->second.pendingEviction = true;
        return true;
    }
    evictEntry(versionPath);
    return true;
}

// Takes the entry out of the books and the database but leaves its file on disk for the caller to
// deal with. A reference still held, even the caller's own, blocks this, so the caller drops its
// own first.
int OvFileCache::releaseFile(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, m_name << L" - releaseFile: " << describe(groupPath, key));
    const OvString versionPath = OvFileGroup::makeFileInfoPath(groupPath, key);
    auto found = m_entries.find(versionPath);
    if (found == m_entries.end()) {
        OV_LOG(s_plog, 5, m_name << L" - file not cached");
        return kNotCached;
    }
    if (found->second.refCount != 0) {
        OV_LOG(s_plog, 7, m_name << L" - releaseFile: file referenced; not releasing");
        return kReferenced;
    }
    removeEntry(versionPath);
    return kReleased;
}

void OvFileCache::evictEntry(const OvString& versionPath)
{
    // Copied because removeEntry destroys the entry. The file goes last: if removing the record
    // throws, the file, the record and the books all remain.
    const OvString storageKey = m_entries.at(versionPath).storageKey;
    removeEntry(versionPath);
    unlinkFile(storageKey);
}

// The version must be booked, since unbook uses the iterator unchecked. A database error is thrown
// before the books change.
void OvFileCache::removeEntry(const OvString& versionPath)
{
    auto found = m_entries.find(versionPath);
    if (m_database) {
        OvPath groupPath;
        OvString key;
        OvFileGroup::splitFileInfoPath(versionPath, groupPath, key);
        removeEntryFromDb(groupPath, key);
    }
    unbook(found);
}

// Lowers the total that the entry's count says it is in, so the count must still match where the
// entry is booked. The list links have to be undone before the erase, or its neighbours would
// point to a destroyed node.
void OvFileCache::unbook(EntryMap::iterator it)
{
    Entry& entry = it->second;
    if (entry.refCount != 0) {
        m_locked -= entry.size;
    } else {
        lruErase(entry);
        m_evictable -= entry.size;
    }
    m_entries.erase(it);
}

// The entry must be unreferenced and not yet on the list. The list stores pointers to the map's
// own nodes, which requires a map whose nodes keep their address while other entries come and go.
void OvFileCache::lruPushFront(Item& item)
{
    Entry& entry = item.second;
    entry.lruPrev = nullptr;
    entry.lruNext = m_lruHead;
    if (m_lruHead)
        m_lruHead->second.lruPrev = &item;
    m_lruHead = &item;
    ++m_lruSize;
}

// The entry must be on the list. One that is not has no previous item and would be taken for the
// head, and its empty next link would then cut off the whole list. Taking B out of A, B, C links A
// to C; taking A out makes B the head.
void OvFileCache::lruErase(Entry& entry)
{
    if (entry.lruPrev)
        entry.lruPrev->second.lruNext = entry.lruNext;
    else
        m_lruHead = entry.lruNext;
    if (entry.lruNext)
        entry.lruNext->second.lruPrev = entry.lruPrev;
    entry.lruPrev = nullptr;
    entry.lruNext = nullptr;
    --m_lruSize;
}

// A failure is reported by false and never thrown as an OvException. Callers ignore the result, as
// the entry has left the books by then.
bool OvFileCache::unlinkFile(const OvString& storageKey)
{
    OV_LOG(s_plog, 8, L"unlinking file at " << storageKey);
    try {
        return OvStorageManager::instance().removeFile(storageKey) == 0;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 8, m_name << L" - could not unlink " << storageKey << L": " << e);
        return false;
    }
}

// Separates a group that no longer exists from one that cannot be read now, because tryEvict
// deletes the file for the first and keeps it for the second. A deleted group or an object of
// another type counts as gone; any other error, or a missing object, counts as failed.
OvFileCache::Lookup OvFileCache::lookupFileGroup(const OvPath& groupPath, std::unique_ptr<OvFileGroup>& out)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session->getObject(object, groupPath);
    if (status == OvVolume::VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 5, m_name << L" - file group lookup failed at " << groupPath << L" with status " << status);
        return Lookup::Gone;
    }
    if (status != OvVolume::VOL_STATUS_OK || !object) {
        OV_LOG(s_plog, 5, m_name << L" - file group lookup failed at " << groupPath << L" with status " << status);
        return Lookup::Failed;
    }
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group) {
        OV_LOG(s_plog, 5, m_name << L" - bad file group at " << groupPath);
        return Lookup::Gone;
    }
    if (group->isDeleted())
        return Lookup::Gone;
    // Hands ownership over to out; on the earlier returns object still owns what was read and
    // deletes it.
    object.release();
    out.reset(group);
    return Lookup::Found;
}

void OvFileCache::saveEntryToDb(const OvPath& groupPath, const OvString& key, const Entry& entry)
{
    saveEntryToDb(groupPath, key, entry.storageKey, entry.storageClass, entry.size);
}

// Writes the record in a transaction of its own and throws if that fails, which stops insertValues
// before it changes the books. A record already at that path belongs to the same version, since
// the path is made from cache name, group path and key.
void OvFileCache::saveEntryToDb(const OvPath& groupPath, const OvString& key, const OvString& storageKey,
                                const OvString& storageClass, int64_t size)
{
    OvFileCacheRecord entry(m_name, groupPath, key, storageKey, storageClass, size);
    OvRecord record;
    entry.save(record);
    std::unique_ptr<OvTxn> txn = m_database->createTxn();
    txn->start();
    const OvDatabaseStatus status =
        m_database->saveRecord(OvFileCacheRecord::makeRecordPath(m_name, groupPath, key), record, txn.get());
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, 5, m_name << L" - db error " << status << L" saving cache record for file "
                                 << describe(groupPath, key));
        txn->abort();
        OV_THROW(OvDatabaseException(L"could not save file cache record"));
    }
    txn->commit();
}

// Throws on a database error, so that callers stop before they change the books or delete the
// file. A record that is not there is only logged: the wanted state is reached, and the entry can
// still be removed.
void OvFileCache::removeEntryFromDb(const OvPath& groupPath, const OvString& key)
{
    std::unique_ptr<OvTxn> txn = m_database->createTxn();
    txn->start();
    const OvDatabaseStatus status =
        m_database->remove(OvFileCacheRecord::makeRecordPath(m_name, groupPath, key), txn.get());
    if (status == OV_DB_SUCCESS) {
        txn->commit();
        return;
    }
    txn->abort();
    if (status == OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 5, m_name << L" - removeEntryFromDb - " << describe(groupPath, key) << L" not found");
        return;
    }
    OV_LOG(s_plog, 5, m_name << L" - db error " << status << L" removing cache record for file "
                             << describe(groupPath, key));
    OV_THROW(OvDatabaseException(L"could not remove file cache record"));
}

// Loads the saved entries of this cache as unreferenced, so all of them start out evictable.
// Without a database the cache starts empty.
void OvFileCache::initFromDb()
{
    // The books change under the cache's lock like at any other call, so a
    // caller that reaches the cache during its load waits for the whole of
    // it. Order: this lock, then the database's (as for every write here).
    Guard guard(m_lock);
    if (m_database) {
        const OvPath path(L"/" + m_name);
        if (auto* bdb = dynamic_cast<OvBdbDatabase*>(m_database)) {
            // The walk hands each record on as it reads it, instead of
            // collecting them all first as a query does; loading touches
            // only the books, never the database.
            OvFileCacheRecord entry;
            bdb->forEachRecordBelow(path, [&](const OvRecord& record) { loadRecord(record, entry); });
        } else {
            OvQuery query;
            query.setPath(path);
            // Lives only until the end of this block, so the query has to deliver its records
            // before executeQuery returns.
            OvFileCacheDbListener listener(*this);
            m_database->executeQuery(query, listener);
        }
    }
    OV_LOG(s_plog, 8, m_name << L" - initialized caches from db: " << m_evictable << L" bytes cached");
}

// Returns copies made under the lock, which stay valid while the cache goes on changing.
std::vector<OvFileCache::EntryInfo> OvFileCache::getEntries()
{
    Guard guard(m_lock);
    std::vector<EntryInfo> out;
    for (const auto& item : m_entries) {
        const Entry& e = item.second;
        out.push_back({item.first, e.refCount, e.size, e.storageKey, e.storageClass, e.pendingEviction});
    }
    return out;
}

// Walks the list from the head, the same way evictFromLRU looks for an entry to evict.
std::vector<OvString> OvFileCache::getEvictionOrder()
{
    Guard guard(m_lock);
    std::vector<OvString> order;
    order.reserve(m_lruSize);
    for (const Item* item = m_lruHead; item; item = item->second.lruNext)
        order.push_back(item->first);
    return order;
}

// -1 stands for no reservation, since 0 is a size that reserveCapacity accepts.
int64_t OvFileCache::getReserved(const OvPath& groupPath, const OvString& key)
{
    Guard guard(m_lock);
    auto found = m_reservations.find(OvFileGroup::makeFileInfoPath(groupPath, key));
    return found == m_reservations.end() ? -1 : found->second;
}

// Holds the lock throughout, so that totals and lists agree with each other. Sections with nothing
// in them are left out.
void OvFileCache::auditDump(OvAuditDump& dump)
{
    Guard guard(m_lock);
    dump.beginElement(L"cache");
    dump.addAttribute(L"name", m_name);
    dump.addAttribute(L"limit", m_limit);
    // Covers reservations as well: a referenced file of 30 bytes and a reservation of 20 show as
    // 50, so the sizes under "cachedfiles" alone need not add up to it.
    dump.addAttribute(L"locked", m_locked);
    dump.addAttribute(L"evictable", m_evictable);
    if (!m_entries.empty()) {
        dump.beginElement(L"cachedfiles");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_entries.size()));
        for (const auto& item : m_entries) {
            const Entry& e = item.second;
            dump.beginElement(L"file");
            dump.addAttribute(L"path", item.first);
            if (e.refCount != 0)
                dump.addAttribute(L"refcount", static_cast<int>(e.refCount));
            if (e.pendingEviction)
                dump.addAttribute(L"pending_eviction", true);
            dump.addAttribute(L"size", e.size);
            dump.addAttribute(L"key", e.storageKey);
            if (!e.storageClass.empty())
                dump.addAttribute(L"class", e.storageClass);
            dump.endElement();
        }
        dump.endElement();
    }
    if (!m_reservations.empty()) {
        dump.beginElement(L"reserve");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_reservations.size()));
        for (const auto& item : m_reservations) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", item.first);
            dump.addAttribute(L"size", item.second);
            dump.endElement();
        }
        dump.endElement();
    }
    if (m_lruHead) {
        dump.beginElement(L"lru");
        dump.addAttribute(L"size", static_cast<uint64_t>(m_lruSize));
        for (const Item* item = m_lruHead; item; item = item->second.lruNext) {
            dump.beginElement(L"file");
            dump.addAttribute(L"path", item->first);
            dump.endElement();
        }
        dump.endElement();
    }
    dump.endElement();
}
