#include "OvVolumeRelayServer.h"

#include <random>
#include <string>
#include <utility>

#include <ace/Guard_T.h>

#include "OvAggregationEvent.h"
#include "OvBucketChidMsg.h"
#include "OvConnection.h"
#include "OvCounterMsg.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsRelayListener.h"
#include "OvException.h"
#include "OvLocalFields.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvObjectFactory.h"
#include "OvPathMsg.h"
#include "OvPlatformMonitorAgent.h"
#include "OvProtoChannelBase.h"
#include "OvProxyQueryListener.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRelayProtocol.h"
#include "OvRemoteQueryResult.h"
#include "OvRequestHandlerT.h"
#include "OvResponseHandler.h"
#include "OvSchemaMsg.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvVRSResultTaskManager.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"
#include "OvVolumeServerThreadPool.h"

OvLogger* OvVolumeRelayServer::s_plog = ovGetLogger(L"datastore.volumerelayserver");

namespace {

OvObjectFactoryT<OvVolumeRelayServer> s_volumeRelayServerFactory(L"OvVolumeRelayServer", L"OvMessageChannel");

using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;

constexpr uint32_t kSystemError = OvVolume::VOL_STATUS_SYSTEM_ERROR;
// The save and remove flags a peer without the superuser role may set.
constexpr uint32_t kClientFlags = OvVolume::FLAG_REPLICA | OvVolume::FLAG_SYNC;

// --- work tasks: one per request, run one at a time per channel on the
// volume-server thread pool ----------------------------------------------------

class OvVRSTask : public OvTask {
public:
    explicit OvVRSTask(OvVolumeRelayServer* channel) : OvTask(0, OvVolumeServerThreadPool::instance()), m_channel(channel)
    {
    }

protected:
    OvVolumeRelayServer* m_channel; // not owned
};

// The single-record operations: a session of the request's identity, a
// relay listener that owns it, then the asynchronous operation. Whatever
// fails before the datastore has taken the request still answers the
// caller, with status 3.
class OvVRSRecordTask : public OvVRSTask {
public:
    OvVRSRecordTask(OvVolumeRelayServer* channel, const wchar_t* operation, const OvAuthToken& token, uint32_t msgId)
        : OvVRSTask(channel), m_operation(operation), m_token(token), m_msgId(msgId)
    {
    }

    void execute() override
    {
        OvDsRelayListener* listener = nullptr;
        // Held until the held result, if any, is known: a result that comes
        // on another thread waits at the listener's gate until then, so the
        // listener cannot have answered and gone meanwhile.
        std::unique_ptr<OvCountdownGuard> issuing;
        bool failed = false;
        OvString failure;
        try {
            listener = new OvDsRelayListener(m_operation, m_channel, m_msgId, m_channel->makeSession(m_token));
            issuing = listener->beginRequest();
            // A volume that answers inside the call (a local one) is answered
            // from this thread: queueing the result for the result group
            // would cost a second thread's wake-up per request.
            OvDatastoreResponseListener::HoldResultsOnThisThread hold(*listener);
            start(*listener);
        } catch (const OvException& e) {
            failed = true;
            failure = e.toString();
        } catch (const std::exception& e) {
            failed = true;
            failure = ovFromOsString(e.what());
        }
        const bool held = listener && listener->hasHeldResult();
        issuing.reset();
        // The held answer deletes the listener; one that comes later reaches
        // it through the result group.
        if (held)
            listener->deliverHeldResult();
        else if (failed)
            fail(listener, failure);
    }

protected:
    // Hands the operation to the session; the result reaches the listener.
    virtual void start(OvDsRelayListener& listener) = 0;

    // A status-3 result that no datastore call produced. It is issued as a
    // request of its own: results wait until their request has been issued.
    static void postFailure(OvDsRelayListener& listener)
    {
        std::unique_ptr<OvCountdownGuard> issuing = listener.beginRequest();
        listener.postSaveResponse(nullptr, kSystemError);
    }

