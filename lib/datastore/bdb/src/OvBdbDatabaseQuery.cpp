// The query side of OvBdbDatabase: choosing an index or a scan of the primary
// for a query, running it, and the parent map that answers recursive
// membership.
#include "OvBdbDatabase.h"
#include "OvSoleOwner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include <ace/Guard_T.h>
#include <db_cxx.h>

#include "OvBdbCursor.h"
#include "OvBdbError.h"
#include "OvBdbIndexSupport.h"
#include "OvBdbKey.h"
#include "OvBdbRecordIterator.h"
#include "OvBdbRecursiveMembershipQueryTester.h"
#include "OvBdbRwLock.h"
#include "OvBdbStoredValue.h"
#include "OvContigBuf.h"
#include "OvDataBlock.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreObject.h"
#include "OvDbt.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordDump.h"

namespace {

using ParentGuard = ACE_Guard<ACE_Thread_Mutex>;

// What one bulk read of a walk asks for: many small records per cursor call.
constexpr uint32_t kBulkReadBytes = 256 * 1024;

uint32_t pageSizeOf(Db* db)
{
    uint32_t size = 0;
    if (db->get_pagesize(&size) != 0)
        size = 64 * 1024; // the largest page Berkeley DB makes
    return size;
}

// The bulk buffer of a walk over db: a page at least.
std::vector<uint32_t> bulkBufferFor(Db* db)
{
    return std::vector<uint32_t>((std::max<uint32_t>(kBulkReadBytes, pageSizeOf(db)) + 3) / 4);
}

// One bulk read of the pairs from the cursor's step at position on, into
// pairs over bulk. The pairs are read in bulk, as many as fill the buffer per
// cursor call: a call per record costs the cursor's set-up, latching and page
// pinning each time, which was most of a walk's cost. A failed read leaves
// the cursor where it was: the same step is taken again with room for the
// pair (sizes in whole KiB).
int readBulkPairs(Dbc* cursor, Dbt& key, Dbt& pairs, std::vector<uint32_t>& bulk, uint32_t position)
{
    pairs.set_flags(DB_DBT_USERMEM);
    for (;;) {
        pairs.set_data(bulk.data());
        pairs.set_ulen(static_cast<uint32_t>(bulk.size() * 4));
        const int rc = cursor->get(&key, &pairs, position | DB_MULTIPLE_KEY);
        if (rc != DB_BUFFER_SMALL)
            return rc;
        bulk.resize(((pairs.get_size() + 1023) / 1024) * 1024 / 4);
    }
}

const OvString kCollection(L"OvCollection");

// Whether a scan of prefix's keys, which starts at prefix's own key, has
// passed them: the key's text no longer begins with prefix's, ignoring
// letter case. Never for the root.
bool isPastPrefix(const OvString& text, const OvString& prefix)
{
    if (prefix == L"/")
        return false;
    bool stop = text.size() < prefix.size();
    for (size_t i = 0; !stop && i < prefix.size(); ++i)
        stop = text[i] != prefix[i]
               && std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i]));
    return stop;
}

// A scan of the primary from the query path's key while the keys' texts
// begin with the query path's text, ignoring letter case.
class OvBdbPrimaryRecordIterator : public OvBdbRecordIterator {
public:
    OvBdbPrimaryRecordIterator(OvBdbCursor cursor, const OvPath& path)
        : OvBdbRecordIterator(std::move(cursor), L"primary", path, false), m_path(path)
    {
    }

protected:
    int positionCursor() override
    {
        OvBdbKey start;
        start.putPath(m_path);
        start.copyForCursor(keyBuffer());
        return getCursor()->get(&keyBuffer(), &valueBuffer(), DB_SET_RANGE);
    }

    // positionCursor builds its own key.
    void getStartKey(OvBdbKey&) override {}

