// The local volume's queries: counting and executing a query once, the
// registry of open queries, and the hand-over of every committed change to
// the open queries it concerns, with the read checks and the change-id floor
// of each query.
//
// Dispatch runs on the thread of the save or removal, which still holds the
// database lock for writing, so changes reach the queries in commit order.
// It never waits on a listener: a query's notifications only queue tasks on
// the listener's own group.
#include "OvLocalVolume.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include <ace/Guard_T.h>

#include "OvAcl.h"
#include "OvAuthToken.h"
#include "OvDatabase.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvLocalVolumeLock.h"
#include "OvLocalVolumeOperation.h"
#include "OvLocalVolumeRepeat.h"
#include "OvLog.h"
#include "OvPendingChange.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

namespace {

using ReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;
using WriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

OvLogger* s_slowQueryLog = ovGetLogger(L"datastore.slow_query_logger");

// Logs, once a second, that a query is still running; queues its successor
// on the same group, which the query's end stops.
class OvLogSlowQueryTask : public OvTask {
public:
    OvLogSlowQueryTask(OvTaskGroup& group, int32_t seconds, OvString description)
        : OvTask(0, group.getManager(), ACE_Time_Value(1)), m_group(group), m_seconds(seconds),
          m_description(std::move(description))
    {
    }

    void execute() override
    {
        OV_LOG(s_slowQueryLog, 6,
               L"Slow Query still running after " << (m_seconds + 1) << L" second(s): " << m_description);
        m_group.addTask(new OvLogSlowQueryTask(m_group, m_seconds + 1, m_description));
    }

private:
    OvTaskGroup& m_group;
    int32_t m_seconds;
    OvString m_description;
};

OvString describeQuery(const OvQuery& query, const OvAuthToken& token)
{
    std::wostringstream text;
    text << L"    name: " << query.getName() << L"    auth_tok: " << token.toString() << L"    path: "
         << query.getPath() << L"    chid: " << query.getChidMin() << L"    test_count: " << query.getTestSpecCount();
    return text.str();
}

// The slow-query logger of one execution: started with it, stopped (a
// pending report cancelled) on every way out.
class OvSlowQueryWatch {
public:
    OvSlowQueryWatch(OvTaskManager* manager, const OvQuery& query, const OvAuthToken& token)
    {
        if (!manager)
            return;
        m_group = std::make_unique<OvTaskGroup>(manager, true, true);
        m_group->addTask(new OvLogSlowQueryTask(*m_group, 0, describeQuery(query, token)));
        m_group->start();
    }
    ~OvSlowQueryWatch()
    {
        if (m_group)
            m_group->stop();
    }

private:
    std::unique_ptr<OvTaskGroup> m_group;
};

int64_t chidOf(const OvRecord& record)
{
    bool found = false;
    return OvDatastoreObject::getRecordChid(record, found);
}


// The window of a query ordered by a field holds the matches first in that
// order (the record path breaking ties), whatever order the database reads
// them in. A client that pages on from the last key it saw then neither
// skips nor repeats a record when records before that key change between
// its pages, as it would counting positions. Keeps the window's records only
// (a bounded heap), so a page costs one read of the matches and no more
// memory than the page.
class OvOrderedWindowListener : public OvDatabaseListener {
public:
    explicit OvOrderedWindowListener(const OvQuery::TestSpec& spec)
        : m_field(spec.getOrderByField()), m_ascending(spec.getOrderAscend()),
          m_first(static_cast<size_t>(std::max<int32_t>(spec.getResFirst(), 0))),
          m_keep(m_first + static_cast<size_t>(std::max<int32_t>(spec.getResMax(), 0)))
    {
    }

    void handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) override
    {
        if (m_keep == 0)
            return;
        Entry entry;
        entry.hasValue = record->getValueField(m_field.c_str(), entry.value) == OvRecord::kFieldRead;
        record->getValueField("p", entry.path);
        entry.record = std::move(record);
        const auto later = [this](const Entry& a, const Entry& b) { return before(a, b); };
        m_heap.push_back(std::move(entry));
        std::push_heap(m_heap.begin(), m_heap.end(), later);
        if (m_heap.size() > m_keep) {
            // The heap's top is the last in order: it falls out of the window.
            std::pop_heap(m_heap.begin(), m_heap.end(), later);
            m_heap.pop_back();
        }
    }