    const wchar_t* m_operation;
    OvAuthToken m_token;
    uint32_t m_msgId;

private:
    void fail(OvDsRelayListener* listener, const OvString& what)
    {
        OV_LOG(OvVolumeRelayServer::s_plog, 3, m_operation << L" request " << m_msgId << L" failed: " << what);
        if (listener) {
            // Relayed like any result, after which the listener goes.
            postFailure(*listener);
            return;
        }
        OvDatastoreMsg reply;
        reply.setStatus(kSystemError);
        m_channel->sendReply(reply, m_operation, m_msgId);
    }
};

class OvVRSGetObjTask : public OvVRSRecordTask {
public:
    OvVRSGetObjTask(OvVolumeRelayServer* channel, const OvPath& path, const OvAuthToken& token, uint32_t msgId)
        : OvVRSRecordTask(channel, OvRelayProtocol::kGetObject, token, msgId), m_path(path)
    {
    }

protected:
    void start(OvDsRelayListener& listener) override { listener.getSession().getRecordAsync(&listener, m_path); }

private:
    OvPath m_path;
};

class OvVRSaveObjTask : public OvVRSRecordTask {
public:
    OvVRSaveObjTask(OvVolumeRelayServer* channel, std::unique_ptr<OvRecord> record, const OvAuthToken& token,
                    uint32_t flags, uint32_t msgId)
        : OvVRSRecordTask(channel, OvRelayProtocol::kSaveObject, token, msgId), m_record(std::move(record)),
          m_flags(flags)
    {
    }

protected:
    void start(OvDsRelayListener& listener) override
    {
        OvRecord packed(*m_record);
        packed.pack();
        const uint32_t size = packed.getBuffer()->getSize();
        const uint32_t maximum = OvVolumeManager::instance()->getMaxRecordSize();
        if (size > maximum) {
            bool found = false;
            const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*m_record, found);
            OV_LOG(OvVolumeRelayServer::s_plog, 3, L"save () - maximum record size exceeded for "
                                                       << path << L" - record size " << size
                                                       << L" exceeds max allowed size " << maximum << L" bytes");
            postFailure(listener);
            return;
        }
        listener.getSession().saveRecordAsync(*m_record, &listener, m_flags);
    }

private:
    std::unique_ptr<OvRecord> m_record;
    uint32_t m_flags;
};

class OvVRSRmvObjTask : public OvVRSRecordTask {
public:
    OvVRSRmvObjTask(OvVolumeRelayServer* channel, const OvPath& path, const OvAuthToken& token, uint32_t flags,
                    uint32_t deletionFlags, uint32_t msgId)
        : OvVRSRecordTask(channel, OvRelayProtocol::kRemoveObject, token, msgId), m_path(path), m_flags(flags),
          m_deletionFlags(deletionFlags)
    {
    }

protected:
    void start(OvDsRelayListener& listener) override
    {
        listener.getSession().removeRecordAsync(m_path, &listener, m_flags, m_deletionFlags);
    }

private:
    OvPath m_path;
    uint32_t m_flags;
    uint32_t m_deletionFlags;
};

class OvVRSIncrCounterTask : public OvVRSRecordTask {
public:
    OvVRSIncrCounterTask(OvVolumeRelayServer* channel, std::unique_ptr<OvCounterMsg> counter, uint32_t msgId)
        : OvVRSRecordTask(channel, OvRelayProtocol::kIncrCounter, counter->getAuthToken(), msgId),
          m_counter(std::move(counter))
    {
    }

protected:
    void start(OvDsRelayListener& listener) override
    {
        listener.getSession().incrCounterAsync(&listener, m_counter->getPath(),
                                               static_cast<int64_t>(m_counter->getInitVal()),
                                               static_cast<int64_t>(m_counter->getIncrAmnt()));
    }

private:
    std::unique_ptr<OvCounterMsg> m_counter;
};

class OvVRSBucketChidTask : public OvVRSTask {
public:
    OvVRSBucketChidTask(OvVolumeRelayServer* channel, const OvAuthToken& token, uint32_t bucket, uint32_t msgId)
        : OvVRSTask(channel), m_token(token), m_bucket(bucket), m_msgId(msgId)
    {
    }