    bool shouldStop(const Dbt& key) override
    {
        // The path read here is the one the base path test reads next.
        OvPath other;
        const OvPath& keyPath = &key == &keyBuffer() ? currentKeyPath() : (other = OvDbt::toPath(key));
        const bool stop = isPastPrefix(keyPath.getPath(), m_path.getPath());
        OV_LOG(s_plog, 8, L"shouldStop(): query path " << m_path << L", current path " << keyPath << L", stop: "
                                                        << stop);
        return stop;
    }

private:
    OvPath m_path;
};

int64_t nowMillis()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return micros / 1000000 * 1000 + micros % 1000000 / 1000;
}

} // namespace

void OvBdbDatabase::enableRecursiveMembershipQueries()
{
    OvBdbRwLock::WriteGuard guard(*m_lock);
    if (isOpen())
        OV_THROW(OvBdbException(L"recursive membership queries must be enabled *before* opening database"));
    m_recursiveMembership = true;
}

std::unique_ptr<OvRecordIterator> OvBdbDatabase::createRecordIterator(OvQuery& query, OvString& indexName)
{
    std::unique_ptr<OvRecordIterator> iterator;
    for (auto& index : m_indexes) {
        if (index->createIterator(query, iterator)) {
            indexName = index->getIndexName();
            return iterator;
        }
    }
    OV_LOG(s_plog, 7, L"Unindexed query.  Performing table scan: " << query);
    indexName = L"primary";
    return std::make_unique<OvBdbPrimaryRecordIterator>(OvBdbCursor(m_db.get()), query.getPath());
}

bool OvBdbDatabase::readIndexed(const char* field, const OvValue& value, std::vector<std::unique_ptr<OvRecord>>& out,
                                OvTxn* txn)
{
    // A transaction under way goes before a waiting close, as its other
    // steps do.
    OvBdbRwLock::ReadGuard guard(*m_lock, txn != nullptr);
    requireOpen();
    DbTxn* dbTxn = nullptr;
    if (!toDbTxn(txn, dbTxn))
        return false;
    for (auto& index : m_indexes)
        if (index->readEqual(field, value, out, dbTxn))
            return true;
    return false;
}

void OvBdbDatabase::forEachRecord(size_t batchSize, const std::function<void(std::unique_ptr<OvRecord>)>& handle)
{
    if (batchSize == 0)
        batchSize = 1;
    std::string lastKey;
    bool started = false;
    bool done = false;
    // The pairs are read in bulk (readBulkPairs): a cursor call per record
    // cost about as much as parsing the record it read. The buffer outlives
    // the batches; a batch ends within a bulk read, and the next one
    // positions after the last key handed on, as before.
    std::vector<uint32_t> bulk;
    while (!done) {
        std::vector<std::unique_ptr<OvRecord>> batch;
        {
            OvBdbRwLock::ReadGuard guard(*m_lock);
            requireOpen();
            if (bulk.empty())
                bulk = bulkBufferFor(m_db.get());
            OvBdbReadBuffers buffers;
            OvBdbCursor cursor(m_db.get());
            Dbt pairs;
            auto readPairs = [&](uint32_t position) {
                return readBulkPairs(cursor.get(), buffers.key, pairs, bulk, position);
            };
            int rc;
            // Set when the first pair of the read is the last key handed on,
            // which the previous batch delivered already.
            bool skipFirst = false;
            if (!started) {
                rc = readPairs(DB_FIRST);
            } else {
                // The buffer is Berkeley DB's to reallocate: a malloc'd copy.
                void* start = std::malloc(lastKey.size());
                if (!start)
                    OV_THROW(OvBdbException(L"out of memory"));
                std::memcpy(start, lastKey.data(), lastKey.size());
                buffers.key.set_data(start);
                buffers.key.set_size(static_cast<uint32_t>(lastKey.size()));
                rc = readPairs(DB_SET_RANGE);
                skipFirst = true;
            }
            while (rc == 0 && batch.size() < batchSize) {
                DbMultipleKeyDataIterator pair(pairs);
                Dbt key;
                Dbt value;
                while (batch.size() < batchSize && pair.next(key, value)) {
                    if (skipFirst) {
                        skipFirst = false;
                        if (key.get_size() == lastKey.size()
                            && std::memcmp(key.get_data(), lastKey.data(), lastKey.size()) == 0)
                            continue;
                    }
                    std::unique_ptr<OvRecord> record =
                        OvBdbStoredValue::readStoredRecord(value.get_data(), value.get_size());
                    if (record)
                        batch.push_back(std::move(record));
                    else
                        OV_LOG(s_plog, 5, this << L".forEachRecord: unreadable stored value at "
                                               << OvDbt::toPath(key));
                    lastKey.assign(static_cast<const char*>(key.get_data()), key.get_size());
                    started = true;
                }
                if (batch.size() < batchSize)
                    rc = readPairs(DB_NEXT);
            }
            if (rc == DB_NOTFOUND)
                done = true;
            else if (rc != 0) {
                OV_LOG(s_plog, 3, this << L".forEachRecord: " << OvBdbErrorSuffix{rc});
                OV_THROW(ovBdbError(rc));
            }
            // The cursor closes before the buffers it read into.
            cursor.freeHandle();
        }
        for (std::unique_ptr<OvRecord>& record : batch)
            handle(std::move(record));
    }
}

