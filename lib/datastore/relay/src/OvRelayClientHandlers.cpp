/*
 * Turns what the server sends into a post to a record listener, a delivery to a query or the
 * release of a blocked thread. A reply, a reset and a close may compete, so record requests settle
 * through OvRelayAnswer::claim and blocking ones through OvRelayWait, where the first outcome
 * wins. Query results go through ovDeliverRelayResult, under the relay query's lock for open
 * queries and under the wait's lock for executions; the closed and done flags checked there keep
 * late results away from the caller's query.
 */
#include "OvRelayClientHandlers.h"

#include <algorithm>

#include "OvDatastoreResponseListener.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRelayProtocol.h"

namespace {

using QueryGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;

// The kinds that advance a query's lastChid and that are held back while it is being reopened; the
// others do neither.
bool isChangeKind(int32_t kind)
{
    return kind == OvRelayProtocol::RESULT_UPDATE || kind == OvRelayProtocol::RESULT_REMOVE ||
           kind == OvRelayProtocol::RESULT_ACCESS_REVOKED;
}

} // namespace

OvRelayQuery::OvRelayQuery(OvQuery& q, const OvAuthToken& t) : query(&q), token(t), chidFloor(q.getChidMin()) {}

// Can deliver a result only once, because it moves the record and changes out. The caller holds
// the lock that keeps the query alive. A kind not listed, such as a count, is ignored.
void ovDeliverRelayResult(OvQuery& query, OvRemoteQueryResult& result)
{
    OV_LOG(OvVolumeRelayClient::s_plog, 8,
           L"invoking callback kind " << result.getKind() << L" chid " << result.getChid());
    switch (result.getKind()) {
    case OvRelayProtocol::RESULT_UPDATE:
        query.handleUpdate(result.takeRecord(), result.takeChanges(), result.getMoreComing());
        break;
    case OvRelayProtocol::RESULT_REMOVE:
        query.handleRemove(result.takeRecord(), result.getMoreComing());
        break;
    case OvRelayProtocol::RESULT_UPDATES_COMPLETE:
        query.updatesComplete();
        break;
    case OvRelayProtocol::RESULT_ACCESS_REVOKED:
        query.handleAccessRevoked(result.getPath(), result.getChid(), result.getMoreComing());
        break;
    case OvRelayProtocol::RESULT_ACL_UPDATE:
        query.handleAclUpdate();
        break;
    case OvRelayProtocol::RESULT_REOPENING:
        query.notifyReopening();
        break;
    case OvRelayProtocol::RESULT_ERROR:
        query.notifyError();
        break;
    case OvRelayProtocol::RESULT_FAIL_TEST_SPEC:
        query.notifyFailTestSpec(result.takeRecord(), result.takeChanges());
        break;
    default:
        break;
    }
}

// --- record operations -------------------------------------------------------

OvRecordResponseHdlr::OvRecordResponseHdlr(const wchar_t* type, Op op, OvVolumeRelayClient* channel,
                                           OvDatastoreResponseListener* listener,
                                           std::shared_ptr<OvRelayAnswer> answer)
    : OvResponseHandlerT(type, channel), m_op(op), m_listener(listener), m_answer(std::move(answer))
{
}

void OvRecordResponseHdlr::post(OvDatastoreResponseListener* listener, Op op, std::unique_ptr<OvRecord> record,
                                uint32_t status)
{
    if (!listener)
        return;
    switch (op) {
    case OP_GET:
        listener->postGetResponse(std::move(record), status);
        break;
    case OP_SAVE:
        listener->postSaveResponse(std::move(record), status);
        break;
    case OP_REMOVE:
        listener->postRemoveResponse(std::move(record), status);
        break;
    case OP_INCR:
        listener->postIncrResponse(std::move(record), status);
        break;
    }
}

void OvRecordResponseHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvDatastoreMsg> reply, OvConnection&)
{
    // A reset, a close or the sender's refusal may have answered already; the listener must then
    // not be touched again.
    if (m_answer->claim()) {
        std::unique_ptr<OvRecord> record = reply->takeRecord();
        m_channel->dropPeerLocalFields(record.get());
        post(m_listener, m_op, std::move(record), reply->getStatus());
    }
    // Done even when the claim was lost: no blocked sender is there to withdraw this handler, as
    // sendAndWait does for the blocking requests.
    m_channel->removeResponseHandler(getMessageId());
}

const wchar_t* OvRecordResponseHdlr::typeOf(Op op)
{
    switch (op) {
    case OP_GET:
        return OvRelayProtocol::kGetObject;
    case OP_SAVE:
        return OvRelayProtocol::kSaveObject;
    case OP_REMOVE:
        return OvRelayProtocol::kRemoveObject;
    case OP_INCR:
        // Leaves the switch for the return below, so that every path yields a type name.
        break;
    }
    return OvRelayProtocol::kIncrCounter;
}

