// A numbered conversation on a connection: the connection routes incoming
// messages to it by channel id, and it builds the messages it sends (with its
// id and default priority). This base holds what the connection and the
// message builders need: id, state, side, default priority and the current
// connection; request/response dispatch belongs to the channel classes built
// on it. Registered as "OvMessageChannel" so that a peer can ask for a channel
// by type name. Called from task threads (senders) and event-loop threads
// (delivery, teardown); lock order: channel lock, then connection lock.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConnectionRef.h"
#include "OvObject.h"
#include "OvString.h"

class OvBufCursor;
class OvConnection;
class OvMessage;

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

    OvMessageChannel();
    ~OvMessageChannel() override;

    // The connection was torn down: the base forgets it.
    virtual void handleLostConnection();
    // The peer confirmed the channel: the base opens it (unless closed) and
    // tells the status listeners.
    virtual void handleOpened(OvConnection& connection);
    // The type name the peer is asked to instantiate.
    virtual OvString getPeerObjectType() const;
    // After the channel has closed; nothing in the base.
    virtual void handleClose() {}

    // A complete message for this channel, called with the connection's input
    // and channel-table locks held; the message is reused after the call, so
    // keep copies, not references. The base drops it.
    virtual void recvMessage(OvMessage& message, OvConnection& connection);
    // Part of a file payload: up to length bytes at cursor, offset bytes into
    // the payload. Bytes not read here are skipped by the connection.
    virtual void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                                 uint64_t length);
    // Tells the status listeners the current state; none in the base.
    virtual void notifyStatusListeners() {}

    uint32_t getChannelID();
    void setChannelID(uint32_t id);
    int getState();
    void setState(int state);
    bool isInitiator();
    void setInitiator(bool initiator);
    int getDefaultPriority() const { return m_defaultPriority; }
    void setDefaultPriority(int priority) { m_defaultPriority = priority; }

    void setConnection(OvConnection* connection);
    // A hold on the current connection; empty when there is none.
    OvConnectionRef getConnection();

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

    static OvLogger* s_plog;

protected:
    ACE_Recursive_Thread_Mutex m_channelLock;
    ACE_Recursive_Thread_Mutex m_connectionLock;

private:
    std::unique_ptr<OvMessage> newMessage(uint32_t flags, uint32_t msgId, const OvString& type, uint32_t status,
                                          const OvString& statusText);

    // Guarded by m_channelLock.
    bool m_initiator = false;
    int m_state = CHANSTATE_IDLE;
    uint32_t m_channelID = UINT32_MAX;
    // Guarded by m_connectionLock; not owned.
    OvConnection* m_connection = nullptr;
    int m_defaultPriority = 1;
};