    // How many records the window keeps: its first result and the ones
    // after it.
    size_t size() const { return m_keep; }

    // Hands the window's records, in order, to the listener of the query.
    void deliver(OvQuery& query, OvDatabaseListener& listener)
    {
        std::sort(m_heap.begin(), m_heap.end(), [this](const Entry& a, const Entry& b) { return before(a, b); });
        for (size_t i = m_first; i < m_heap.size(); ++i)
            listener.handleRecord(query, std::move(m_heap[i].record));
        m_heap.clear();
    }

private:
    struct Entry {
        bool hasValue = false;
        OvValue value;
        OvValue path;
        std::unique_ptr<OvRecord> record;
    };

    // a < b: values of another type (or none) order by their type code, so
    // that the order is total.
    static bool less(bool hasA, const OvValue& a, bool hasB, const OvValue& b, bool& equal)
    {
        equal = false;
        if (hasA != hasB)
            return !hasA;
        if (!hasA) {
            equal = true;
            return false;
        }
        bool comparable = false;
        if (OvValue::greaterThan(b, a, comparable) && comparable)
            return true;
        if (comparable) {
            bool reverse = false;
            equal = !(OvValue::greaterThan(a, b, reverse) && reverse);
            return false;
        }
        if (a.getType() != b.getType())
            return a.getType() < b.getType();
        equal = true;
        return false;
    }

    bool before(const Entry& a, const Entry& b) const
    {
        bool equal = false;
        bool result = less(a.hasValue, a.value, b.hasValue, b.value, equal);
        if (equal)
            result = less(true, a.path, true, b.path, equal);
        if (equal)
            return false;
        return m_ascending ? result : !result;
    }

    std::string m_field;
    bool m_ascending;
    size_t m_first;
    size_t m_keep;
    std::vector<Entry> m_heap;
};

} // namespace

// Hands the executed results of one query to it, with the read check of the
// requester's preloaded access lists and the query's change-id floor. When
// counting, it only counts what it would have handed on: a count then never
// tells a caller more than the execution of the same query would.
class OvLocalVolumeDbListener : public OvDatabaseListener {
public:
    OvLocalVolumeDbListener(OvLocalVolume& volume, const OvAuthToken& token, std::unique_ptr<OvAcl> requester,
                            std::unique_ptr<OvAcl> publicAcl, bool counting)
        : m_volume(volume), m_token(token), m_requester(std::move(requester)), m_public(std::move(publicAcl)),
          m_counting(counting)
    {
    }

    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override
    {
        ++m_count;
        // A stored record that cannot be read (one saved before saves were
        // checked, without a field every record has) is logged and passed
        // over: failing the whole query would stall every reader of the
        // bucket on that one record.
        bool found = false;
        const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*record, found);
        try {
            handleStored(query, std::move(record));
        } catch (const OvException& e) {
            OV_LOG(OvLocalVolume::s_plog, 5,
                   L"executeQuery: skipping stored record at " << path << L" that could not be read: " << e);
        }
    }

    int32_t getCount() const { return m_count; }
    // The records handed on (or, when counting, that would have been).
    int32_t getDelivered() const { return m_delivered; }