void OvBdbDatabase::forEachRecordBelow(const OvPath& path, const std::function<void(const OvRecord&)>& visit)
{
    const OvString& prefix = path.getPath();
    OvBdbKey start;
    start.putPath(path);
    // A key whose bytes begin with the path's (without its closing zero) is
    // placed by the byte after them alone; only the others, a few at the
    // edges of the subtree, are decoded and compared ignoring case.
    const std::string& prefixBytes = start.bytes();
    const size_t prefixSize = prefixBytes.size() - 1;
    const bool prefixIsFolder = prefixSize == 0 || prefixBytes[prefixSize - 1] == '/';

    OvBdbRwLock::ReadGuard guard(*m_lock);
    requireOpen();
    OvBdbReadBuffers buffers;
    OvBdbCursor cursor(m_db.get());
    start.copyForCursor(buffers.key);
    // One buffer serves every plain record of the walk while no copy of the
    // record handed on holds it.
    auto bytes = std::make_shared<OvContigBuf>();
    OvRecord record(nullptr);
    // Hands one stored pair on; false once the walk has passed the subtree.
    auto handle = [&](const Dbt& keyDbt, const void* value, uint32_t valueSize) {
        const auto* key = static_cast<const char*>(keyDbt.get_data());
        const uint32_t keySize = keyDbt.get_size();
        bool below;
        if (keySize > prefixSize && std::memcmp(key, prefixBytes.data(), prefixSize) == 0) {
            const char next = key[prefixSize];
            below = prefixIsFolder || next == '/' || next == 0;
        } else {
            const OvPath keyPath = OvDbt::toPath(keyDbt);
            if (isPastPrefix(keyPath.getPath(), prefix))
                return false;
            below = isPathPrefix(keyPath.getPath(), prefix, L'/', false);
        }
        if (!below)
            return true;
        try {
            if (!ovIsSoleOwner(bytes))
                bytes = std::make_shared<OvContigBuf>();
            bytes->setSize(0);
            bytes->appendBytes(value, valueSize);
            record.parse(bytes, false);
            if (OvBdbStoredValue::isEncoded(record)) {
                std::unique_ptr<OvRecord> plain = OvBdbStoredValue::readStoredRecord(value, valueSize);
                if (!plain)
                    OV_THROW(OvBdbException(L"undecodable stored value"));
                record = std::move(*plain);
            }
        } catch (const OvException&) {
            record = OvRecord(nullptr);
            OV_LOG(s_plog, 5, this << L".forEachRecordBelow: unreadable stored value at " << OvDbt::toPath(keyDbt));
            return true;
        }
        visit(record);
        record = OvRecord(nullptr);
        return true;
    };

    std::vector<uint32_t> bulk = bulkBufferFor(m_db.get());
    Dbt pairs;
    auto readPairs = [&](uint32_t position) {
        return readBulkPairs(cursor.get(), buffers.key, pairs, bulk, position);
    };
    int rc = readPairs(DB_SET_RANGE);
    while (rc == 0) {
        DbMultipleKeyDataIterator pair(pairs);
        Dbt key;
        Dbt value;
        bool more = true;
        while (more && pair.next(key, value))
            more = handle(key, value.get_data(), value.get_size());
        if (!more)
            break;
        rc = readPairs(DB_NEXT);
    }
    if (rc != 0 && rc != DB_NOTFOUND) {
        OV_LOG(s_plog, 3, this << L".forEachRecordBelow: " << OvBdbErrorSuffix{rc});
        OV_THROW(ovBdbError(rc));
    }
    // The cursor closes before the buffers it read into.
    cursor.freeHandle();
}

