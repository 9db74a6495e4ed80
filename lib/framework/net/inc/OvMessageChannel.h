// A numbered request/response conversation on a connection; many channels
// share one connection, which routes incoming messages to them by channel id.
// A channel numbers its requests (+1 from the side that opened it, -1 from
// the other), keeps a response handler per outstanding request id and a
// request handler per message type, holds outgoing messages until it is open,
// reports its states to status listeners, closes itself (telling the peer
// with "ov.proto.close") and, when its connection is lost, lets the
// connection manager retry or reconnects by itself after a delay. The base of
// every channel class; registered as "OvMessageChannel" so that a peer can
// ask for a channel by type name.
//
// Used from task threads (senders) and event-loop threads (delivery,
// teardown). Three recursive locks: the connection lock (connection and
// connect parameters; held while the connection manager and the protocol
// channel are called, and while a lost connection is handled), the handler
// lock (both handler maps; held while a handler runs) and the channel lock
// (state, ids, waiting queue, listeners). Order: connection lock, handler
// lock, channel lock; sending takes the connection it needs before the
// channel lock, so a handler may send from inside its call (on the
// connection it was given). Listeners hear states through their own task
// groups, never under these locks.
//
// A derived channel that overrides handleClose closes itself in its own
// destructor: the base destructor closes too, but no longer reaches it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConnectionRef.h"
#include "OvObject.h"
#include "OvServerAddr.h"
#include "OvString.h"

class OvBufCursor;
class OvChannelStatusListener;
class OvCloseChannelRequestHandler;
class OvConnection;
class OvLoginHandler;
class OvMessage;
class OvRecord;
class OvRequestHandler;
class OvResponseHandler;

class OvMessageChannel : public OvObject {
public:
    enum State {
        CHANSTATE_IDLE = 0,
        CHANSTATE_PENDING = 2,
        CHANSTATE_REQUESTED = 3,
        CHANSTATE_FAILED = 4,
        CHANSTATE_OPEN = 5,
        CHANSTATE_CLOSED = 6,
        CHANSTATE_CLOSING = 7,
    };

    // The type of the request that closes a channel at the peer.
    static const wchar_t* const kCloseRequestType;

    OvMessageChannel();
    // Closes the channel (telling the peer when it is open).
    ~OvMessageChannel() override;

    // --- connecting ----------------------------------------------------------
    // Keeps the address and flags, then doConnect.
    void connect(const OvServerAddr& address, bool reconnectOnLoss, bool shared, int delaySeconds);
    // This side becomes the initiator; the connection manager attaches the
    // channel to a connection and the connection's protocol channel asks the
    // peer to create it.
    void doConnect(int delaySeconds);
    // Answers the login of a connection made for this channel (not owned).
    void setLoginOverride(OvLoginHandler* handler);
    void setConnection(OvConnection* connection);
    // A hold on the current connection; empty when there is none.
    OvConnectionRef getConnection();
    OvServerAddr getServerAddr();

    // --- sending -------------------------------------------------------------
    // Open (or closing): sent on the connection given, else the current one.
    // Not open yet: queued until it opens. Closed: dropped.
    void sendMessage(std::unique_ptr<OvMessage> message, OvConnection* connection, bool flush);
    // Numbers the request, registers the handler (when given; dropped on a
    // closed channel) under its id, then sendMessage. Returns the id.
    uint32_t sendRequest(std::unique_ptr<OvMessage> message, std::unique_ptr<OvResponseHandler> handler,
                         OvConnection* connection, bool flush);

    // Outgoing messages carrying this channel's id and default priority.
    // A message with body, status 0 and an empty status text.
    std::unique_ptr<OvMessage> makeMessage(const OvObject& body, const OvString& type, uint32_t flags,
                                           uint32_t msgId);
    // A status-only message (empty body).
    std::unique_ptr<OvMessage> makeStatusMessage(const OvString& type, uint32_t flags, uint32_t msgId,
                                                 uint32_t status, const OvString& statusText);
    // The "GetFile" reply that carries count bytes of the stored file key from
    // offset (count all ones: the size is found when the message is sent).
    // Throws OvStorageException when the file is missing or the key unusable,
    // OvIoException when count exceeds the stored size.
    std::unique_ptr<OvMessage> makeFileMessage(const OvObject& body, const OvString& key, uint64_t offset,
                                               uint64_t count, uint32_t msgId);

    // --- handlers ------------------------------------------------------------
    // Not owned: kept by the channel class that registers it. Replaces an
    // earlier handler of the same type.
    void registerRequestHandler(OvRequestHandler* handler);
    // Owned from now on, under the handler's message id.
    void registerResponseHandler(std::unique_ptr<OvResponseHandler> handler);
    // Discards the handler waiting for the id (a handler may call this from
    // inside its own handleResponse).
    void removeResponseHandler(uint32_t msgId);
    size_t getResponseHandlerCount();

