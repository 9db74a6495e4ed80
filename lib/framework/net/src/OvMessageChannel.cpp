#include "OvMessageChannel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <ace/Guard_T.h>

#include "OvBufCursor.h"
#include "OvChannelConnector.h"
#include "OvChannelStatusListener.h"
#include "OvConnection.h"
#include "OvConnectionSetupState.h"
#include "OvEmptyMessage.h"
#include "OvFileHandler.h"
#include "OvChannelLog.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformEventTypes.h"
#include "OvProtoChannelBase.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRequestHandlerT.h"
#include "OvResponseHandler.h"
#include "OvStorageAccess.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvURLHandle.h"

OvLogger* OvMessageChannel::s_plog = ovGetLogger(L"framework.messagechannel");
const wchar_t* const OvMessageChannel::kCloseRequestType = L"ov.proto.close";

namespace {

OvObjectFactoryT<OvMessageChannel> s_messageChannelFactory(L"OvMessageChannel", L"OvObject");
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

constexpr int kMaxBackoffDelay = 60;
// What the retry policy answers when the proxy refused our credentials: the
// channel waits half of it before it reconnects.
constexpr int kProxyAuthRetry = 15;
constexpr int kRetrySetUp = -1;

const void* id(const void* p) { return p; }

// The channels whose handlers run on this thread. A handler that closes its
// own channel must not wait for a loss handled elsewhere: that loss closes
// the channel too and so waits for the handler lock this thread holds.
thread_local std::vector<const OvMessageChannel*> t_delivering;

struct Delivering {
    explicit Delivering(const OvMessageChannel* channel) { t_delivering.push_back(channel); }
    ~Delivering() { t_delivering.pop_back(); }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;
};

// The deferred teardowns of every channel that have not ended; counted
// until their holds on connections have gone.
struct DeferredTeardowns {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

DeferredTeardowns& deferredTeardowns()
{
    static auto* s_teardowns = new DeferredTeardowns(); // kept until process exit: tasks may end then
    return *s_teardowns;
}

} // namespace

// The peer closes its end of the channel: close ours without answering.
class OvCloseChannelRequestHandler : public OvRequestHandlerT<OvMessageChannel, OvEmptyMessage> {
public:
    explicit OvCloseChannelRequestHandler(OvMessageChannel* channel)
        : OvRequestHandlerT(OvMessageChannel::kCloseRequestType, channel)
    {
    }