    void execute() override
    {
        try {
            std::unique_ptr<OvDatastoreSession> session = m_channel->makeSession(m_token);
            const int64_t chid = session->getBucketChangeId(static_cast<int32_t>(m_bucket));
            session.reset();
            if (chid == OvVolume::kDeniedChangeId) {
                OV_LOG(OvVolumeRelayServer::s_plog, 6, L"BucketChid request " << m_msgId << L" refused");
                m_channel->sendFailure(OvRelayProtocol::kBucketChid, m_msgId, OvVolume::VOL_STATUS_PERMISSION_DENIED,
                                       L"permission denied: bucket " + std::to_wstring(m_bucket) +
                                           L" is not readable by this login");
                return;
            }
            // 0 is an answer (a bucket without changes yet); a change id
            // that could not be read is a failure the caller must see.
            if (chid < 0)
                OV_THROW_L(OvVolumeRelayServer::s_plog, OvDatastoreException(L"bucket change id not available"));
            m_channel->sendReply(OvBucketChidMsg(m_token, m_bucket, chid), OvRelayProtocol::kBucketChid, m_msgId);
        } catch (const OvException& e) {
            OV_LOG(OvVolumeRelayServer::s_plog, 3, L"BucketChid request " << m_msgId << L" failed: " << e);
            m_channel->sendFailure(OvRelayProtocol::kBucketChid, m_msgId, kSystemError, e.toString());
        }
    }

private:
    OvAuthToken m_token;
    uint32_t m_bucket;
    uint32_t m_msgId;
};

class OvVRSQueryTask : public OvVRSTask {
public:
    enum Kind { EXECUTE = 0, OPEN = 1, COUNT = 2 };

    OvVRSQueryTask(OvVolumeRelayServer* channel, std::unique_ptr<OvQuery> query, const OvAuthToken& token, Kind kind)
        : OvVRSTask(channel), m_query(std::move(query)), m_token(token), m_kind(kind)
    {
    }

    void execute() override
    {
        const uint32_t id = m_query->getId();
        try {
            switch (m_kind) {
            case EXECUTE:
                m_channel->executeProxyQuery(std::move(m_query), m_token);
                break;
            case OPEN:
                m_channel->openProxyQuery(std::move(m_query), m_token);
                break;
            case COUNT:
                m_channel->getQueryResultCount(std::move(m_query), m_token);
                break;
            }
        } catch (const OvException& e) {
            OV_LOG(OvVolumeRelayServer::s_plog, 3, L"query " << id << L" failed: " << e);
            answerFailure(id);
        }
    }

private:
    // The caller's query hears an error (a count, a failed count) instead of
    // waiting for ever.
    void answerFailure(uint32_t id)
    {
        if (m_kind == COUNT) {
            OvRemoteQueryResult count(OvRelayProtocol::RESULT_COUNT);
            count.setStatus(kSystemError);
            m_channel->sendReply(count, OvRelayProtocol::kQueryResultCount, id);
        } else {
            m_channel->sendReply(OvRemoteQueryResult(OvRelayProtocol::RESULT_ERROR), OvRelayProtocol::kQueryResult,
                                 id);
        }
    }

    std::unique_ptr<OvQuery> m_query;
    OvAuthToken m_token;
    Kind m_kind;
};

class OvVRSCloseQueryTask : public OvVRSTask {
public:
    OvVRSCloseQueryTask(OvVolumeRelayServer* channel, std::unique_ptr<OvQuery> query)
        : OvVRSTask(channel), m_query(std::move(query))
    {
    }

    void execute() override
    {
        try {
            m_channel->closeProxyQuery(std::move(m_query));
        } catch (const OvException& e) {
            OV_LOG(OvVolumeRelayServer::s_plog, 3, L"closing a query failed: " << e);
        }
    }

private:
    std::unique_ptr<OvQuery> m_query;
};

// --- request handlers: decode (the template) and queue, on the event-loop
// thread that delivers the channel's messages ----------------------------------

template <class Msg>
class OvRelayRequestHdlr : public OvRequestHandlerT<OvVolumeRelayServer, Msg> {
public:
    OvRelayRequestHdlr(const wchar_t* type, OvVolumeRelayServer* channel)
        : OvRequestHandlerT<OvVolumeRelayServer, Msg>(type, channel)
    {
    }
};