private:
    void handleStored(OvQuery& query, std::unique_ptr<OvRecord> record)
    {
        if (readable(*record)) {
            if (!aboveFloor(query, *record))
                return;
            ++m_delivered;
            if (m_counting)
                return;
            if (OvDatastoreObject::getRecordDeleted(*record))
                query.handleRemove(std::move(record), false);
            else
                query.handleUpdate(std::move(record), nullptr, false);
            return;
        }
        if (m_counting || !(query.getNotifyMask() & OvQuery::NOTIFY_ACCESS_REVOKED_2))
            return;
        int64_t revoked = 0;
        if (!m_volume.getAccessRevokedChangeId(m_token, *record, m_requester.get(), m_public.get(), revoked))
            return;
        const int64_t floor = query.getChidMin();
        if (revoked < floor) {
            OV_LOG(OvLocalVolume::s_plog, 9,
                   L"suppressing access revoked for otype " << record->getObjectType() << L", chidrevoked " << revoked
                                                            << L" < query chid " << floor);
            return;
        }
        OV_LOG(OvLocalVolume::s_plog, 9,
               L"delivering access revoked for otype " << record->getObjectType() << L", chidrevoked " << revoked
                                                       << L" >= query chid " << floor);
        query.handleAccessRevoked(OvDatastoreObject::getRecordPath(*record), revoked, false);
    }

    // The read check with the lists loaded once for the whole query.
    bool readable(const OvRecord& record)
    {
        const uint32_t user = m_token.getUserId();
        const OvDsId path = OvDatastoreObject::getRecordPath(record);
        if (OvLocalVolume::isSuperuser(m_token))
            return true;
        if (!(OvDatastoreObject::getRecordFlags(record) & 0x04))
            return false;
        if (OvLocalVolume::bucketOfPath(path) == static_cast<int32_t>(user))
            return true;
        if (m_requester && m_volume.checkAclPermissions(record, m_token, *m_requester, m_cache,
                                                        OvLocalVolume::ACCESS_READ, 0)) {
            OV_LOG(OvLocalVolume::s_plog, 8,
                   L"Access granted, requester=" << user << L" reason=requeter_acl objpath=" << path);
            return true;
        }
        if (m_public &&
            m_volume.checkAclPermissions(record, m_token, *m_public, m_cache, OvLocalVolume::ACCESS_READ, 0)) {
            OV_LOG(OvLocalVolume::s_plog, 8,
                   L"Access granted, requester=" << user << L" reason=public_acl objpath=" << path);
            return true;
        }
        OV_LOG(OvLocalVolume::s_plog, 8, L"Access denied, requester=" << user << L" objpath=" << path);
        return false;
    }

    bool aboveFloor(const OvQuery& query, const OvRecord& record) const
    {
        const int64_t floor = query.getChidMin();
        if (floor == 0 || chidOf(record) >= floor)
            return true;
        const OvDsId path = OvDatastoreObject::getRecordPath(record);
        if (OvLocalVolume::isSuperuser(m_token) ||
            OvLocalVolume::bucketOfPath(path) == static_cast<int32_t>(m_token.getUserId()))
            return false;
        // Readable only since an access-list entry changed after the floor:
        // the record is new to this requester.
        const int64_t viaRequester = m_requester ? OvLocalVolume::latestReadEntryChid(record, *m_requester) : 0;
        const int64_t viaPublic = m_public ? OvLocalVolume::latestReadEntryChid(record, *m_public) : 0;
        int64_t latest = viaRequester ? viaRequester : viaPublic;
        if (viaRequester && viaPublic)
            latest = std::min(viaRequester, viaPublic);
        return latest != 0 && latest >= floor;
    }

    OvLocalVolume& m_volume;
    const OvAuthToken& m_token;
    std::unique_ptr<OvAcl> m_requester;
    std::unique_ptr<OvAcl> m_public;
    OvLocalVolume::ParentCache m_cache;
    const bool m_counting;
    int32_t m_count = 0;
    int32_t m_delivered = 0;
};

OvLocalVolume::OpenQueryEntry::OpenQueryEntry(OvQuery& q, const OvAuthToken& t)
    : query(&q), path(q.getPath()), token(t)
{
}

int32_t OvLocalVolume::bucketOfPath(const OvPath& path)
{
    if (path.isEmpty())
        return -1;
    // One parse: it fails on every text that is not a valid identifier.
    const OvDsId id(path);
    int32_t bucket = -1;
    OvString unique;
    if (!id.parse(bucket, unique, false))
        return -1;
    return bucket;
}

bool OvLocalVolume::isSuperuser(const OvAuthToken& token)
{
    return (token.getRoles() & OvAuthToken::ROLE_SUPERUSER) != 0;
}

// --- counting and executing -------------------------------------------------