    // --- receiving (the connection's input and channel-table locks held) ------
    // Replies go to the handler of their message id when its type matches,
    // requests to the handler of their type. A message with a non-zero status
    // publishes a channel error event; when it is a reply, the waiting
    // handler hears the failure and is discarded.
    virtual void recvMessage(OvMessage& message, OvConnection& connection);
    // Part of a file payload for the file handler of the reply's id; bytes
    // nobody reads are skipped.
    virtual void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                                 uint64_t length);

    // --- state -----------------------------------------------------------------
    // The connection was torn down: retry, reconnect or close.
    virtual void handleLostConnection();
    // The peer has the channel too: open, send what waited, flush.
    virtual void handleOpened(OvConnection& connection);
    // The type name the peer is asked to instantiate: this channel's own.
    virtual OvString getPeerObjectType() const;
    // After the channel has closed; nothing in the base.
    virtual void handleClose() {}

    // Not owned; the owner removes it before destroying it.
    void registerStatusListener(OvChannelStatusListener* listener);
    void removeStatusListener(OvChannelStatusListener* listener);
    // Queues the current state to every listener, in registration order.
    virtual void notifyStatusListeners();
    // The channel cannot come about (its connection's login cannot proceed,
    // or the peer refused to create it): FAILED, and the listeners hear it.
    // Nothing changes on a closed channel.
    void markFailed();

    // Discards the response handlers (each hears notifyClose), sends
    // "ov.proto.close" when asked and the channel is open (or requested),
    // drops the waiting messages and, unless already closed, becomes CLOSED,
    // tells the listeners, runs handleClose and leaves the connection given
    // (else its current one).
    void close(OvConnection* connection, bool sendCloseRequest);
    // Starts over on a new connection after the reconnect delay (doubled
    // first while below 60 s when the connection manager backs off).
    void reconnect();

    uint32_t getChannelID();
    void setChannelID(uint32_t id);
    int getState();
    void setState(int state);
    bool isInitiator();
    void setInitiator(bool initiator);
    int getReconnectDelay();
    int getDefaultPriority() const { return m_defaultPriority; }
    void setDefaultPriority(int priority) { m_defaultPriority = priority; }

    // The body's text dump for logs, with the secret fields of its registered
    // type hidden; "null" without a body.
    static OvString bodyForLog(const OvRecord* body);

    static OvLogger* s_plog;

protected:
    ACE_Recursive_Thread_Mutex m_handlerLock;
    ACE_Recursive_Thread_Mutex m_channelLock;
    ACE_Recursive_Thread_Mutex m_connectionLock;

private:
    using ResponseHandlerPtr = std::shared_ptr<OvResponseHandler>;

    std::unique_ptr<OvMessage> newMessage(uint32_t flags, uint32_t msgId, const OvString& type, uint32_t status,
                                          const OvString& statusText);
    // The handler waiting for the reply, null (logged) when there is none or
    // its type differs. Handler lock held. Shared, so that a handler that
    // closes the channel from inside its own call outlives that call.
    ResponseHandlerPtr findResponseHandler(const OvMessage& message, OvConnection& connection);
    void deliverFailure(OvMessage& message, OvConnection& connection);
    // The retry policy for a connection lost while being set up: -1 a new
    // connection was set up, 0 no retry, above 0 twice the delay to wait.
    // Connection lock held.
    int retryLostConnection(OvConnection& lost);

    // Guarded by m_channelLock.
    bool m_initiator = false;
    int m_state = CHANSTATE_IDLE;
    int32_t m_msgIdCounter = 0;
    uint32_t m_channelID = UINT32_MAX;
    int m_reconnectDelay = 1;
    std::deque<std::unique_ptr<OvMessage>> m_waiting;
    std::vector<OvChannelStatusListener*> m_statusListeners;
    // Guarded by m_connectionLock.
    OvConnection* m_connection = nullptr; // not owned
    OvServerAddr m_serverAddr;
    bool m_reconnectOnLoss = false;
    bool m_shared = true;
    OvLoginHandler* m_loginOverride = nullptr;
    // Guarded by m_handlerLock.
    std::unordered_map<uint32_t, ResponseHandlerPtr> m_responseHandlers;
    std::map<OvString, OvRequestHandler*> m_requestHandlers;

    int m_defaultPriority = 1;
    std::unique_ptr<OvCloseChannelRequestHandler> m_closeHandler;
};