// The three requests that carry a query: the query's id becomes the request's
// message id, under which its results go back. A body without a query has
// nothing to run and is refused.
class OvQueryRequestHdlr : public OvRelayRequestHdlr<OvQueryMsg> {
public:
    OvQueryRequestHdlr(const wchar_t* type, OvVolumeRelayServer* channel, OvVRSQueryTask::Kind kind)
        : OvRelayRequestHdlr(type, channel), m_kind(kind)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvQueryMsg> message, OvConnection&) override
    {
        std::unique_ptr<OvQuery> query = message->takeQuery();
        if (!query) {
            OV_LOG(OvVolumeRelayServer::s_plog, 3, getType() << L" request " << header.m_msgID << L" without query");
            m_channel->sendFailure(m_kind == OvVRSQueryTask::COUNT ? OvRelayProtocol::kQueryResultCount
                                                                   : OvRelayProtocol::kQueryResult,
                                   header.m_msgID, kSystemError, L"no query");
            return;
        }
        query->setId(header.m_msgID);
        m_channel->queueRequest(new OvVRSQueryTask(m_channel, std::move(query), message->getAuthToken(), m_kind));
    }

private:
    OvVRSQueryTask::Kind m_kind;
};

class OvExecQueryRequestHdlr : public OvQueryRequestHdlr {
public:
    explicit OvExecQueryRequestHdlr(OvVolumeRelayServer* channel)
        : OvQueryRequestHdlr(OvRelayProtocol::kExecuteQuery, channel, OvVRSQueryTask::EXECUTE)
    {
    }
};

class OvOpenQueryRequestHdlr : public OvQueryRequestHdlr {
public:
    explicit OvOpenQueryRequestHdlr(OvVolumeRelayServer* channel)
        : OvQueryRequestHdlr(OvRelayProtocol::kOpenQuery, channel, OvVRSQueryTask::OPEN)
    {
    }
};

class OvQueryResultCountReqHdlr : public OvQueryRequestHdlr {
public:
    explicit OvQueryResultCountReqHdlr(OvVolumeRelayServer* channel)
        : OvQueryRequestHdlr(OvRelayProtocol::kQueryResultCount, channel, OvVRSQueryTask::COUNT)
    {
    }
};

class OvCloseQueryRequestHdlr : public OvRelayRequestHdlr<OvQuery> {
public:
    explicit OvCloseQueryRequestHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kCloseQuery, channel)
    {
    }

    void handle(const OvMessageHeader&, std::unique_ptr<OvQuery> query, OvConnection&) override
    {
        m_channel->queueRequest(new OvVRSCloseQueryTask(m_channel, std::move(query)));
    }
};

class OvGetObjectRequestHdlr : public OvRelayRequestHdlr<OvPathMsg> {
public:
    explicit OvGetObjectRequestHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kGetObject, channel)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvPathMsg> message, OvConnection&) override
    {
        OV_LOG_NOPOS(OvVolumeRelayServer::s_plog, 8, L"OvGetObjectRequestHdlr path " << message->getPath());
        m_channel->queueRequest(
            new OvVRSGetObjTask(m_channel, message->getPath(), message->getAuthToken(), header.m_msgID));
    }
};

class OvSaveObjectRequestHdlr : public OvRelayRequestHdlr<OvDatastoreMsg> {
public:
    explicit OvSaveObjectRequestHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kSaveObject, channel)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvDatastoreMsg> message, OvConnection&) override
    {
        std::unique_ptr<OvRecord> record = message->takeRecord();
        if (!record) {
            OV_LOG(OvVolumeRelayServer::s_plog, 3, L"OvSaveObjectRequestHdlr::recv - NULL record");
            // Answered, so that the caller does not wait for ever.
            OvDatastoreMsg reply;
            reply.setStatus(kSystemError);
            m_channel->sendReply(reply, OvRelayProtocol::kSaveObject, header.m_msgID);
            return;
        }
        // What the peer says about its own computer is not this service's.
        m_channel->dropPeerLocalFields(record.get(), L"SaveObject");
        if (OV_LOG_ENABLED(OvVolumeRelayServer::s_plog, 8)) {
            bool found = false;
            const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*record, found);
            OV_LOG_NOPOS(OvVolumeRelayServer::s_plog, 8,
                         L"OvDsRelayListener::recv " << path << L" sync flags = " << message->getFlags());
        }
        m_channel->queueRequest(new OvVRSaveObjTask(m_channel, std::move(record), message->getAuthToken(),
                                                    m_channel->peerFlags(message->getFlags(), L"SaveObject"),
                                                    header.m_msgID));
    }
};