OvVolumeStatus OvLocalVolume::getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count)
{
    return ovRepeatOnSystemError(
        L"getQueryResultCount", kFinalSystemError,
        [&]() -> OvVolumeStatus {
            const OvPath path = query.getPath();
            OV_LOG(s_plog, 7, L"getQueryResultCount path=" << path << L" via auth token " << token.toString());
            checkPath(path);
            if (bucketOfPath(path) == -1 && !isSuperuser(token)) {
                OV_LOG(s_plog, 5, L"query result count on non-user bucket by non-super user");
                return VOL_STATUS_PERMISSION_DENIED;
            }
            OvLocalVolumeLock dbLock(*this, OvLocalVolumeLock::kSnapshotRead);
            ReadGuard state(m_stateLock);
            if (!isOpen() || !m_database)
                return notOpen(L"getQueryResultCount");
            OvRecord serialized;
            query.save(serialized);
            // A query that is not running carries no notify mask; it counts
            // the live records.
            uint32_t mask = 0;
            if (serialized.getUIntField("notify_mask", mask) == OvRecord::kFieldRead &&
                !(mask & (OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_LIVE_NO_SCAN | OvQuery::NOTIFY_DELETED_EXECUTE)))
                serialized.setUIntField("notify_mask", mask | OvQuery::NOTIFY_LIVE);
            // The count walks the matches with the read checks of an
            // execution: the database's own count would tell any caller how
            // many records of any bucket pass any test.
            OvQuery counted(nullptr);
            counted.load(OvDatabase::withoutResultLimits(serialized));
            int32_t found = 0;
            const OvVolumeStatus status = walkQuery(token, counted, true, found);
            if (status == VOL_STATUS_OK)
                count = static_cast<uint32_t>(found);
            return status;
        },
        [] { OV_LOG(s_plog, 6, L"re-executing query result count due to system error"); });
}

OvVolumeStatus OvLocalVolume::executeQuery(const OvAuthToken& token, OvQuery& query)
{
    return ovRepeatOnSystemError(
        L"executeQuery", kFinalSystemError,
        [&] {
            // A snapshot, as for a get; an open query instead holds the lock
            // (see openQuery), so that no change slips between its first
            // results and its notifications.
            OvLocalVolumeLock dbLock(*this, OvLocalVolumeLock::kSnapshotRead);
            ReadGuard state(m_stateLock);
            return executeQueryOnce(token, query);
        },
        [] { OV_LOG(s_plog, 6, L"re-executing query due to system error"); });
}