void OvRecordResponseHdlr::fail()
{
    // A reset followed by a close posts once: the reset claims the answer and posts 3, and the
    // close finds it given.
    if (m_answer->claim())
        post(m_listener, m_op, nullptr, 3);
}

// --- open queries --------------------------------------------------------------

OvOpenQueryResponseHdlr::OvOpenQueryResponseHdlr(OvVolumeRelayClient* channel,
                                                 std::shared_ptr<OvRelayQuery> relayQuery)
    : OvResponseHandlerT(OvRelayProtocol::kQueryResult, channel), m_relayQuery(std::move(relayQuery))
{
}

void OvOpenQueryResponseHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvRemoteQueryResult> result,
                                     OvConnection&)
{
    OvRelayQuery& rq = *m_relayQuery;
    // Deliveries only queue tasks for the query's listener, so they stay under
    // the relay query's lock: a close that follows cannot let the caller free
    // the query while a delivery is still to come.
    QueryGuard guard(rq.lock);
    if (rq.closed)
        return;
    // Done before the result is held or delivered, so a replayed record has been stripped as well.
    m_channel->dropPeerLocalFields(result->getRecord());
    // Read before "updates complete" changes the flags below. On the first opening completedOnce
    // is false and changes pass straight through; on a reopening it is true while currentComplete
    // is false, and they are held; once both are true they pass again.
    const bool holding = rq.completedOnce && !rq.currentComplete;
    const int32_t kind = result->getKind();
    if (isChangeKind(kind)) {
        // The maximum keeps the mark from falling when ids arrive out of order: 40 followed by 37
        // leaves 40.
        rq.lastChid = std::max(rq.lastChid, result->getChid());
        if (holding) {
            OV_LOG(OvVolumeRelayClient::s_pparserLog, 9,
                   L"restarting opened query, saving result with chid " << result->getChid());
            MutexGuard held(m_heldLock);
            const int64_t chid = result->getChid();
            m_held.emplace(chid, std::move(result));
            return;
        }
        ovDeliverRelayResult(*rq.query, *result);
        return;
    }
    switch (kind) {
    case OvRelayProtocol::RESULT_UPDATES_COMPLETE: {
        // Kept before the flag is set, since only the very first completion is passed on to the
        // query.
        const bool completedBefore = rq.completedOnce;
        rq.currentComplete = true;
        rq.completedOnce = true;
        if (!holding) {
            // A repeated "updates complete" would tell the listener twice
            // that its initial results are in.
            if (!completedBefore)
                ovDeliverRelayResult(*rq.query, *result);
            return;
        }
        // Ends a reopening: the held changes are delivered but the completion itself is not, as
        // the listener heard one before. Changes held as 12, 9, 12 are replayed as 9, 12, 12.
        std::multimap<int64_t, std::unique_ptr<OvRemoteQueryResult>> replay;
        {
            MutexGuard held(m_heldLock);
            // The swap empties m_held, so the delivery below runs without the held-results lock;
            // the relay query's lock is still held and keeps newer results behind the replay.
            replay.swap(m_held);
        }
        for (auto& entry : replay) {
            OV_LOG(OvVolumeRelayClient::s_pparserLog, 9, L"re-opened query, replaying result with chid " << entry.first);
            ovDeliverRelayResult(*rq.query, *entry.second);
        }
        return;
    }
    // These pass at once even while changes are held, so the query may hear an error before
    // changes that arrived earlier.
    case OvRelayProtocol::RESULT_ACL_UPDATE:
    case OvRelayProtocol::RESULT_REOPENING:
    case OvRelayProtocol::RESULT_ERROR:
    case OvRelayProtocol::RESULT_FAIL_TEST_SPEC:
        ovDeliverRelayResult(*rq.query, *result);
        return;
    default:
        return; // counts and unknown kinds mean nothing to an open query
    }
}

void OvOpenQueryResponseHdlr::notifyQueryError()
{
    // The same lock and closed check as in handle: a reset or refusal that arrives after the close
    // must not touch the caller's query.
    QueryGuard guard(m_relayQuery->lock);
    if (!m_relayQuery->closed)
        m_relayQuery->query->notifyError();
}

void OvOpenQueryResponseHdlr::notifyReset(int) { notifyQueryError(); }

void OvOpenQueryResponseHdlr::handleErrorResponse(const OvMessageHeader& header, OvConnection&)
{
    OV_LOG(OvVolumeRelayClient::s_plog, 5,
           L"open query refused with status " << header.m_iStatus << L": " << header.m_strStatus);
    notifyQueryError();
}