class OvRmvObjectRequestHdlr : public OvRelayRequestHdlr<OvPathMsg> {
public:
    explicit OvRmvObjectRequestHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kRemoveObject, channel)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvPathMsg> message, OvConnection&) override
    {
        OV_LOG_NOPOS(OvVolumeRelayServer::s_plog, 8,
                     L"OvRmvObjectRequestHdlr path " << message->getPath() << L" sync flags = " << message->getFlags());
        m_channel->queueRequest(new OvVRSRmvObjTask(m_channel, message->getPath(), message->getAuthToken(),
                                                    m_channel->peerFlags(message->getFlags(), L"RemoveObject"),
                                                    message->getDeletionFlags(), header.m_msgID));
    }
};

class OvIncrCounterRequestHdlr : public OvRelayRequestHdlr<OvCounterMsg> {
public:
    explicit OvIncrCounterRequestHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kIncrCounter, channel)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvCounterMsg> message, OvConnection&) override
    {
        OV_LOG_NOPOS(OvVolumeRelayServer::s_plog, 8,
                     L"OvIncrCounterRequestHdlr path=" << message->getPath() << L" initVal=" << message->getInitVal()
                                                       << L" incrAmnt=" << message->getIncrAmnt());
        m_channel->queueRequest(new OvVRSIncrCounterTask(m_channel, std::move(message), header.m_msgID));
    }
};

class OvBucketChidReqHdlr : public OvRelayRequestHdlr<OvBucketChidMsg> {
public:
    explicit OvBucketChidReqHdlr(OvVolumeRelayServer* channel)
        : OvRelayRequestHdlr(OvRelayProtocol::kBucketChid, channel)
    {
    }

    void handle(const OvMessageHeader& header, std::unique_ptr<OvBucketChidMsg> message, OvConnection&) override
    {
        m_channel->queueRequest(
            new OvVRSBucketChidTask(m_channel, message->getAuthToken(), message->getBucket(), header.m_msgID));
    }
};

// A session of the identity a request runs under: the body's token speaks
// for the caller only on a superuser channel; any other peer is served as
// who it logged in as, whatever its body claims. manager: where the
// session's lookups and query listeners run (null: the shared task manager).
std::unique_ptr<OvDatastoreSession> openRelaySession(const OvAuthToken& channelToken, int32_t sessionNumber,
                                                     const OvAuthToken& requestToken, OvTaskManager* manager)
{
    const OvAuthToken& identity =
        (channelToken.getRoles() & OvAuthToken::ROLE_SUPERUSER) ? requestToken : channelToken;
    auto session = std::make_unique<OvDatastoreSession>(manager);
    session->open(identity, sessionNumber);
    return session;
}

// The listeners of proxy queries deliver on the relay's result pool, never
// on the shared task manager: a closing channel's teardown runs there and
// waits for its queries' listeners, and with many channels closing at once
// (clients that gave up on a stalled service) the teardowns held every
// shared thread while the listener tasks they waited for queued behind
// them, and the service stopped serving.
OvTaskManager* proxyQueryManager() { return OvVRSResultTaskManager::instance(); }

int32_t drawSessionNumber()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<int32_t>(generator());
}

} // namespace

// A standing proxy query and the session it runs in; the session outlives
// the query.
struct OvVolumeRelayServer::Standing {
    std::unique_ptr<OvDatastoreSession> session;
    std::unique_ptr<OvQuery> query;
};