OvDatabaseStatus OvBdbDatabase::executeQuery(OvQuery& query, OvDatabaseListener& listener)
{
    // The matches are collected under the lock and handed to the listener
    // after it is released, with the scan's cursor closed: a listener may
    // read or write this database again, from its own thread or by waiting
    // for another one.
    std::vector<std::unique_ptr<OvRecord>> matches;
    {
        OvBdbRwLock::ReadGuard guard(*m_lock);
        OV_LOG(s_plog, 8, this << L".executeQuery: pquery=" << query << L" plistener="
                               << static_cast<const void*>(&listener));
        requireOpen();
        OvString indexName;
        std::unique_ptr<OvRecordIterator> iterator = createRecordIterator(query, indexName);
        OV_LOG(s_plog, 8, this << L".executeQuery: reading from " << indexName);

        std::vector<int32_t> counts;
        query.initCounts(counts);
        const int64_t started = nowMillis();
        uint64_t read = 0;
        // The tester keeps no state of its own: one serves the whole run.
        std::unique_ptr<OvBdbRecursiveMembershipQueryTester> tester;
        if (m_recursiveMembership)
            tester = std::make_unique<OvBdbRecursiveMembershipQueryTester>(*this);

        while (!query.allSpecsFull(counts)) {
            std::unique_ptr<OvRecord> record;
            if (!iterator->nextRecord(record)) {
                OV_LOG(s_plog, 8, this << L".executeQuery: no more matches.");
                break;
            }
            ++read;
            if (OvQuery::testRecord(*record, query, &counts, false, tester.get())) {
                OV_LOG(s_plog, 8, this << L".executeQuery: matches, record=" << *record);
                matches.push_back(std::move(record));
            } else {
                OV_LOG(s_plog, 8, this << L".executeQuery: no test match");
            }
        }

        OV_LOG(s_plog, 7, L"executed query " << query.getName() << L" in " << (nowMillis() - started) << L"ms ("
                                             << read << L" records read from DB, " << matches.size()
                                             << L" matched query)");
    }
    for (std::unique_ptr<OvRecord>& record : matches) {
        OV_LOG(s_plog, 8, this << L".executeQuery: exec callback for record=" << *record);
        listener.handleRecord(query, std::move(record));
    }
    OV_LOG(s_plog, 8, this << L".executeQuery: done.");
    return OV_DB_SUCCESS;
}

// --- parent map -------------------------------------------------------------

void OvBdbDatabase::addToParentMap(const OvRecord& record, const uint64_t* readAt)
{
    const OvPath path = OvDatastoreObject::getRecordPath(record);
    if (OvDatastoreObject::getRecordDeleted(record)) {
        OV_LOG(s_plog, 8, L"addToParentMap: record deleted.  removing.");
        removeFromParentMap(path, readAt);
        return;
    }
    std::vector<OvPath> parents = OvRecursiveMembershipQueryTester::readParents(record);
    ParentGuard guard(m_parentLock);
    if (readAt && *readAt != m_parentEpoch)
        return;
    if (!readAt)
        ++m_parentEpoch;
    m_parentMap.erase(path);
    for (const OvPath& parent : parents) {
        OV_LOG(s_plog, 8, L"addToParentMap: adding parent " << parent << L" to record at " << path);
        m_parentMap.emplace(path, parent);
    }
    if (parents.empty())
        m_parentMap.emplace(path, OvPath());
}

