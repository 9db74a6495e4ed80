/*
 * Sends volume requests to the server over one message channel and brings the answers back to a
 * listener, a query or a blocked caller. A record request shares an answer object with its
 * handler, so that the listener is told once even if the channel closes. A blocking call shares a
 * wait object with its handler and is released by an answer, a closed channel or a timeout. Open
 * queries stay in a map keyed by request id under the client lock; after a reconnect, handleOpened
 * sends them again and files them under their new ids.
 */
#include "OvVolumeRelayClient.h"

#include <algorithm>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>

#include "OvBlockingWait.h"
#include "OvCounterMsg.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsId.h"
#include "OvLocalFields.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvPathMsg.h"
#include "OvPlatformMonitorAgent.h"
#include "OvProtocolManager.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRelayClientHandlers.h"
#include "OvRelayProtocol.h"
#include "OvRemoteVolume.h"

OvLogger* OvVolumeRelayClient::s_plog = ovGetLogger(L"datastore.volumerelayclient");
OvLogger* OvVolumeRelayClient::s_pparserLog = ovGetLogger(L"framework.messageparser");

namespace {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

constexpr uint32_t kRelayClientSystemError = 3;

// 0: the default (see getReplyTimeoutMs).
std::atomic<int64_t> s_replyTimeoutMs{0};

// Uses the same cast as OvRemoteVolume::channelIndex, so that cancelRequest arrives at the channel
// which sent the request.
uint32_t channelKeyOf(const OvAuthToken& token) { return static_cast<uint32_t>(token.getSessionNumber()); }

} // namespace

OvVolumeRelayClient::OvVolumeRelayClient(OvRemoteVolume* owner)
    : m_owner(owner), m_schemaHandler(std::make_unique<OvDevSchemaRequestHdlr>(this))
{
    initRequestHandler(m_schemaHandler.get());
}

OvVolumeRelayClient::~OvVolumeRelayClient()
{
    // The handlers registered here reach back into this object: close while
    // it is still whole (the base closes too, but too late for them).
    close(nullptr, true);
    Guard guard(m_clientLock);
    m_openQueries.clear();
}

// Senders ask this after sendRequest and not before it, so a close that falls in between is
// noticed too.
bool OvVolumeRelayClient::isClosed() { return getState() == CHANSTATE_CLOSED; }

void OvVolumeRelayClient::dropPeerLocalFields(OvRecord* record) const
{
    // Local fields stay when the owner shares them; a channel without an owner drops them.
    if (!record || (m_owner && m_owner->sharesLocalFields()))
        return;
    const size_t dropped = ovDropLocalFields(*record);
    if (dropped)
        OV_LOG(s_plog, 9, dropped << L" local fields of a record from the service left out");
}

OvString OvVolumeRelayClient::getPeerObjectType() const { return OvRelayProtocol::kServerChannelType; }

size_t OvVolumeRelayClient::getOpenQueryCount()
{
    Guard guard(m_clientLock);
    return m_openQueries.size();
}

// --- record operations ---------------------------------------------------------

template <class Handler>
void OvVolumeRelayClient::sendRecordRequest(std::unique_ptr<OvMessage> message,
                                            OvDatastoreResponseListener* listener, const OvAuthToken& token)
{
    // Shared by the handler and this function: whichever claims it first answers the listener, and
    // the other stays silent.
    auto answer = std::make_shared<OvRelayAnswer>();
    auto handler = std::make_unique<Handler>(this, listener, answer);
    // Read now because the handler is moved away by the next call.
    const OvRecordResponseHdlr::Op op = handler->getOp();
    const uint32_t id = sendRequest(std::move(message), std::move(handler), nullptr, true);
    // Notes the id and the channel key in the listener, which is what
    // OvRemoteVolume::cancelRequest needs later.
    if (listener)
        listener->setRequestMessage(id, channelKeyOf(token));
    // A closed channel drops the handler unheard (or told it already, when it
    // closed after the registration): the caller must hear of it once.
    if (isClosed() && answer->claim())
        OvRecordResponseHdlr::post(listener, op, nullptr, kRelayClientSystemError);
}

void OvVolumeRelayClient::getRecord(OvDatastoreResponseListener* listener, const OvAuthToken& token,
                                    const OvDsId& path)
{
    sendRecordRequest<OvGetObjectResponseHdlr>(
        makeMessage(OvPathMsg(token, path, 0, 0), OvRelayProtocol::kGetObject, 0, 0), listener, token);
}

