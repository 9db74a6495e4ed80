// Channels for connection tests. OvTestInbox keeps what a channel received
// (headers, bodies, file chunks) and lets a test wait for it. OvTestProtoChannel
// stands in for the protocol channel of both ends: it answers heartbeat
// requests and counts its destructions, one per destroyed connection.
// OvTestChannel is a plain numbered channel that records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "OvCountdown.h"
#include "OvMessageHeader.h"
#include "OvProtoChannelBase.h"
#include "OvRecord.h"

class OvTestInbox {
public:
    struct Chunk {
        uint64_t offset;
        uint64_t length;
    };

    void addMessage(const OvMessage& message);
    // Reads the chunk's bytes off the cursor (unless skipping).
    void addChunk(OvBufCursor& cursor, uint64_t offset, uint64_t length, bool read);

    // Waits (generously) until at least n messages arrived.
    bool waitForMessages(size_t n);
    // The same within patience (a peer's own request time-out).
    bool waitForMessages(size_t n, std::chrono::milliseconds patience);
    bool waitForFileBytes(uint64_t n);
    std::vector<OvMessageHeader> headers();
    std::vector<OvRecord> bodies();
    std::vector<Chunk> chunks();
    std::string fileBytes();
    uint64_t fileByteCount();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<OvMessageHeader> m_headers;
    std::vector<OvRecord> m_bodies;
    std::vector<Chunk> m_chunks;
    std::string m_fileBytes;
    uint64_t m_fileByteCount = 0;
};

class OvTestProtoChannel : public OvProtoChannelBase {
public:
    OvTestProtoChannel();
    ~OvTestProtoChannel() override;

    void connectionOpened(bool initiator, OvConnection& connection) override;
    void sendHeartbeat(OvConnection& connection) override;
    OvAuthToken getAuthToken() override { return OvAuthToken(); }
    OvTaskGroup* getTaskGroup() override { return nullptr; }
    void recvMessage(OvMessage& message, OvConnection& connection) override;
    void handleLostConnection() override;

    OvTestInbox& inbox() { return m_inbox; }
    OvCountdown& opened() { return m_opened; }
    OvCountdown& lost() { return m_lost; }

    static int64_t destroyedCount() { return s_destroyed.load(); }
    static int64_t createdCount() { return s_created.load(); }
    // Waits until every channel made so far is destroyed.
    static bool waitAllDestroyed(std::chrono::seconds patience = std::chrono::seconds(60));

private:
    static std::atomic<int64_t> s_created;
    static std::atomic<int64_t> s_destroyed;

    OvTestInbox m_inbox;
    OvCountdown m_opened{1};
    OvCountdown m_lost{1};
    std::atomic<uint32_t> m_nextId{0};
    OvConnection* m_openedConnection = nullptr;
};

class OvTestChannel : public OvMessageChannel {
public:
    // read: file chunks are read off the cursor into the inbox; otherwise
    // they are only counted and left to the connection to skip.
    explicit OvTestChannel(uint32_t id, bool read = true);
    void recvMessage(OvMessage& message, OvConnection& connection) override;
    void handleFileChunk(OvMessage& message, OvConnection& connection, OvBufCursor& cursor, uint64_t offset,
                         uint64_t length) override;
    OvTestInbox& inbox() { return m_inbox; }

private:
    OvTestInbox m_inbox;
    bool m_read;
};