OvVolumeRelayServer::OvVolumeRelayServer()
    : m_resultGroup(std::make_unique<OvTaskGroup>(OvVRSResultTaskManager::instance(), true, true)),
      m_requestGroup(std::make_unique<OvTaskGroup>(OvVolumeServerThreadPool::instance(), true, true)),
      m_sessionNumber(drawSessionNumber())
{
    m_handlers.push_back(std::make_unique<OvExecQueryRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvOpenQueryRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvCloseQueryRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvGetObjectRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvSaveObjectRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvRmvObjectRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvIncrCounterRequestHdlr>(this));
    m_handlers.push_back(std::make_unique<OvQueryResultCountReqHdlr>(this));
    m_handlers.push_back(std::make_unique<OvBucketChidReqHdlr>(this));
    for (const auto& handler : m_handlers)
        initRequestHandler(handler.get());
    m_resultGroup->start();
    m_requestGroup->start();
}

void OvVolumeRelayServer::startPools()
{
    OvVRSResultTaskManager::instance();
    OvVolumeServerThreadPool::instance();
}

OvVolumeRelayServer::~OvVolumeRelayServer()
{
    // The base destructor no longer reaches this class's handleClose.
    close(nullptr, false);
    awaitTeardowns();
    closeAll();
    MutexGuard guard(m_intakeLock);
    m_heldRequests.clear();
}

// ------------------------------------------------------------------ opening

void OvVolumeRelayServer::handleOpened(OvConnection& connection)
{
    {
        MutexGuard guard(m_replyLock);
        m_replyConnection = OvConnectionRef(&connection);
    }
    {
        MutexGuard guard(m_intakeLock);
        m_closed = false;
        // With a teardown still to run, it restarts the groups it stops.
        if (m_closesPending == 0) {
            m_resultGroup->start();
            m_requestGroup->start();
        }
    }
    open(connection);
    reportLogin();
    sendSchema(connection);
    OvMessageChannel::handleOpened(connection);
}

void OvVolumeRelayServer::open(OvConnection& connection)
{
    OvProtoChannelBase* proto = connection.getProtoChannel();
    if (proto && !proto->isInitiator()) {
        // The accepting end: the protocol channel creates channels only after
        // the peer has logged in, and holds the identity it logged in with.
        m_token = proto->getAuthToken();
        OV_LOG_NOPOS(s_plog, 8, L"Opening with peer token ID " << m_token.getUserId());
        return;
    }
    OvAuthToken superuser;
    superuser.setUserId(0);
    superuser.setRoles(OvAuthToken::ROLE_SUPERUSER);
    superuser.setAgentName(L"volumeRelayServer");
    m_token = superuser;
    OV_LOG_NOPOS(s_plog, 8, L"Opening with superuser auth token");
}

void OvVolumeRelayServer::reportLogin()
{
    OvAggregationEvent event(L"remote_vol_login");
    event.addField(L"addr", m_token.getIPAddress());
    event.addField(L"agent", m_token.getAgentName());
    event.addField(L"userid", std::to_wstring(m_token.getUserId()));
    OvPlatformMonitorAgent::instance().reportEvent(event);
}

void OvVolumeRelayServer::sendSchema(OvConnection& connection)
{
    // Queued until the base opening step below, which sends it first.
    sendRequest(makeMessage(OvSchemaMsg(OvRelayProtocol::kSchemaVersion), OvRelayProtocol::kDevSchema, 0, 0), nullptr,
                &connection, true);
}

// ------------------------------------------------------------------ closing

void OvVolumeRelayServer::handleClose()
{
    OvConnectionRef hold;
    {
        MutexGuard guard(m_replyLock);
        hold = std::move(m_replyConnection);
    }
    reportLogout();
    if (!hold) {
        // Never opened: no request can be running.
        {
            MutexGuard guard(m_intakeLock);
            m_closed = true;
        }
        closeAll();
        return;
    }
    {
        MutexGuard guard(m_intakeLock);
        m_closed = true;
        ++m_closesPending;
    }
    // The close may run on an event-loop thread while a request task waits
    // on the datastore: stopping the groups waits for it, on a task thread.
    deferTeardown(std::move(hold), [this] { finishClose(); });
}

void OvVolumeRelayServer::finishClose()
{
    closeAll();
    MutexGuard guard(m_intakeLock);
    if (--m_closesPending > 0 || m_closed)
        return;
    m_resultGroup->start();
    m_requestGroup->start();
    for (auto& task : m_heldRequests)
        m_requestGroup->addTask(task.release());
    m_heldRequests.clear();
}