void OvVolumeRelayClient::saveRecord(const OvAuthToken& token, OvDatastoreResponseListener* listener,
                                     const OvRecord& record, uint32_t flags)
{
    sendRecordRequest<OvSaveObjectResponseHdlr>(
        makeMessage(OvDatastoreMsg(token, record, flags), OvRelayProtocol::kSaveObject, 0, 0), listener, token);
}

void OvVolumeRelayClient::removeRecord(const OvAuthToken& token, OvDatastoreResponseListener* listener,
                                       const OvDsId& path, uint32_t flags, uint32_t deletionFlags)
{
    sendRecordRequest<OvRemoveObjectResponseHdlr>(
        makeMessage(OvPathMsg(token, path, flags, deletionFlags), OvRelayProtocol::kRemoveObject, 0, 0), listener,
        token);
}

void OvVolumeRelayClient::incrCounter(OvDatastoreResponseListener* listener, const OvAuthToken& token,
                                      const OvDsId& path, int64_t initVal, int64_t incrAmnt)
{
    // The casts keep the bit pattern of negative amounts: -1 travels as 18446744073709551615,
    // which is -1 again when read as signed.
    const OvCounterMsg body(token, path, static_cast<uint64_t>(initVal), static_cast<uint64_t>(incrAmnt));
    sendRecordRequest<OvIncrCounterResponseHdlr>(makeMessage(body, OvRelayProtocol::kIncrCounter, 0, 0), listener,
                                                 token);
}

// --- queries ---------------------------------------------------------------------

uint32_t OvVolumeRelayClient::sendOpenQuery(const std::shared_ptr<OvRelayQuery>& relayQuery, int64_t chidFloor,
                                            OvConnection* connection, bool withRemoved)
{
    std::unique_ptr<OvQuery> copy;
    OvAuthToken token;
    {
        // Holds the query still while its fields and token are copied, so the message carries one
        // consistent state.
        Guard guard(relayQuery->lock);
        OvRecord fields;
        // Copied by way of a record, so the mask and the floor can be changed for the message
        // without touching the caller's query.
        relayQuery->query->save(fields);
        uint32_t mask = 0;
        // A listener that hears removals hears those it missed as well: the
        // records removed above the floor are asked for with the changes.
        if (withRemoved && fields.getUIntField("notify_mask", mask) == OvRecord::kFieldRead &&
            (mask & OvQuery::NOTIFY_DELETED_CHANGES))
            fields.setUIntField("notify_mask", mask | OvQuery::NOTIFY_DELETED_EXECUTE);
        copy = std::make_unique<OvQuery>();
        copy->load(fields);
        token = relayQuery->token;
    }
    // A floor of 0 stands for no lower bound, as on a first open.
    if (chidFloor != 0)
        copy->setChidMin(chidFloor, false);
    // Made without the query's lock: making a message takes the channel's.
    std::unique_ptr<OvMessage> message =
        makeMessage(OvQueryMsg(std::move(copy), token), OvRelayProtocol::kOpenQuery, 0, 0);
    const uint32_t id = sendRequest(std::move(message), std::make_unique<OvOpenQueryResponseHdlr>(this, relayQuery),
                                    connection, true);
    // The lock was free during the send, so closeQuery may have run meanwhile; a query marked
    // closed is not touched again.
    Guard guard(relayQuery->lock);
    if (!relayQuery->closed)
        relayQuery->query->setId(id);
    return id;
}

void OvVolumeRelayClient::openQuery(OvQuery& query, const OvAuthToken& token)
{
    OV_LOG(s_plog, 8, L"Relay query open: " << query.getPath());
    auto relayQuery = std::make_shared<OvRelayQuery>(query, token);
    // No floor, no particular connection and no missed removals: those matter when a query is
    // reopened.
    const uint32_t id = sendOpenQuery(relayQuery, 0, nullptr, false);
    if (isClosed()) {
        // Nothing will ever answer: the query hears so instead of waiting.
        query.notifyError();
        return;
    }
    // Filed under the request id, where closeQuery and handleOpened look for it. A query refused
    // above is not filed, so a reconnect does not send it.
    Guard guard(m_clientLock);
    m_openQueries[id] = relayQuery;
}

void OvVolumeRelayClient::closeQuery(OvQuery& query)
{
    OV_LOG(s_plog, 8, L"Relay query close: " << query.getPath());
    const uint32_t id = query.getId();
    std::shared_ptr<OvRelayQuery> relayQuery;
    {
        // The client lock is released before the query's own lock is taken below; this method does
        // not hold both at once.
        Guard guard(m_clientLock);
        const auto it = m_openQueries.find(id);
        if (it != m_openQueries.end()) {
            relayQuery = it->second;
            // Out of the map, the query is no longer reopened after a reconnect.
            m_openQueries.erase(it);
        }
    }
    if (relayQuery) {
        Guard guard(relayQuery->lock);
        // Tells a sendOpenQuery still under way to leave the query's id alone.
        relayQuery->closed = true;
    }
    // Built while the query still has its id; OvRemoteVolume::closeQuery resets the id after this
    // method returns.
    auto message = makeMessage(query, OvRelayProtocol::kCloseQuery, 0, 0);
    // Removed before the close request goes out, so that results still on their way find no
    // handler.
    removeResponseHandler(id);
    sendRequest(std::move(message), nullptr, nullptr, true);
}