// --- executions and counts -------------------------------------------------------

OvExecQueryResponseHdlr::OvExecQueryResponseHdlr(OvVolumeRelayClient* channel, OvQuery& query,
                                                 std::shared_ptr<OvRelayWait> wait)
    : OvResponseHandlerT(OvRelayProtocol::kQueryResult, channel), m_query(query), m_wait(std::move(wait))
{
}

void OvExecQueryResponseHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvRemoteQueryResult> result,
                                     OvConnection&)
{
    // Under the wait's lock: once the caller is released it may free the
    // query, so nothing is delivered after that.
    ACE_Guard<ACE_Thread_Mutex> guard(m_wait->lock);
    // The caller was already released, by an earlier final result, a reset or a close, and m_query
    // may no longer exist.
    if (m_wait->done)
        return;
    m_channel->dropPeerLocalFields(result->getRecord());
    ovDeliverRelayResult(m_query, *result);
    const int32_t kind = result->getKind();
    if (kind != OvRelayProtocol::RESULT_UPDATES_COMPLETE && kind != OvRelayProtocol::RESULT_ERROR)
        return;
    // A failed execution sends its error instead of "updates complete"; it
    // ends the execution as well.
    m_wait->status = kind == OvRelayProtocol::RESULT_ERROR ? 3 : 0;
    // Set by hand rather than through finish, which would take the wait's lock a second time;
    // ACE_Thread_Mutex is not promised to be recursive. The status is written before the latch
    // opens, so the caller finds it in place.
    m_wait->done = true;
    m_wait->latch.countDown();
}

void OvExecQueryResponseHdlr::notifyReset(int)
{
    // The query hears the error inside finish, before the latch opens and while its caller still
    // waits; if the execution had already ended, it hears nothing. A close sets only the status.
    m_wait->finish([this] {
        m_query.notifyError();
        m_wait->status = 3;
    });
}

void OvExecQueryResponseHdlr::notifyClose()
{
    m_wait->finish([this] { m_wait->status = 3; });
}

OvQueryResultCountHdlr::OvQueryResultCountHdlr(OvVolumeRelayClient* channel, std::shared_ptr<OvRelayWait> wait)
    : OvResponseHandlerT(OvRelayProtocol::kQueryResultCount, channel), m_wait(std::move(wait))
{
}

void OvQueryResultCountHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvRemoteQueryResult> result,
                                    OvConnection&)
{
    // Status and count are recorded as a pair before the waiter is released. When fail comes
    // first, the count stays kNoCount.
    m_wait->finish([&] {
        m_wait->status = result->getStatus();
        m_wait->count = result->getResultCount();
    });
}

void OvQueryResultCountHdlr::fail()
{
    m_wait->finish([this] { m_wait->status = 3; });
}

OvBucketChidResultHdlr::OvBucketChidResultHdlr(OvVolumeRelayClient* channel, std::shared_ptr<OvRelayWait> wait)
    : OvResponseHandlerT(OvRelayProtocol::kBucketChid, channel), m_wait(std::move(wait))
{
}

void OvBucketChidResultHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvBucketChidMsg> reply, OvConnection&)
{
    // Leaves status at its initial 0, which marks the change id as an answer.
    m_wait->finish([&] { m_wait->chid = reply->getChid(); });
}

void OvBucketChidResultHdlr::notifyReset(int reason)
{
    OV_LOG(OvVolumeRelayClient::s_plog, 5, L"OvBucketChidResultHdlr::recv () - received channel error " << reason);
    // The change id stays 0 here, the same value as for a bucket without changes, so only status 3
    // tells the two apart.
    m_wait->finish([this] { m_wait->status = 3; });
}

void OvBucketChidResultHdlr::notifyClose()
{
    m_wait->finish([this] { m_wait->status = 3; });
}

// --- schema ------------------------------------------------------------------------

OvDevSchemaRequestHdlr::OvDevSchemaRequestHdlr(OvVolumeRelayClient* channel)
    : OvRequestHandlerT(OvRelayProtocol::kDevSchema, channel)
{
}

void OvDevSchemaRequestHdlr::handle(const OvMessageHeader&, std::unique_ptr<OvSchemaMsg> request,
                                    OvConnection& connection)
{
    // A matching version needs no action and gets no reply; any other, older or newer, makes the
    // channel refuse the server.
    if (request->getSchemaVersion() == OvRelayProtocol::kSchemaVersion)
        return;
    m_channel->rejectSchema(request->getSchemaVersion(), connection);
}