OvConnectionRef OvVolumeRelayServer::replyConnection()
{
    MutexGuard guard(m_replyLock);
    return m_replyConnection;
}

void OvVolumeRelayServer::reportLogout()
{
    OvAggregationEvent event(L"remote_vol_logout");
    event.addField(L"addr", m_token.getIPAddress());
    event.addField(L"userid", std::to_wstring(m_token.getUserId()));
    OvPlatformMonitorAgent::instance().reportEvent(event);
}

void OvVolumeRelayServer::closeAll()
{
    m_requestGroup->stop();
    m_resultGroup->stop();
    for (auto& entry : m_queries) {
        try {
            entry.second->query->close();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 3, L"closing query " << entry.first << L" failed: " << e);
        }
    }
    // Queries before their sessions.
    for (auto& entry : m_queries)
        entry.second->query.reset();
    m_queries.clear();
    std::multimap<uint32_t, OvDsRelayListener*> waiting;
    {
        MutexGuard guard(m_pendingLock);
        waiting.swap(m_pending);
    }
    // Outside the lock: each listener leaves the (now empty) table as it goes.
    for (auto& entry : waiting)
        delete entry.second;
}

// ------------------------------------------------------------------ requests

std::unique_ptr<OvDatastoreSession> OvVolumeRelayServer::makeSession(const OvAuthToken& requestToken)
{
    return openRelaySession(m_token, m_sessionNumber, requestToken, nullptr);
}

void OvVolumeRelayServer::queueRequest(OvTask* task)
{
    MutexGuard guard(m_intakeLock);
    if (!m_closed && m_closesPending > 0) {
        // Opened again: the request waits for the old close's teardown,
        // which stops the group.
        m_heldRequests.emplace_back(task);
        return;
    }
    m_requestGroup->addTask(task);
}

uint32_t OvVolumeRelayServer::peerFlags(uint32_t flags, const wchar_t* operation) const
{
    // Purging leaves devices that were offline without news of the removal,
    // and "no dispatch" hides a change from every open query: only the
    // service's own channels may ask for them.
    if (m_token.getRoles() & OvAuthToken::ROLE_SUPERUSER)
        return flags;
    const uint32_t kept = flags & kClientFlags;
    if (kept != flags)
        OV_LOG(s_plog, 8, operation << L" from user " << m_token.getUserId() << L": flags " << flags << L" dropped to "
                                    << kept);
    return kept;
}

void OvVolumeRelayServer::dropPeerLocalFields(OvRecord* record, const wchar_t* operation) const
{
    if (!record || (m_token.getRoles() & OvAuthToken::ROLE_SUPERUSER))
        return;
    const size_t dropped = ovDropLocalFields(*record);
    if (dropped)
        OV_LOG(s_plog, 9, operation << L" with user " << m_token.getUserId() << L": " << dropped
                                    << L" local fields left out");
}

void OvVolumeRelayServer::sendReply(const OvObject& body, const OvString& type, uint32_t msgId, bool flush)
{
    // A closed channel has no one to answer.
    const OvConnectionRef connection = replyConnection();
    if (connection)
        sendMessage(makeMessage(body, type, OvMessageHeader::kFlagResponse, msgId), connection.get(), flush);
}

void OvVolumeRelayServer::sendFailure(const OvString& type, uint32_t msgId, uint32_t status, const OvString& text)
{
    const OvConnectionRef connection = replyConnection();
    if (connection)
        sendMessage(makeStatusMessage(type, OvMessageHeader::kFlagResponse, msgId, status, text), connection.get(),
                    true);
}

void OvVolumeRelayServer::addPending(uint32_t msgId, OvDsRelayListener* listener)
{
    MutexGuard guard(m_pendingLock);
    m_pending.emplace(msgId, listener);
}

void OvVolumeRelayServer::removePending(uint32_t msgId, OvDsRelayListener* listener)
{
    MutexGuard guard(m_pendingLock);
    auto range = m_pending.equal_range(msgId);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == listener) {
            m_pending.erase(it);
            return;
        }
    }
}

size_t OvVolumeRelayServer::getPendingCount()
{
    MutexGuard guard(m_pendingLock);
    return m_pending.size();
}