bool OvVolumeRelayClient::refuseBlocking(const wchar_t* what)
{
    // Mind the sense: true means that the caller must give up, the opposite of mayBlock.
    if (OvBlockingWait::mayBlock())
        return false;
    OV_LOG(s_plog, 5, what << L" called on an event-loop thread");
    return true;
}

// Zero or a negative value brings back the default. The setting is static and so applies to every
// channel.
void OvVolumeRelayClient::setReplyTimeoutMs(int64_t ms) { s_replyTimeoutMs = ms > 0 ? ms : 0; }

int64_t OvVolumeRelayClient::getReplyTimeoutMs()
{
    const int64_t set = s_replyTimeoutMs.load();
    if (set > 0)
        return set;
    // The interval counts as seconds: 30 gives (30 + 60) * 1000 = 90000 ms. It is widened first so
    // that the product is computed in 64 bits.
    return (static_cast<int64_t>(OvProtocolManager::instance().getHeartbeatInterval()) + 60) * 1000;
}

void OvVolumeRelayClient::sendAndWait(std::unique_ptr<OvMessage> message, std::unique_ptr<OvResponseHandler> handler,
                                      const std::shared_ptr<OvRelayWait>& wait, int64_t timeoutMs)
{
    const uint32_t id = sendRequest(std::move(message), std::move(handler), nullptr, true);
    // A closed channel may have dropped the handler unheard, and without this the wait below might
    // not end.
    if (isClosed())
        wait->finish([&] { wait->status = kRelayClientSystemError; });
    // Zero or less means a wait without a time limit, which an answer or the closing of the
    // channel must end.
    if (timeoutMs <= 0) {
        wait->latch.wait();
    } else {
        // Splits the milliseconds into seconds and microseconds: 90500 ms becomes 90 s and 500000
        // us, added to the current time for an absolute deadline.
        const ACE_Time_Value deadline =
            ACE_OS::gettimeofday() + ACE_Time_Value(static_cast<time_t>(timeoutMs / 1000),
                                                    static_cast<suseconds_t>(timeoutMs % 1000 * 1000));
        // An answer can arrive just as the time runs out. finish then returns false, the status
        // from the answer stands, and nothing is logged.
        if (!wait->latch.timedWait(deadline) && wait->finish([&] { wait->status = kRelayClientSystemError; }))
            OV_LOG(s_plog, 5, L"no answer from the server within " << timeoutMs << L" ms; request " << id
                                                                    << L" given up");
    }
    // Done on every way out, so that a late answer finds no handler for a call that has already
    // returned.
    removeResponseHandler(id);
}

uint32_t OvVolumeRelayClient::executeQuery(OvQuery& query, const OvAuthToken& token)
{
    OV_LOG(s_plog, 8, L"Relaying query execute: " << query.getPath());
    if (refuseBlocking(L"executeQuery"))
        return kRelayClientSystemError;
    auto wait = std::make_shared<OvRelayWait>();
    // The message gets its own copy of the query, while the handler works on the caller's, which
    // stays valid because this call blocks.
    sendAndWait(makeMessage(OvQueryMsg(std::make_unique<OvQuery>(query), token), OvRelayProtocol::kExecuteQuery, 0, 0),
                std::make_unique<OvExecQueryResponseHdlr>(this, query, wait), wait);
    // The handler may have run on another thread, so its result is read under the wait's lock.
    ACE_Guard<ACE_Thread_Mutex> guard(wait->lock);
    return wait->status;
}

uint32_t OvVolumeRelayClient::getQueryResultCount(OvQuery& query, const OvAuthToken& token, uint32_t& count)
{
    // Set first, so that a refused call leaves kNoCount behind and not an old number.
    count = OvRemoteQueryResult::kNoCount;
    if (refuseBlocking(L"getQueryResultCount"))
        return kRelayClientSystemError;
    auto wait = std::make_shared<OvRelayWait>();
    sendAndWait(makeMessage(OvQueryMsg(std::make_unique<OvQuery>(query), token), OvRelayProtocol::kQueryResultCount,
                            0, 0),
                std::make_unique<OvQueryResultCountHdlr>(this, wait), wait);
    ACE_Guard<ACE_Thread_Mutex> guard(wait->lock);
    count = wait->count;
    return wait->status;
}

