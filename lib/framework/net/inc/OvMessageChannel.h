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
// teardown). Three recursive locks, in this order: the handler lock (both
// handler maps; held while a handler runs), the channel lock (state, ids,
// waiting queue, listeners; held while the waiting messages are queued on
// the connection that opened the channel, so that they go out first), and
// the connection lock (the connection, connect parameters and the loss being
// handled). The connection lock is a leaf: nothing is called under it, so a
// handler may send from inside its call and a sender finds its connection
// under any lock. Sending queues on the connection after the channel lock is
// released; the connection's output lock never takes a channel lock.
// Attaching to a connection (connect, a retry after a loss) runs without
// these locks; a channel closed meanwhile leaves again the connection it was
// attached to. From the moment the teardown picks a channel out of its
// connection's table until the loss has been handled, close on any other
// thread waits (on a condition, not a lock), so a channel being destroyed
// never leaves a teardown working on it (a handler closing its own channel
// does not wait: the loss waits for the handler lock instead); no lock is
// held while the loss is handled. Listeners hear states through their own
// task groups.
//
// A derived channel that overrides handleClose closes itself in its own
// destructor: the base destructor closes too, but no longer reaches it.
//
// A close may come on an event-loop thread (the peer's close request, the
// teardown of a lost connection), where nothing may wait for a running task.
// A derived channel with work of its own hands what must wait to
// deferTeardown. Lifetime of a deferred teardown: the task holds the
// connection the channel opened on, and with it the protocol channel that
// owns a channel created for the peer, so the channel outlives the task
// whoever owns it; an owner that frees the channel earlier (the sync
// manager's channel) does so in the derived destructor after
// awaitTeardowns. The close observer hears of the close once, when both the
// close and its teardown have ended; the task's last touch of the channel
// is the count awaitTeardowns waits for, and the hold on the connection
// goes after it, so freeing the connection (and the channel with it) from
// that task waits for nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/OS_NS_Thread.h>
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
class OvURLHandle;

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
    // The "GetFile" reply that carries the size bytes a ready reader holds
    // (see OvMessage::setFileSource); label names them in the connection's
    // progress and error events.
    std::unique_ptr<OvMessage> makeFileMessage(const OvObject& body, std::unique_ptr<OvURLHandle> source,
                                               uint64_t size, const OvString& label, uint32_t msgId);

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
    // The teardown will call handleLostConnection on this thread; until it
    // has, a close on any other thread waits. Taken while the channel is
    // still in the connection's table, so a channel being destroyed is
    // either out of the table or waited for.
    void beginLoss();
    // The peer has the channel too: open, send what waited, flush.
    virtual void handleOpened(OvConnection& connection);
    // The type name the peer is asked to instantiate: this channel's own.
    virtual OvString getPeerObjectType() const;
    // After the channel has closed; nothing in the base.
    virtual void handleClose() {}
    // Told once when the channel has closed, after it left its connection,
    // with none of this channel's locks held: on the closing thread, or on
    // the thread of a deferred teardown once that has ended too. The owner
    // of a channel created for a peer frees it from there, on a task of its
    // own (a deferred teardown has not returned yet).
    using CloseObserver = std::function<void(OvMessageChannel&)>;
    void setCloseObserver(CloseObserver observer);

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
    // first while below 60 s when the connection manager backs off); nothing
    // on a closed channel.
    void reconnect();

    uint32_t getChannelID();
    void setChannelID(uint32_t id);
    int getState();
    // Nothing changes on a closed channel: CLOSED is final.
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

    // Returns when the deferred teardowns of every channel have ended and
    // let go of their connections; whoever stops the shared thread task
    // manager, which runs them, calls it first. Not from a teardown.
    static void awaitAllTeardowns();

    // Before the channel is shared (its constructor, or whoever builds it):
    // sets id and state without a lock. A lock taken then would be ordered
    // after whatever lock the creator holds, an order the channel's later
    // life does not keep.
    void initState(uint32_t id, int state);

protected:
    // As initState, for a constructor's handlers.
    void initRequestHandler(OvRequestHandler* handler);

    // From handleClose: runs teardown on a task thread of its own, holding
    // the connection given until it has run, and delays the close observer
    // until then (see the lifetime note at the top).
    void deferTeardown(OvConnectionRef hold, std::function<void()> teardown);
    // Returns when every deferred teardown has ended; a derived destructor
    // calls it before its members go. Not from a teardown.
    void awaitTeardowns();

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
    // No lock held.
    int retryLostConnection(OvConnection& lost, const OvServerAddr& address, bool shared);
    // Ends the loss being handled and wakes a close waiting for it.
    void endLoss();
    // Waits while another thread handles a lost connection of this channel.
    void awaitLoss();
    // A channel closed while it was being attached leaves the connection.
    void leaveIfClosed();
    // Detaches the channel's connection and returns a hold on it.
    OvConnectionRef takeConnection();
    // Leaves the connection (and, when pending, its creation queue).
    static void leave(OvMessageChannel& channel, OvConnection& connection, bool wasPending);
    // One of the close's parts (the close itself, a deferred teardown) has
    // ended; the last one tells the close observer.
    void releaseCloseNotice();
    // A deferred teardown has ended: its last touch of this channel.
    void endTeardown();

    class TeardownTask;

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
    bool m_losing = false;        // a lost connection is being handled
    ACE_thread_t m_losingThread{}; // by this thread
    ACE_Condition_Recursive_Thread_Mutex m_lossEnded{m_connectionLock};
    // Guarded by m_handlerLock.
    std::unordered_map<uint32_t, ResponseHandlerPtr> m_responseHandlers;
    std::map<OvString, OvRequestHandler*> m_requestHandlers;

    int m_defaultPriority = 1;
    CloseObserver m_closeObserver; // guarded by m_channelLock
    // Guarded by m_channelLock.
    int m_closeNoticeHolds = 0; // parts of a close that have not ended
    int m_teardowns = 0;        // deferred teardowns not ended
    ACE_Condition_Recursive_Thread_Mutex m_teardownEnded{m_channelLock};
    std::unique_ptr<OvCloseChannelRequestHandler> m_closeHandler;
};
