/*
 * A datastore volume for tests that answers from the database object m_db. The blocking methods do
 * the work; the forms with a listener call them and post the result before they return. Saves pass
 * through store(), which stamps the record, writes it and then tells the open queries that match.
 * m_mutex guards the change id, the counter for unique ids, the last batch and the list of open
 * queries, while a status placed in m_failWith makes the operations that check it fail before they
 * reach the database.
 */
#include "OvTestMemVolume.h"

#include <algorithm>
#include <utility>

#include "OvAuthToken.h"
#include "OvDatabaseListener.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsIdManager.h"
#include "OvObjectType.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvTestOp.h"

namespace {

// Hands every match of a database walk to the query as a result.
class OvDeliverToQuery : public OvDatabaseListener {
public:
    // Passes no change set, unlike notifyOpenQueries(), which hands over a new one with each saved
    // record.
    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override
    {
        query.handleUpdate(std::move(record), nullptr, false);
    }
};

// Only counts; each record is freed as its call returns.
class OvCountMatches : public OvDatabaseListener {
public:
    void handleRecord(OvQuery&, std::unique_ptr<OvRecord>) override { ++count; }
    uint32_t count = 0;
};

} // namespace

OvTestMemVolume::OvTestMemVolume(uint32_t volumeId) : m_volumeId(volumeId)
{
    m_db.open();
    setOpen(true);
}

OvTestMemVolume::~OvTestMemVolume()
{
    m_db.close();
}

// Runs once per operation, also for one that then fails. The listener forms leave it to the
// blocking form they call, so a call is not counted twice.
void OvTestMemVolume::enter(const OvAuthToken& token)
{
    ++m_calls;
    m_lastSessionNumber.store(token.getSessionNumber());
}

int64_t OvTestMemVolume::getBucketChangeId(const OvAuthToken& token, int32_t)
{
    enter(token);
    std::lock_guard<std::mutex> guard(m_mutex);
    // The volume has a single change id, so the answer is the same whatever the bucket.
    return m_lastChid;
}

OvVolumeStatus OvTestMemVolume::reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out)
{
    enter(token);
    std::lock_guard<std::mutex> guard(m_mutex);
    // The number is taken and advanced under the mutex, so two threads cannot be given the same
    // one. m_failWith plays no part here.
    OvDsIdManager::instance().getUniqueDsId(bucket, static_cast<int32_t>(m_volumeId), m_nextUnique++, out);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::getRecord(const OvAuthToken& token, const OvDsId& path,
                                          std::unique_ptr<OvRecord>& out)
{
    enter(token);
    // A status other than zero is returned as it is, and out keeps what it held.
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    auto record = std::make_unique<OvRecord>();
    // Whatever the reason the database gives for not delivering the record, the caller sees "not
    // found".
    if (m_db.getRecord(path, *record, nullptr) != OV_DB_SUCCESS)
        return VOL_STATUS_NOT_FOUND;
    out = std::move(record);
    return VOL_STATUS_OK;
}

void OvTestMemVolume::getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener)
{
    // Stays null on failure, so the listener gets a null record along with the status. A null
    // listener is allowed: the work is done and nothing is posted.
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getRecord(token, path, record);
    if (listener)
        listener->postGetResponse(std::move(record), status);
}

OvVolumeStatus OvTestMemVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t, uint32_t)
{
    enter(token);
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    return m_db.remove(path, nullptr) == OV_DB_SUCCESS ? VOL_STATUS_OK : VOL_STATUS_NOT_FOUND;
}

void OvTestMemVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                                   uint32_t flags, uint32_t deletionFlags)
{
    const OvVolumeStatus status = removeRecord(token, path, flags, deletionFlags);
    if (listener)
        listener->postRemoveResponse(nullptr, status);
}

OvVolumeStatus OvTestMemVolume::store(OvRecord& record)
{
    // Checked before the stamping, so a save made to fail uses up no change id and leaves the
    // record as it was.
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    {
        // The lock covers the stamping only. notifyOpenQueries() below takes the same mutex, which
        // is not recursive, so holding it to the end would deadlock.
        std::lock_guard<std::mutex> guard(m_mutex);
        // With a last change id of 4 the record gets 5, and its own rsch goes up by one. An id is
        // spent even when the write below fails.
        OvDatastoreObject::setRecordChid(record, ++m_lastChid);
        OvDatastoreObject::setRecordRsch(record, OvDatastoreObject::getRecordRsch(record) + 1);
    }
    // Packed after the stamps are set and before the write, so that what is saved includes them.
    record.pack();
    if (m_db.saveRecord(OvDatastoreObject::getRecordPath(record), record, nullptr) != OV_DB_SUCCESS)
        return VOL_STATUS_SYSTEM_ERROR;
    // Only after the write succeeded, so queries hear of no record that the database refused.
    notifyOpenQueries(record);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t)
{
    enter(token);
    return store(record);
}

void OvTestMemVolume::saveRecord(const OvAuthToken& token, const OvRecord& record,
                                 OvDatastoreResponseListener* listener, uint32_t flags)
{
    // Saving stamps the record, and the caller's is const, so a copy is saved. That copy, with its
    // new stamps, goes to the listener, also when the save failed.
    auto copy = std::make_unique<OvRecord>(record);
    const OvVolumeStatus status = saveRecord(token, *copy, flags);
    if (listener)
        listener->postSaveResponse(std::move(copy), status);
}