void OvBdbDatabase::removeFromParentMap(const OvPath& path, const uint64_t* readAt)
{
    ParentGuard guard(m_parentLock);
    if (readAt && *readAt != m_parentEpoch)
        return;
    if (!readAt)
        ++m_parentEpoch;
    m_parentMap.erase(path);
    m_parentMap.emplace(path, OvPath());
}

void OvBdbDatabase::clearParentMap()
{
    ParentGuard guard(m_parentLock);
    ++m_parentEpoch;
    m_parentMap.clear();
}

uint64_t OvBdbDatabase::parentEpoch() const
{
    ParentGuard guard(m_parentLock);
    return m_parentEpoch;
}

bool OvBdbDatabase::getCachedParents(const OvPath& path, std::vector<OvPath>& parents) const
{
    parents.clear();
    ParentGuard guard(m_parentLock);
    const auto range = m_parentMap.equal_range(path);
    for (auto it = range.first; it != range.second; ++it)
        if (!it->second.isEmpty())
            parents.push_back(it->second);
    return range.first != range.second;
}

std::vector<OvPath> OvBdbDatabase::getParentMemberships(const OvPath& path)
{
    std::vector<OvPath> parents;
    if (getCachedParents(path, parents)) {
        OV_LOG(s_plog, 8, L"getParentMemberships: found parent set in map");
        return parents;
    }
    // Read without the map's guard: other queries may fill the map
    // meanwhile. A save between this read and the insert changes the
    // epoch, and then this walk's parents (read before the save) are used
    // for this walk alone, never remembered.
    const uint64_t readAt = parentEpoch();
    OvDataBlock stored;
    const OvDatabaseStatus status = getRecord_noMutex(path, stored, nullptr);
    if (status == OV_DB_SUCCESS) {
        std::unique_ptr<OvRecord> record = OvBdbStoredValue::readStoredRecord(stored.getData(), stored.getSize());
        if (!record) {
            OV_LOG(s_plog, 5, L"getParentMemberships: getRecord failed");
            return parents;
        }
        OV_LOG(s_plog, 8, L"getParentMemberships: retrieved parent from database");
        try {
            addToParentMap(*record, &readAt);
            if (!OvDatastoreObject::getRecordDeleted(*record))
                parents = OvRecursiveMembershipQueryTester::readParents(*record);
        } catch (const OvException&) {
            // Not a datastore object: it has no parents to walk.
            OV_LOG(s_plog, 5, L"getParentMemberships: getRecord failed");
            return parents;
        }
    } else if (status == OV_DB_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"getParentMemberships: parent " << path << L" not found in db");
        removeFromParentMap(path, &readAt);
    } else {
        OV_LOG(s_plog, 5, L"getParentMemberships: getRecord failed");
    }
    return parents;
}

void OvBdbDatabase::updateParentMapAfterSave(const OvPath& path, const OvRecord* record)
{
    if (!m_recursiveMembership)
        return;
    if (!record || !record->getObjectType().isA(kCollection)) {
        // Whatever was remembered for the path may no longer hold: the next
        // walk reads the stored record again.
        ParentGuard guard(m_parentLock);
        ++m_parentEpoch;
        m_parentMap.erase(path);
        return;
    }
    try {
        addToParentMap(*record);
    } catch (const OvException& e) {
        // The save itself succeeded; the path is simply not remembered.
        OV_LOG(s_plog, 5, this << L".saveRecord: parent map not updated: " << e.getMessage());
        ParentGuard guard(m_parentLock);
        ++m_parentEpoch;
        m_parentMap.erase(path);
    }
}