OvVolumeStatus OvLocalVolume::executeQueryOnce(const OvAuthToken& token, OvQuery& query)
{
    const OvPath path = query.getPath();
    OV_LOG(s_pperf, 7, L"executeQuery " << query.getName());
    OV_LOG(s_plog, 7,
           L"executeQuery name=" << query.getName() << L" path=" << path << L" via auth token " << token.toString());
    if (!isOpen() || !m_database)
        return notOpen(L"executeQuery");
    OvSlowQueryWatch watch(m_taskManager.get(), query, token);

    if (!m_server && query.getChidMin() != 0) {
        OV_LOG(s_plog, 5,
               L"executing query with non-zero min-chid on the client. new, unsynced objects will not match the "
               L"query.");
        return VOL_STATUS_SYSTEM_ERROR;
    }
    checkPath(path);
    const int32_t bucket = bucketOfPath(path);
    if (bucket == -1 && !isSuperuser(token)) {
        OV_LOG(s_plog, 5,
               L"attempt to execute query on non-user path by non-superuser: "
                   << L"query path = " << path << L" user = " << token.getUserId());
        return VOL_STATUS_PERMISSION_DENIED;
    }
    int32_t delivered = 0;
    const OvVolumeStatus status = walkQuery(token, query, false, delivered);
    if (status != VOL_STATUS_OK)
        return status;
    OV_LOG(s_pperf, 7, L"executeQuery complete " << delivered << L" results");
    query.updatesComplete();
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::walkQuery(const OvAuthToken& token, OvQuery& query, bool counting,
                                        int32_t& delivered)
{
    const OvPath& path = query.getPath();
    const int32_t bucket = bucketOfPath(path);
    std::unique_ptr<OvAcl> requester;
    std::unique_ptr<OvAcl> publicAcl;
    if (!isSuperuser(token) && static_cast<int32_t>(token.getUserId()) != bucket)
        loadAcls(token, bucket, requester, publicAcl);
    OvLocalVolumeDbListener listener(*this, token, std::move(requester), std::move(publicAcl), counting);

    const OvDsId id(path);
    int32_t idBucket = -1;
    OvString unique;
    if (id.isValid() && id.parse(idBucket, unique, false) && !unique.empty()) {
        // The path names one record.
        std::unique_ptr<OvRecord> record;
        const OvVolumeStatus status = getFromDb(path, record, nullptr);
        if (status == VOL_STATUS_OK)
            listener.handleRecord(query, std::move(record));
        else if (status != VOL_STATUS_NOT_FOUND)
            return status;
    } else {
        OvDatabaseStatus status = OV_DB_SUCCESS;
        if (const OvQuery::TestSpec* ordered = query.getOrderedWindowSpec()) {
            // The database applies a window in its own reading order: it
            // reads every match here, and the window is chosen in order.
            OvQuery unbounded(query);
            unbounded.clearResultWindows();
            OvOrderedWindowListener window(*ordered);
            // In ascending change-id order (a download's page) a database
            // with that order at hand reads only as far as the window needs.
            if (ordered->getOrderByField() == "ch" && ordered->getOrderAscend())
                status = m_database->executeQueryInChidOrder(unbounded, window, window.size());
            else
                status = m_database->executeQuery(unbounded, window);
            if (status == OV_DB_SUCCESS)
                window.deliver(query, listener);
        } else {
            status = m_database->executeQuery(query, listener);
        }
        if (status != OV_DB_SUCCESS) {
            OV_LOG(s_plog, 5, L"executeQuery failed with DB status " << status);
            return VOL_STATUS_SYSTEM_ERROR;
        }
    }
    delivered = listener.getDelivered();
    return VOL_STATUS_OK;
}

// --- open queries -------------------------------------------------------------

OvVolumeStatus OvLocalVolume::openQuery(const OvAuthToken& token, OvQuery& query)
{
    OvLocalVolumeLock dbLock(*this, false);
    ReadGuard state(m_stateLock);
    const OvPath path = query.getPath();
    OV_LOG(s_plog, 7,
           L"openQuery name=" << query.getName() << L" path=" << path << L" via auth token " << token.toString());
    checkPath(path);
    if (!isOpen() || !m_database) {
        notOpen(L"openQuery");
        return VOL_STATUS_SYSTEM_ERROR;
    }
    m_metrics.recordOpenQuery(getVolumeId(), token.getAgentName());
    // Refused before it is registered: a registered query is offered every
    // change of its buckets under the database lock, and one on a path
    // without a bucket every change of every user.
    if (bucketOfPath(path) == -1 && !isSuperuser(token)) {
        OV_LOG(s_plog, 5,
               L"attempt to open query on non-user path by non-superuser: "
                   << L"query path = " << path << L" user = " << token.getUserId());
        return VOL_STATUS_PERMISSION_DENIED;
    }
    query.setAuthToken(token);
    addOpenQuery(query);
    // The database lock held for reading keeps every save out until the
    // existing records have been handed over: none is missed or doubled.
    OvVolumeStatus status = VOL_STATUS_OK;
    try {
        if (query.getNotifyMask() & OvQuery::NOTIFY_LIVE)
            status = executeQueryOnce(token, query);
        else
            query.updatesComplete();
    } catch (...) {
        // The opener closes the query without the volume: it must not stay
        // registered.
        removeOpenQuery(query);
        throw;
    }
    if (status != VOL_STATUS_OK) {
        // A refused first execution registers nothing either.
        removeOpenQuery(query);
        return status;
    }
    return VOL_STATUS_OK;
}

OvVolumeStatus OvLocalVolume::closeQuery(const OvAuthToken& token, OvQuery& query)
{
    OV_LOG(s_plog, 8, L"UserId:" << token.getUserId() << L", closeQuery: " << query.getPath());
    ReadGuard state(m_stateLock);
    OV_LOG(s_plog, 7, L"closeQuery path=" << query.getPath() << L" via auth token " << token.toString());
    m_metrics.recordCloseQuery(getVolumeId(), token.getAgentName());
    return removeOpenQuery(query);
}

void OvLocalVolume::addOpenQuery(OvQuery& query)
{
    auto entry = std::make_unique<OpenQueryEntry>(query, query.getAuthToken());
    const int32_t bucket = bucketOfPath(entry->path);
    WriteGuard guard(m_openQueryLock);
    OV_LOG(s_plog, 7, L"addOpenQuery: " << query.getName() << L" - query list size = " << m_openQueries.size());
    m_openQueries.emplace(bucket, std::move(entry));
}

OvVolumeStatus OvLocalVolume::removeOpenQuery(OvQuery& query)
{
    const int32_t bucket = bucketOfPath(query.getPath());
    WriteGuard guard(m_openQueryLock);
    auto range = m_openQueries.equal_range(bucket);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->query == &query) {
            m_openQueries.erase(it);
            return VOL_STATUS_OK;
        }
    }
    // A query whose path changed since it was opened: look everywhere.
    for (auto it = m_openQueries.begin(); it != m_openQueries.end(); ++it) {
        if (it->second->query == &query) {
            m_openQueries.erase(it);
            return VOL_STATUS_OK;
        }
    }
    return VOL_STATUS_NOT_FOUND;
}