// ------------------------------------------------------------------ query proxy

void OvVolumeRelayServer::executeProxyQuery(std::unique_ptr<OvQuery> query, const OvAuthToken& token)
{
    OV_LOG_NOPOS(s_plog, 8, L"executeProxyQuery : " << *query);
    std::unique_ptr<OvDatastoreSession> session =
        openRelaySession(m_token, m_sessionNumber, token, proxyQueryManager());
    auto listener = std::make_unique<OvProxyQueryListener>(query->getId(), session.get(), this);
    query->setSession(session.get());
    // Returns once every result of the run has reached the listener, so none
    // is lost when the listener goes below.
    query->execute(listener.get(), query->getNotifyMask());
    listener.reset();
    query.reset();
}

void OvVolumeRelayServer::openProxyQuery(std::unique_ptr<OvQuery> query, const OvAuthToken& token)
{
    OV_LOG_NOPOS(s_plog, 8, L"openProxyQuery: " << *query);
    const uint32_t id = query->getId();
    // Every standing query costs each save of its buckets; a peer holds a
    // bounded number of them (one that replaces its own id does not add).
    const uint32_t limit = OvVolumeManager::instance()->getMaxChannelQueries();
    if (!(m_token.getRoles() & OvAuthToken::ROLE_SUPERUSER) && m_queries.size() >= limit && !m_queries.count(id)) {
        OV_LOG(s_plog, 5, L"open query " << id << L" refused: user " << m_token.getUserId() << L" holds " << limit
                                         << L" open queries on this channel");
        sendFailure(OvRelayProtocol::kQueryResult, id, kSystemError,
                    L"too many open queries on this channel: at most " + std::to_wstring(limit) +
                        L"; close one before opening another");
        return;
    }
    auto standing = std::make_unique<Standing>();
    standing->session = openRelaySession(m_token, m_sessionNumber, token, proxyQueryManager());
    auto listener = std::make_unique<OvProxyQueryListener>(id, standing->session.get(), this);
    standing->query = std::move(query);
    OvQuery& opened = *standing->query;
    opened.setSession(standing->session.get());
    auto previous = m_queries.find(id);
    if (previous != m_queries.end()) {
        // A peer that reuses an id replaces its query; the old one stops.
        previous->second->query->close();
        m_queries.erase(previous);
    }
    m_queries[id] = std::move(standing);
    int32_t status = 0;
    try {
        // The query owns the listener from here: closing the query deletes it.
        status = opened.open(listener.release(), opened.getNotifyMask(), true);
    } catch (const OvException&) {
        m_queries.erase(id);
        throw;
    }
    if (status != 0) {
        // The peer has heard the error through the listener; a refused query
        // holds no place here, as it holds none in the volume.
        OV_LOG(s_plog, 6, L"open query " << id << L" refused with status " << status);
        std::unique_ptr<Standing> refused = std::move(m_queries[id]);
        m_queries.erase(id);
        refused->query->close();
        refused->query.reset();
        refused->session.reset();
    }
}

void OvVolumeRelayServer::closeProxyQuery(std::unique_ptr<OvQuery> query)
{
    OV_LOG_NOPOS(s_plog, 8, L"closeProxyQuery: " << *query);
    auto found = m_queries.find(query->getId());
    if (found == m_queries.end())
        return;
    std::unique_ptr<Standing> standing = std::move(found->second);
    m_queries.erase(found);
    standing->query->close();
    standing->query.reset();
    standing->session.reset();
}

void OvVolumeRelayServer::getQueryResultCount(std::unique_ptr<OvQuery> query, const OvAuthToken& token)
{
    OV_LOG_NOPOS(s_plog, 8, L"getQueryResultCount : " << *query);
    std::unique_ptr<OvDatastoreSession> session = makeSession(token);
    query->setSession(session.get());
    int32_t count = -1;
    const int32_t status = query->getResultCount(count);
    OvRemoteQueryResult result(OvRelayProtocol::RESULT_COUNT);
    result.setStatus(static_cast<uint32_t>(status));
    result.setResultCount(static_cast<uint32_t>(count));
    sendReply(result, OvRelayProtocol::kQueryResultCount, query->getId());
    query.reset();
}