OvVolumeStatus OvTestMemVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal,
                                            int64_t incrAmnt, std::unique_ptr<OvRecord>& out)
{
    enter(token);
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    // Held over the read, the addition and the write, so that two threads counting at once cannot
    // lose a step.
    std::lock_guard<std::mutex> guard(m_mutex);
    auto record = std::make_unique<OvRecord>();
    // The first call stores initVal without the increment: with 10 and 5 it gives 10, and the next
    // call gives 15.
    int64_t value = initVal;
    if (m_db.getRecord(path, *record, nullptr) == OV_DB_SUCCESS) {
        record->getInt64Field("count", value);
        value += incrAmnt;
    } else {
        record->setObjectType(OvDatastoreObject::getObjectType());
        record->setPathField("p", path);
        record->setStringField("dn", OvString(L"counter"));
        record->setInt64Field("ch", 0);
        record->setBoolField("d", false);
    }
    record->setInt64Field("count", value);
    record->pack();
    // Written directly and not through store(), which would lock m_mutex again. A counter
    // therefore takes no change id and is not announced to open queries.
    if (m_db.saveRecord(path, *record, nullptr) != OV_DB_SUCCESS)
        return VOL_STATUS_SYSTEM_ERROR;
    out = std::move(record);
    return VOL_STATUS_OK;
}

void OvTestMemVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                                  OvDatastoreResponseListener* listener)
{
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = incrCounter(token, path, initVal, incrAmnt, record);
    if (listener)
        listener->postIncrResponse(std::move(record), status);
}

OvVolumeStatus OvTestMemVolume::getObjectWithTest(const OvAuthToken& token, const OvObjectType& type,
                                                  const OvTestOp& testOp, const OvDsId& path,
                                                  std::unique_ptr<OvRecord>& out)
{
    enter(token);
    auto record = std::make_unique<OvRecord>();
    // A missing record, one of another type and one that fails the test all give the same status.
    // The order matters: the test runs only on a record that was found and has the type.
    if (m_db.getRecord(path, *record, nullptr) != OV_DB_SUCCESS || !record->getObjectType().isA(type) ||
        !testOp.test(*record))
        return VOL_STATUS_NOT_FOUND;
    out = std::move(record);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::saveRecords(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t)
{
    enter(token);
    std::vector<OvDsId> batch;
    for (OvRecord* record : records) {
        batch.push_back(OvDatastoreObject::getRecordPath(*record));
        // Stops at the first failure without undoing anything: if the second of three fails, the
        // first stays saved and the third is not tried. store() is called directly, so the batch
        // counts as one call in enter().
        if (OvVolumeStatus status = store(*record))
            return status;
    }
    // Locked only now, as store() takes the mutex itself. The batch is replaced only when every
    // record was saved, and keeps their order.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lastBatch = std::move(batch);
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count)
{
    enter(token);
    OvCountMatches counter;
    // Walks all matches to count them; the query itself is handed no results.
    m_db.executeQuery(query, counter);
    count = counter.count;
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::executeQuery(const OvAuthToken& token, OvQuery& query)
{
    enter(token);
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    OvDeliverToQuery deliver;
    m_db.executeQuery(query, deliver);
    // Tells the query that the results are all in. It is not put on the open list, so later saves
    // do not reach it.
    query.updatesComplete();
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::openQuery(const OvAuthToken& token, OvQuery& query)
{
    enter(token);
    if (OvVolumeStatus fail = m_failWith.load())
        return fail;
    query.setAuthToken(token);
    {
        // Listed before the walk. In the other order, a record saved between the end of the walk
        // and the listing would reach the query by neither way. The list holds a plain pointer, so
        // the query must be closed before it is destroyed.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_openQueries.push_back(&query);
    }
    // Without NOTIFY_LIVE the records already stored are not delivered, and the query hears only
    // of later saves. updatesComplete() is called either way.
    if (query.getNotifyMask() & OvQuery::NOTIFY_LIVE) {
        OvDeliverToQuery deliver;
        m_db.executeQuery(query, deliver);
    }
    query.updatesComplete();
    return VOL_STATUS_OK;
}

OvVolumeStatus OvTestMemVolume::closeQuery(const OvAuthToken& token, OvQuery& query)
{
    enter(token);
    std::lock_guard<std::mutex> guard(m_mutex);
    // Found by address, so closing a query that is not on the list, or closing it a second time,
    // gives "not found".
    auto it = std::find(m_openQueries.begin(), m_openQueries.end(), &query);
    if (it == m_openQueries.end())
        return VOL_STATUS_NOT_FOUND;
    m_openQueries.erase(it);
    return VOL_STATUS_OK;
}

void OvTestMemVolume::notifyOpenQueries(const OvRecord& record)
{
    const OvDsId path = OvDatastoreObject::getRecordPath(record);
    // The list is walked under the mutex: a query closed meanwhile leaves it
    // in closeQuery, which waits for the walk, and may be gone right after.
    // Notifying only queues tasks, so nothing here calls back into the volume.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (OvQuery* query : m_openQueries) {
        // Moves the query from open to notifying, and passes over one in any other state. The call
        // at the end of the round moves it back.
        if (!query->testAndSetState(OvQuery::STATE_NOTIFYING, OvQuery::STATE_OPEN))
            continue;
        // The path is compared first, then the query's own conditions. handleUpdate() takes
        // ownership, so each query gets its own copy of the record.
        if (query->getPath().contains(path) && OvQuery::testRecord(record, *query, nullptr, true, nullptr))
            query->handleUpdate(std::make_unique<OvRecord>(record), std::make_unique<OvRecordChanges>(), false);
        query->testAndSetState(OvQuery::STATE_OPEN, OvQuery::STATE_NOTIFYING);
    }
}

std::vector<OvDsId> OvTestMemVolume::lastBatch()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Copied under the mutex, so a batch saved meanwhile cannot change what the caller reads.
    return m_lastBatch;
}

size_t OvTestMemVolume::openQueryCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_openQueries.size();
}