void OvLocalVolume::dropOpenQueries()
{
    std::multimap<int32_t, std::unique_ptr<OpenQueryEntry>> dropped;
    {
        // Taken for writing: a delivery under way (under the lock for
        // reading) ends first.
        WriteGuard guard(m_openQueryLock);
        dropped.swap(m_openQueries);
    }
    if (!dropped.empty())
        OV_LOG(s_plog, 6, L"closing " << dropped.size() << L" open queries of volume " << getVolumeId());
}

size_t OvLocalVolume::openQueryCount()
{
    ReadGuard guard(m_openQueryLock);
    return m_openQueries.size();
}

// --- dispatch -------------------------------------------------------------------

void OvLocalVolume::dispatchChanges(OvLocalVolumeOperation& op)
{
    std::vector<OvPendingChange>& changes = op.getPendingChanges();
    {
        ReadGuard guard(m_openQueryLock);
        if (!m_openQueries.empty()) {
            std::vector<ChangeFacts> facts;
            facts.reserve(changes.size());
            // The buckets the changes lie in, usually one: only their
            // queries and those over every bucket (under -1) are visited,
            // however many other buckets have open queries.
            std::vector<int32_t> buckets;
            for (const OvPendingChange& change : changes) {
                if (!change.newRecord)
                    continue;
                facts.push_back(factsOf(change));
                const int32_t bucket = facts.back().bucket;
                if (bucket != -1 && std::find(buckets.begin(), buckets.end(), bucket) == buckets.end())
                    buckets.push_back(bucket);
            }
            buckets.push_back(-1);
            for (const int32_t bucket : buckets) {
                auto range = m_openQueries.equal_range(bucket);
                for (auto it = range.first; it != range.second; ++it)
                    offerChanges(*it->second, bucket, facts);
            }
        }
    }
    changes.clear();
}

OvLocalVolume::ChangeFacts OvLocalVolume::factsOf(const OvPendingChange& change)
{
    const OvRecord& record = *change.newRecord;
    ChangeFacts facts(change);
    OvQuery::RecordFields& fields = facts.fields;
    record.getBoolField("d", fields.deleted);
    if (change.known) {
        fields.hasChid = change.hasChid;
        fields.chid = change.chid;
        fields.path = change.path;
        facts.path = change.path;
        facts.bucket = change.bucket;
    } else {
        fields.hasChid = record.getInt64Field("ch", fields.chid) == OvRecord::kFieldRead;
        if (record.getPathField("p", fields.path) == OvRecord::kFieldRead)
            facts.path = OvDsId(fields.path);
        facts.bucket = bucketOfPath(facts.path);
    }
    facts.chid = fields.hasChid ? fields.chid : 0;
    return facts;
}

uint32_t OvLocalVolume::ChangeFacts::accessFlags() const
{
    if (!m_accessFlagsRead) {
        m_accessFlags = OvDatastoreObject::getRecordFlags(*change.newRecord);
        m_accessFlagsRead = true;
    }
    return m_accessFlags;
}

bool OvLocalVolume::ChangeFacts::acl() const
{
    if (m_acl < 0)
        m_acl = isAclRecord(*change.newRecord) ? 1 : 0;
    return m_acl == 1;
}