int64_t OvVolumeRelayClient::getBucketChid(const OvAuthToken& token, int32_t bucket)
{
    if (refuseBlocking(L"getBucketChid"))
        return OvVolume::kUnknownChangeId;
    auto wait = std::make_shared<OvRelayWait>();
    // Unlike the two query calls above, this one passes an explicit time limit.
    sendAndWait(makeMessage(OvBucketChidMsg(token, static_cast<uint32_t>(bucket), 0), OvRelayProtocol::kBucketChid, 0,
                            0),
                std::make_unique<OvBucketChidResultHdlr>(this, wait), wait, getReplyTimeoutMs());
    ACE_Guard<ACE_Thread_Mutex> guard(wait->lock);
    // The change id counts only if the wait was finished with status 0; a timeout or a closed
    // channel sets the system error and so gives kUnknownChangeId.
    return wait->done && wait->status == 0 ? wait->chid : OvVolume::kUnknownChangeId;
}

// --- channel -------------------------------------------------------------------------

void OvVolumeRelayClient::handleLostConnection()
{
    // Reported before the base class deals with the loss; a channel without an owner has nobody to
    // tell.
    if (m_owner)
        m_owner->postChannelStatus(this, false);
    OvMessageChannel::handleLostConnection();
}

void OvVolumeRelayClient::handleOpened(OvConnection& connection)
{
    if (m_owner)
        m_owner->postChannelStatus(this, true);
    OvMessageChannel::handleOpened(connection);
    if (getState() != CHANSTATE_OPEN)
        return; // closed meanwhile: nothing can be sent
    // Held until the maps are swapped. closeQuery needs the same lock to remove its entry, so no
    // query leaves the map while it is being reopened.
    Guard guard(m_clientLock);
    // The first open follows no earlier connection, so there is nothing to reopen.
    if (!m_openedOnce) {
        m_openedOnce = true;
        return;
    }
    // Each resend yields a new request id, so the entries are collected in a second map and the
    // one being walked stays unchanged.
    std::map<uint32_t, std::shared_ptr<OvRelayQuery>> reopened;
    for (auto& entry : m_openQueries) {
        const std::shared_ptr<OvRelayQuery>& rq = entry.second;
        int64_t floor = 0;
        bool completed = false;
        {
            Guard queryGuard(rq->lock);
            // Copied out because it is needed for the resend, after the query's lock has been
            // released.
            completed = rq->completedOnce;
            if (!rq->completedOnce) {
                OV_LOG(s_plog, 8, L"reopening query that did not complete execute " << rq->query->getPath());
            } else {
                OV_LOG(s_plog, 8, L"reopening query that completed execute " << rq->query->getPath());
                // Everything up to the last change delivered is known to the
                // listener already.
                rq->chidFloor = std::max(rq->chidFloor, rq->lastChid + 1);
                OV_LOG(s_plog, 8, L"min chid will be " << rq->chidFloor);
                // The query has to complete again on the new connection before it counts as
                // current.
                rq->currentComplete = false;
            }
            // With a last change of 41 and an older floor of 10, the floor is now 42. A query that
            // did not complete keeps the floor it had.
            floor = rq->chidFloor;
        }
        // Told before the request goes out, so the query hears of the reopening ahead of any new
        // result, and outside its lock.
        rq->query->notifyReopening();
        // Only a query that completed asks above its last change: one that
        // did not starts over, and removed records before it mean nothing.
        reopened[sendOpenQuery(rq, floor, &connection, completed)] = rq;
    }
    // From here on closeQuery finds the queries under their new ids; the old ones disappear with
    // the local map.
    m_openQueries.swap(reopened);
}

void OvVolumeRelayClient::rejectSchema(uint32_t version, OvConnection& connection)
{
    // Names both versions, so that whoever reads the log can tell which side is behind.
    const OvString message = L"remote volume schema " + std::to_wstring(version) + L" not compatible with app schema " +
                             std::to_wstring(OvRelayProtocol::kSchemaVersion) +
                             L" - check that both client and server sources are up-to-date, "
                             L"all binaries are compiled, and re-start";
    OV_LOG(s_plog, 5, message);
    // Set before the channel closes, so that code run by the close already sees it.
    m_schemaRejected = true;
    OvPlatformMonitorAgent::instance().notifyFatalEvent(L"remote volume", message);
    // No further request may reach this server: the channel closes for good
    // (a closed channel neither reconnects nor sends), and what waits on it
    // is released.
    close(&connection, true);
}