    void handle(const OvMessageHeader&, std::unique_ptr<OvEmptyMessage>, OvConnection& connection) override
    {
        OV_LOG_FRAME(OvMessageChannel::s_plog, 8, L"Received close channel request for channel "
                                                << m_channel->getChannelID() << L" from " << connection.getPeerText());
        // CLOSING keeps close from sending a close request back.
        m_channel->setState(OvMessageChannel::CHANSTATE_CLOSING);
        m_channel->close(&connection, true);
    }
};

OvMessageChannel::OvMessageChannel() : m_closeHandler(std::make_unique<OvCloseChannelRequestHandler>(this))
{
    initRequestHandler(m_closeHandler.get());
}

void OvMessageChannel::initRequestHandler(OvRequestHandler* handler)
{
    m_requestHandlers[handler->getType()] = handler;
}

void OvMessageChannel::initState(uint32_t id, int state)
{
    m_channelID = id;
    m_state = state;
}

OvMessageChannel::~OvMessageChannel()
{
    close(nullptr, true);
}

// --- connecting ------------------------------------------------------------

void OvMessageChannel::connect(const OvServerAddr& address, bool reconnectOnLoss, bool shared, int delaySeconds)
{
    {
        Guard guard(m_connectionLock);
        m_serverAddr = address;
        m_reconnectOnLoss = reconnectOnLoss;
        m_shared = shared;
    }
    doConnect(delaySeconds);
}

void OvMessageChannel::doConnect(int delaySeconds)
{
    setInitiator(true);
    OvServerAddr address;
    bool shared = true;
    OvLoginHandler* loginOverride = nullptr;
    {
        Guard guard(m_connectionLock);
        address = m_serverAddr;
        shared = m_shared;
        loginOverride = m_loginOverride;
    }
    // The connection manager attaches the channel and the protocol channel
    // locks its own state: neither runs under this channel's locks.
    OvChannelConnector::instance().connectChannel(address, *this, shared, delaySeconds, loginOverride);
    if (OvConnectionRef connection = getConnection()) {
        if (OvProtoChannelBase* proto = connection->getProtoChannel())
            proto->connectChannel(*this);
    }
    leaveIfClosed();
}

void OvMessageChannel::leaveIfClosed()
{
    if (getState() != CHANSTATE_CLOSED)
        return;
    if (OvConnectionRef attached = takeConnection())
        leave(*this, *attached, true);
}

OvConnectionRef OvMessageChannel::takeConnection()
{
    Guard guard(m_connectionLock);
    OvConnectionRef taken(m_connection);
    m_connection = nullptr;
    return taken;
}

void OvMessageChannel::leave(OvMessageChannel& channel, OvConnection& connection, bool wasPending)
{
    if (wasPending) {
        if (OvProtoChannelBase* proto = connection.getProtoChannel())
            proto->cancelChannelCreation(channel);
    }
    connection.removeChannel(&channel);
}

void OvMessageChannel::setLoginOverride(OvLoginHandler* handler)
{
    Guard guard(m_connectionLock);
    m_loginOverride = handler;
}

void OvMessageChannel::setConnection(OvConnection* connection)
{
    OV_LOG_FRAME(s_plog, 8, L"setConnection " << id(connection) << L" to channel " << id(this));
    Guard guard(m_connectionLock);
    m_connection = connection;
}

OvConnectionRef OvMessageChannel::getConnection()
{
    Guard guard(m_connectionLock);
    return OvConnectionRef(m_connection);
}

OvServerAddr OvMessageChannel::getServerAddr()
{
    Guard guard(m_connectionLock);
    return m_serverAddr;
}

// --- sending ---------------------------------------------------------------

OvString OvMessageChannel::bodyForLog(const OvRecord* body)
{
    if (!body)
        return L"null";
    // The registered type knows which of its fields hold secrets.
    std::unique_ptr<OvObject> probe(OvObjectManager::instance().createObject(body->getObjectType()));
    std::wostringstream os;
    os << probe->redactForLog(*body);
    return os.str();
}

void OvMessageChannel::sendMessage(std::unique_ptr<OvMessage> message, OvConnection* connection, bool flush)
{
    OV_LOG_FRAME(s_plog, 8, L"sendMessage" << message->getHeader());
    if (OV_LOG_ENABLED(s_plog, 9))
        OV_LOG_FRAME(s_plog, 9, L"sendMessage" << bodyForLog(message->getBody()));
    OvConnectionRef current;
    if (!connection) {
        current = getConnection();
        connection = current.get();
    }
    {
        Guard guard(m_channelLock);
        if (m_state == CHANSTATE_CLOSED) {
            OV_LOG_FRAME(s_plog, 8, L"sendMessage - channel closed.  Dropping message");
            return;
        }
        if (m_state != CHANSTATE_OPEN && m_state != CHANSTATE_CLOSING) {
            OV_LOG_FRAME(s_plog, 8, L"sendMessage - channel not opened.  Queueing message");
            m_waiting.push_back(std::move(message));
            return;
        }
        message->getHeader().m_channelID = m_channelID;
    }
    // Queued without the channel lock: writing may publish traffic events,
    // and a full socket must not hold up the channel's other users.
    if (connection)
        connection->queueMessage(std::move(message), flush);
}

uint32_t OvMessageChannel::sendRequest(std::unique_ptr<OvMessage> message,
                                       std::unique_ptr<OvResponseHandler> handler, OvConnection* connection,
                                       bool flush)
{
    uint32_t msgId = 0;
    {
        Guard handlers(m_handlerLock);
        Guard guard(m_channelLock);
        m_msgIdCounter += m_initiator ? 1 : -1;
        msgId = static_cast<uint32_t>(m_msgIdCounter);
        message->getHeader().m_msgID = msgId;
        if (handler && m_state != CHANSTATE_CLOSED) {
            handler->setMessageId(msgId);
            registerResponseHandler(std::move(handler));
        }
    }
    sendMessage(std::move(message), connection, flush);
    return msgId;
}

std::unique_ptr<OvMessage> OvMessageChannel::newMessage(uint32_t flags, uint32_t msgId, const OvString& type,
                                                        uint32_t status, const OvString& statusText)
{
    auto message = std::make_unique<OvMessage>();
    message->setPriority(m_defaultPriority);
    message->getHeader().set(getChannelID(), flags, msgId, type, status, statusText);
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeMessage(const OvObject& body, const OvString& type, uint32_t flags,
                                                         uint32_t msgId)
{
    auto message = newMessage(flags, msgId, type, 0, OvString());
    message->setBody(body);
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeStatusMessage(const OvString& type, uint32_t flags, uint32_t msgId,
                                                               uint32_t status, const OvString& statusText)
{
    auto message = newMessage(flags, msgId, type, status, statusText);
    message->setBody(OvEmptyMessage());
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeFileMessage(const OvObject& body, const OvString& key,
                                                             uint64_t offset, uint64_t count, uint32_t msgId)
{
    auto message = newMessage(OvMessageHeader::kFlagResponse | OvMessageHeader::kFlagFile, msgId, L"GetFile", 0,
                              OvString());
    message->setBody(body);
    message->setFileKey(key);
    message->setFileOffset(offset);
    if (count == UINT64_MAX) {
        message->getHeader().m_cbFile = UINT64_MAX;
        return message;
    }
    int64_t size = 0;
    OvStorageAccess* storage = OvStorageAccess::get();
    const int32_t status = storage ? storage->size(key, size) : 1;
    if (status == OvStorageAccess::kStatusNotFound)
        OV_THROW(OvStorageException(L"file not found", status));
    if (status != OvStorageAccess::kStatusOk)
        OV_THROW(OvStorageException(L"invalid key", status));
    if (static_cast<int64_t>(count) > size) {
        const OvString text = L"Requested byte count " + std::to_wstring(static_cast<int64_t>(count)) +
                              L" greater than size on disk " + std::to_wstring(size);
        OV_LOG_FRAME(s_plog, 5, text);
        OV_THROW(OvIoException(text));
    }
    message->getHeader().m_cbFile = count;
    return message;
}

std::unique_ptr<OvMessage> OvMessageChannel::makeFileMessage(const OvObject& body, std::unique_ptr<OvURLHandle> source,
                                                             uint64_t size, const OvString& label, uint32_t msgId)
{
    auto message = newMessage(OvMessageHeader::kFlagResponse | OvMessageHeader::kFlagFile, msgId, L"GetFile", 0,
                              OvString());
    message->setBody(body);
    message->setFileKey(label);
    message->setFileSource(std::move(source));
    message->getHeader().m_cbFile = size;
    return message;
}

// --- handlers --------------------------------------------------------------

void OvMessageChannel::registerRequestHandler(OvRequestHandler* handler)
{
    Guard guard(m_handlerLock);
    OV_LOG_FRAME(s_plog, 8, L"Registering request handler for type " << handler->getType() << L" to channel ID "
                                                               << getChannelID());
    m_requestHandlers[handler->getType()] = handler;
}

void OvMessageChannel::registerResponseHandler(std::unique_ptr<OvResponseHandler> handler)
{
    Guard guard(m_handlerLock);
    OV_LOG_FRAME(s_plog, 8, L"Registering response handler for message ID " << handler->getMessageId());
    const uint32_t msgId = handler->getMessageId();
    m_responseHandlers[msgId] = std::move(handler);
}

void OvMessageChannel::removeResponseHandler(uint32_t msgId)
{
    ResponseHandlerPtr removed; // released after the lock
    Guard guard(m_handlerLock);
    const auto it = m_responseHandlers.find(msgId);
    if (it == m_responseHandlers.end()) {
        OV_LOG_FRAME(s_plog, 8, L"Attempted removal of unregistered response handler, ID " << msgId);
        return;
    }
    OV_LOG_FRAME(s_plog, 8, L"Deleting response handler for message ID " << msgId);
    removed = std::move(it->second);
    m_responseHandlers.erase(it);
}

size_t OvMessageChannel::getResponseHandlerCount()
{
    Guard guard(m_handlerLock);
    return m_responseHandlers.size();
}

// --- receiving -------------------------------------------------------------

OvMessageChannel::ResponseHandlerPtr OvMessageChannel::findResponseHandler(const OvMessage& message,
                                                                           OvConnection& connection)
{
    const OvMessageHeader& header = message.getHeader();
    const auto it = m_responseHandlers.find(header.m_msgID);
    if (it == m_responseHandlers.end()) {
        OV_LOG_FRAME(s_plog, 8, L"Unmatched response (type " << header.m_strType << L" id " << header.m_msgID << L") from "
                                                        << connection.getPeerText());
        OV_LOG_FRAME(s_plog, 8, L"Unmatched response type " << header.m_strType << L" id " << header.m_msgID << L" from "
                                                       << connection.getPeerText());
        return nullptr;
    }
    if (it->second->getType() != header.m_strType) {
        OV_LOG_FRAME(s_plog, 5, L"Mismatched response: pmsg type " << header.m_strType << L", hdlr type "
                                                              << it->second->getType());
        return nullptr;
    }
    return it->second;
}

void OvMessageChannel::recvMessage(OvMessage& message, OvConnection& connection)
{
    const OvMessageHeader& header = message.getHeader();
    OV_LOG_FRAME(s_plog, 8, L"recvMessage" << header);
    if (OV_LOG_ENABLED(s_plog, 9))
        OV_LOG_FRAME(s_plog, 9, L"recvMessage" << bodyForLog(message.getBody()));
    if (header.m_iStatus != 0) {
        OV_LOG_FRAME(s_plog, 5, L"Received message with error " << header.m_iStatus << L": " << header.m_strStatus);
        OvPlatformEventManager::instance()->publish(new OvMessageChannelErrorEvent(header.m_iStatus));
        if (header.isResponse())
            deliverFailure(message, connection);
        return;
    }
    Guard guard(m_handlerLock);
    const Delivering delivering(this);
    if (header.isResponse()) {
        if (ResponseHandlerPtr handler = findResponseHandler(message, connection))
            handler->handleResponse(message, connection);
        return;
    }
    const auto it = m_requestHandlers.find(header.m_strType);
    if (it == m_requestHandlers.end()) {
        OV_LOG_FRAME(s_plog, 5, L"Unhandled request type " << header.m_strType << L" from " << connection.getPeerText());
        return;
    }
    it->second->handleRequest(message, connection);
}

// An error reply ends the request: without this its handler, and any caller
// blocked on it, would wait for an answer that never comes.
void OvMessageChannel::deliverFailure(OvMessage& message, OvConnection& connection)
{
    Guard guard(m_handlerLock);
    const Delivering delivering(this);
    ResponseHandlerPtr handler = findResponseHandler(message, connection);
    if (!handler)
        return;
    handler->handleErrorResponse(message.getHeader(), connection);
    const auto it = m_responseHandlers.find(message.getHeader().m_msgID);
    if (it != m_responseHandlers.end() && it->second == handler)
        m_responseHandlers.erase(it);
}

void OvMessageChannel::handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor,
                                       uint64_t offset, uint64_t length)
{
    Guard guard(m_handlerLock);
    const Delivering delivering(this);
    const OvMessageHeader& header = message.getHeader();
    if (m_responseHandlers.find(header.m_msgID) == m_responseHandlers.end()) {
        OV_LOG_FRAME(s_plog, 8, L"Unhandled file chunk " << header << L" on connection " << connection.getPeerText()
                                                   << L" because response handler for channel is missing. Throwing "
                                                   << length << L" bytes of received data away.");
        cursor.skip(static_cast<uint32_t>(length));
        return;
    }
    ResponseHandlerPtr handler = findResponseHandler(message, connection);
    if (!handler)
        return;
    if (auto* fileHandler = dynamic_cast<OvFileHandler*>(handler.get()))
        fileHandler->handleFileChunk(message, connection, cursor, offset, length);
    else
        OV_LOG_FRAME(s_plog, 5, L"received file response matching non-file handler");
}

// --- state -----------------------------------------------------------------

void OvMessageChannel::handleOpened(OvConnection& connection)
{
    {
        // Held while the waiting messages are queued: a message sent once
        // the channel shows open goes out after them.
        Guard guard(m_channelLock);
        if (m_state == CHANSTATE_CLOSED)
            return;
        OV_LOG_FRAME(s_plog, 8, L"Channel " << id(this) << L" type " << getPeerObjectType() << L" id " << m_channelID
                                      << L" opened to " << connection.getPeerText());
        m_reconnectDelay = 1;
        m_state = CHANSTATE_OPEN;
        notifyStatusListeners();
        std::deque<std::unique_ptr<OvMessage>> waiting;
        waiting.swap(m_waiting);
        for (auto& message : waiting)
            sendMessage(std::move(message), &connection, false);
    }
    connection.flush();
}

OvString OvMessageChannel::getPeerObjectType() const { return getObjectType().getName(); }

void OvMessageChannel::registerStatusListener(OvChannelStatusListener* listener)
{
    OV_LOG_FRAME(s_plog, 8, L"registerStatusListner " << id(listener) << L" to " << id(this));
    Guard guard(m_channelLock);
    m_statusListeners.push_back(listener);
}

void OvMessageChannel::removeStatusListener(OvChannelStatusListener* listener)
{
    OV_LOG_FRAME(s_plog, 8, L"removeStatusListener " << id(listener) << L" from " << id(this));
    Guard guard(m_channelLock);
    for (auto it = m_statusListeners.begin(); it != m_statusListeners.end(); ++it) {
        if (*it == listener) {
            m_statusListeners.erase(it);
            return;
        }
    }
    OV_LOG_FRAME(s_plog, 5, L"removeStatusListener " << id(listener) << L" from " << id(this) << L" listener not found");
}

void OvMessageChannel::notifyStatusListeners()
{
    Guard guard(m_channelLock);
    for (OvChannelStatusListener* listener : m_statusListeners)
        listener->postStatus(m_state);
}

void OvMessageChannel::markFailed()
{
    Guard guard(m_channelLock);
    if (m_state == CHANSTATE_CLOSED || m_state == CHANSTATE_FAILED)
        return;
    m_state = CHANSTATE_FAILED;
    notifyStatusListeners();
}

void OvMessageChannel::close(OvConnection* connection, bool sendCloseRequest)
{
    // A loss handled on another thread ends first: it may be attaching this
    // channel to a new connection, which the channel must leave again.
    awaitLoss();
    OvConnectionRef current;
    if (!connection) {
        current = getConnection();
        connection = current.get();
    }
    std::unordered_map<uint32_t, ResponseHandlerPtr> discarded; // freed after the locks
    bool wasPending = false;
    bool closedNow = false;
    {
        Guard handlers(m_handlerLock);
        Guard guard(m_channelLock);
        discarded.swap(m_responseHandlers);
        // Without a connection there is no peer to tell.
        if (sendCloseRequest && connection && (m_state == CHANSTATE_OPEN || m_state == CHANSTATE_REQUESTED))
            sendRequest(makeStatusMessage(kCloseRequestType, 0, 0, 0, OvString()), nullptr, connection, true);
        m_waiting.clear();
        closedNow = m_state != CHANSTATE_CLOSED;
        wasPending = m_state == CHANSTATE_PENDING;
        m_state = CHANSTATE_CLOSED;
        if (closedNow) {
            ++m_closeNoticeHolds; // this close's own part
            notifyStatusListeners();
        }
    }
    // Out of the map, no reply reaches them any more; they hear of the close
    // without this channel's locks, as their owners may take their own.
    for (auto& entry : discarded)
        entry.second->notifyClose();
    if (!closedNow) {
        awaitLoss();
        return;
    }
    handleClose();
    // Left, the connection no longer tells this channel that it goes: a
    // channel that kept the pointer (one the peer created and the protocol
    // channel closes again as the connection is destroyed) would take a hold
    // on a connection in the middle of its destructor. Whatever connection
    // the channel is attached to now (an attach that ran meanwhile saw it
    // closed, or ended before this) is left as well.
    const OvConnectionRef attached = takeConnection();
    if (connection)
        leave(*this, *connection, wasPending);
    if (attached && attached.get() != connection)
        leave(*this, *attached, wasPending);
    // A teardown that picked the channel before it left the table is done
    // with it once this returns.
    awaitLoss();
    releaseCloseNotice();
}

void OvMessageChannel::releaseCloseNotice()
{
    CloseObserver observer;
    {
        Guard guard(m_channelLock);
        if (--m_closeNoticeHolds > 0)
            return;
        observer = m_closeObserver;
    }
    if (observer)
        observer(*this);
}

// Runs a channel's deferred teardown; frees the hold on the connection only
// after its last touch of the channel.
class OvMessageChannel::TeardownTask : public OvTask {
public:
    TeardownTask(OvMessageChannel& channel, OvConnectionRef hold, std::function<void()> teardown)
        : OvTask(0), m_channel(channel), m_hold(std::move(hold)), m_teardown(std::move(teardown))
    {
    }
    void execute() override
    {
        m_teardown();
        m_channel.releaseCloseNotice();
        m_channel.endTeardown();
        // May free the connection, its protocol channel and this task's
        // channel; none is touched after this.
        m_hold = OvConnectionRef();
        DeferredTeardowns& all = deferredTeardowns();
        std::lock_guard<std::mutex> guard(all.lock);
        --all.running;
        all.ended.notify_all();
    }

private:
    OvMessageChannel& m_channel;
    OvConnectionRef m_hold;
    std::function<void()> m_teardown;
};

void OvMessageChannel::deferTeardown(OvConnectionRef hold, std::function<void()> teardown)
{
    {
        Guard guard(m_channelLock);
        ++m_closeNoticeHolds;
        ++m_teardowns;
    }
    {
        DeferredTeardowns& all = deferredTeardowns();
        std::lock_guard<std::mutex> guard(all.lock);
        ++all.running;
    }
    // A group of its own, not the channel's: the task may free the channel,
    // whose destructor waits for the channel's groups.
    auto* group = new OvTaskGroup(nullptr, true, false);
    group->start();
    group->addTask(new TeardownTask(*this, std::move(hold), std::move(teardown)));
    group->deleteWhenDone(); // frees itself once the task has ended
}

void OvMessageChannel::endTeardown()
{
    Guard guard(m_channelLock);
    --m_teardowns;
    m_teardownEnded.broadcast();
}

void OvMessageChannel::awaitAllTeardowns()
{
    DeferredTeardowns& all = deferredTeardowns();
    std::unique_lock<std::mutex> guard(all.lock);
    all.ended.wait(guard, [&] { return all.running == 0; });
}

void OvMessageChannel::awaitTeardowns()
{
    Guard guard(m_channelLock);
    while (m_teardowns > 0)
        m_teardownEnded.wait();
}

void OvMessageChannel::setCloseObserver(CloseObserver observer)
{
    Guard guard(m_channelLock);
    m_closeObserver = std::move(observer);
}

void OvMessageChannel::awaitLoss()
{
    if (std::find(t_delivering.begin(), t_delivering.end(), this) != t_delivering.end())
        return; // the loss waits for this thread's handler instead (see t_delivering)
    Guard guard(m_connectionLock);
    const ACE_thread_t self = ACE_OS::thr_self();
    while (m_losing && !ACE_OS::thr_equal(m_losingThread, self))
        m_lossEnded.wait();
}

void OvMessageChannel::beginLoss()
{
    Guard guard(m_connectionLock);
    m_losing = true;
    m_losingThread = ACE_OS::thr_self();
}

void OvMessageChannel::endLoss()
{
    Guard guard(m_connectionLock);
    m_losing = false;
    m_lossEnded.broadcast();
}

void OvMessageChannel::handleLostConnection()
{
    OvConnection* lost = nullptr;
    OvServerAddr address;
    bool shared = true;
    bool reconnectOnLoss = false;
    {
        // A close on another thread waits until the loss has been handled
        // (see awaitLoss); the loss is handled without this channel's locks.
        Guard guard(m_connectionLock);
        lost = m_connection;
        m_connection = nullptr;
        address = m_serverAddr;
        shared = m_shared;
        reconnectOnLoss = m_reconnectOnLoss;
        m_losing = true;
        m_losingThread = ACE_OS::thr_self();
    }
    struct LossEnd {
        OvMessageChannel& channel;
        ~LossEnd() { channel.endLoss(); }
    } lossEnd{*this};
    // A closed channel has nothing to retry and must not come back.
    if (getState() == CHANSTATE_CLOSED)
        return;
    int result = 0;
    if (lost) {
        OV_LOG_FRAME(s_plog, 8, L"lost connection to " << lost->getPeerText());
        result = retryLostConnection(*lost, address, shared);
        if (result == kRetrySetUp) {
            if (OvConnectionRef connection = getConnection()) {
                if (OvProtoChannelBase* proto = connection->getProtoChannel())
                    proto->connectChannel(*this);
            }
            // A handler may have closed the channel meanwhile without
            // waiting for this loss.
            leaveIfClosed();
            return;
        }
    }
    OV_LOG_FRAME(s_plog, 9, L"Connection manager is not retrying");
    if (result > 0) {
        Guard channel(m_channelLock);
        m_reconnectDelay = result / 2;
    }
    if (reconnectOnLoss)
        reconnect();
    else
        close(nullptr, false);
}

int OvMessageChannel::retryLostConnection(OvConnection& lost, const OvServerAddr& address, bool shared)
{
    OvLogger* log = OvChannelConnector::s_plog;
    OvChannelConnector& connector = OvChannelConnector::instance();
    OV_LOG_FRAME(log, 8, L"Attempting to retry connection " << id(&lost));
    bool throughProxy = false;
    // Asked first: the connector's lock comes before a setup state's.
    const bool proxyConfigured = connector.isProxyConfigured();
    {
        OvConnection::SetupStateAccess access = lost.getSetupState();
        const OvConnectionSetupState* state = access.get();
        if (!state) {
            OV_LOG_FRAME(log, 8, L"No setup state; won't retry connection");
            return 0;
        }
        if (state->m_proxyAuthorizationFailed) {
            OV_LOG_FRAME(log, 8, L"Authentication failure; channel will retry after a delay");
            return kProxyAuthRetry;
        }
        if (state->m_directAttemptFailed && !proxyConfigured) {
            OV_LOG_FRAME(log, 8, L"Direct connection failed and no proxy config; won't retry");
            return 0;
        }
        if (state->m_directAttemptFailed && state->m_proxyAttemptFailed) {
            OV_LOG_FRAME(log, 8, L"Direct and proxy connections failed; won't retry");
            return 0;
        }
        throughProxy = !state->m_proxyAttemptFailed;
    }
    OV_LOG_FRAME(log, 8, L"Retrying with " << (throughProxy ? L"proxy" : L"direct connection"));
    OvConnection* replacement = connector.replaceConnection(lost, address, *this, shared);
    if (!replacement)
        return 0;
    connector.initiateConnection(*replacement, throughProxy);
    return kRetrySetUp;
}

void OvMessageChannel::reconnect()
{
    std::unordered_map<uint32_t, ResponseHandlerPtr> discarded; // freed after the locks
    int delay = 0;
    // Asked before the channel's locks: the connector's lock is taken before
    // them when a channel connects.
    const bool backoff = OvChannelConnector::instance().isBackoffReconnect();
    {
        Guard handlers(m_handlerLock);
        Guard guard(m_channelLock);
        // Closed meanwhile (on another thread, while the loss was handled):
        // a closed channel stays closed.
        if (m_state == CHANSTATE_CLOSED)
            return;
        OV_LOG_FRAME(s_plog, 6, L"Reconnecting channel");
        m_channelID = UINT32_MAX;
        m_state = CHANSTATE_IDLE;
        if (backoff && m_reconnectDelay < kMaxBackoffDelay)
            m_reconnectDelay *= 2;
        delay = m_reconnectDelay;
        m_waiting.clear();
        discarded.swap(m_responseHandlers);
    }
    for (auto& entry : discarded)
        entry.second->notifyReset(1);
    doConnect(delay);
}

// --- plain accessors ---------------------------------------------------------

uint32_t OvMessageChannel::getChannelID()
{
    Guard guard(m_channelLock);
    return m_channelID;
}

void OvMessageChannel::setChannelID(uint32_t id)
{
    Guard guard(m_channelLock);
    m_channelID = id;
}

int OvMessageChannel::getState()
{
    Guard guard(m_channelLock);
    return m_state;
}

void OvMessageChannel::setState(int state)
{
    Guard guard(m_channelLock);
    // Closed is final: a close request or a connection failure that comes in
    // as the channel closes on another thread must not reopen it, or its
    // close would run a second time, concurrently with the first.
    if (m_state == CHANSTATE_CLOSED)
        return;
    m_state = state;
}

bool OvMessageChannel::isInitiator()
{
    Guard guard(m_channelLock);
    return m_initiator;
}

void OvMessageChannel::setInitiator(bool initiator)
{
    Guard guard(m_channelLock);
    m_initiator = initiator;
}

int OvMessageChannel::getReconnectDelay()
{
    Guard guard(m_channelLock);
    return m_reconnectDelay;
}