void OvLocalVolume::offerChanges(OpenQueryEntry& entry, int32_t bucket, const std::vector<ChangeFacts>& changes)
{
    // The entries under -1 are queries over every bucket.
    auto wanted = [&entry, bucket](const ChangeFacts& facts) {
        return (bucket == -1 || facts.bucket == bucket) && entry.path.contains(facts.path);
    };
    auto first = std::find_if(changes.begin(), changes.end(), wanted);
    if (first == changes.end())
        return;
    // One delivery for all of the operation's changes, in commit order: the
    // query's mutex and state are taken once, not once a record. A close
    // waits for the delivery, as it waits for a single change's.
    ACE_Guard<ACE_Thread_Mutex> guard(entry.mutex);
    OvQuery& query = *entry.query;
    // An opening query has had its existing records; it turns open as soon
    // as its opener returns from the volume.
    while (query.getState() == OvQuery::STATE_OPENING)
        std::this_thread::yield();
    if (!query.testAndSetState(OvQuery::STATE_NOTIFYING, OvQuery::STATE_OPEN))
        return;
    for (auto it = first; it != changes.end(); ++it) {
        if (it != first && !wanted(*it))
            continue;
        try {
            deliverChange(entry, *it);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"delivering a change to query " << query.getName() << L" failed: " << e);
        } catch (const std::exception& e) {
            OV_LOG(s_plog, 5, L"delivering a change to query " << query.getName() << L" failed: "
                                                                << ovFromOsString(e.what()));
        }
    }
    query.testAndSetState(OvQuery::STATE_OPEN, OvQuery::STATE_NOTIFYING);
}

bool OvLocalVolume::mayRead(const OvAuthToken& token, const ChangeFacts& facts)
{
    // The first steps of checkPermission on what is already known; the
    // access lists only where they decide.
    if (isSuperuser(token))
        return true;
    if (!(facts.accessFlags() & 0x04))
        return false;
    if (facts.bucket != -1 && facts.bucket == static_cast<int32_t>(token.getUserId()))
        return true;
    return checkPermission(token, *facts.change.newRecord, ACCESS_READ);
}

void OvLocalVolume::deliverChange(OpenQueryEntry& entry, const ChangeFacts& facts)
{
    OvQuery& query = *entry.query;
    const OvPendingChange& change = facts.change;
    const uint32_t mask = query.getNotifyMask();
    if (!(mask & change.kind))
        return;
    if ((mask & OvQuery::NOTIFY_SUPPRESS_FLAGGED) && change.notify)
        return;
    const OvRecord& record = *change.newRecord;
    const OvAuthToken& token = entry.token;

    if ((mask & OvQuery::NOTIFY_ACL_UPDATES) && facts.acl()) {
        const int32_t bucket = bucketOfPath(entry.path);
        const OvDsId requester = token.getUserId() == OvDatastoreObject::kNoCreator
                                     ? OvAcl::getAnonPrincipal(bucket)
                                     : OvAcl::getUserPrincipal(bucket, token.getUserId());
        if (facts.path == requester || facts.path == OvAcl::getPublicPrincipal(bucket))
            query.handleAclUpdate();
    }
    const int64_t floor = query.getChidMin();
    if (facts.chid < floor)
        return;

    if (OvQuery::testRecord(record, facts.fields, query, nullptr, true, m_membershipTester.get())) {
        // A query that watches only for records leaving it is not sent those
        // that stay: each would be a copy of the record queued until its
        // listener drops it, for every save under the query.
        if (mask & OvQuery::NOTIFY_FAILS_ONLY)
            return;
        if (mayRead(token, facts)) {
            if (change.kind == OvPendingChange::KIND_REMOVE || OvDatastoreObject::getRecordDeleted(record))
                query.handleRemove(std::make_unique<OvRecord>(record), false);
            else
                query.handleUpdate(std::make_unique<OvRecord>(record), std::make_unique<OvRecordChanges>(), false);
            return;
        }
        if (!(mask & (OvQuery::NOTIFY_ACCESS_REVOKED | OvQuery::NOTIFY_ACCESS_REVOKED_2)))
            return;
        std::unique_ptr<OvAcl> requester;
        std::unique_ptr<OvAcl> publicAcl;
        loadAcls(token, facts.bucket, requester, publicAcl);
        int64_t revoked = 0;
        // Strictly above: a revocation at the floor was reported by the
        // execution that set it.
        if (getAccessRevokedChangeId(token, record, requester.get(), publicAcl.get(), revoked) && revoked > floor)
            query.handleAccessRevoked(facts.path, revoked, false);
        return;
    }
    if ((mask & OvQuery::NOTIFY_FAIL_TEST_SPEC) && change.oldRecord &&
        OvQuery::testRecord(*change.oldRecord, query, nullptr, true, m_membershipTester.get()) &&
        mayRead(token, facts))
        query.notifyFailTestSpec(std::make_unique<OvRecord>(record), std::make_unique<OvRecordChanges>());
}
