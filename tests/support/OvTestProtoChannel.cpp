/*
 * Connection callbacks arrive at the two channel classes, which pass messages and file chunks to
 * their own inbox. The inbox appends under its lock and wakes the waiters, which check totals that
 * only grow; its getters return copies, so a test can look while more arrives. Opening and loss
 * are signalled through latches. Apart from that, protocol channels enter and leave a process-wide
 * set and two counts under one lock, which waitAllDestroyed watches.
 */
#include "OvTestPatience.h"
#include "OvTestProtoChannel.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvMessage.h"

namespace {
std::mutex s_destroyLock;
std::condition_variable s_destroyed_cv;
std::set<OvTestProtoChannel*> s_live;
} // namespace

std::atomic<int64_t> OvTestProtoChannel::s_created{0};
std::atomic<int64_t> OvTestProtoChannel::s_destroyed{0};

void OvTestInbox::addMessage(const OvMessage& message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_headers.push_back(message.getHeader());
    // A message without a body still adds a record, so headers and bodies keep the same index.
    m_bodies.push_back(message.getBody() ? *message.getBody() : OvRecord(nullptr));
    m_changed.notify_all();
}

void OvTestInbox::addChunk(OvBufCursor& cursor, uint64_t offset, uint64_t length, bool read)
{
    std::string bytes;
    // Unread chunks add to the count but not to the bytes: after a skipped chunk of 100,
    // fileByteCount() is 100 and fileBytes() is empty.
    if (read) {
        bytes.resize(length);
        cursor.readExact(bytes.data(), static_cast<uint32_t>(length));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_chunks.push_back({offset, length});
    m_fileBytes += bytes;
    m_fileByteCount += length;
    m_changed.notify_all();
}

bool OvTestInbox::waitForMessages(size_t n) { return waitForMessages(n, kTestPatience); }

bool OvTestInbox::waitForMessages(size_t n, std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // n counts from the inbox's creation: after two messages, waiting for one more takes n = 3.
    return m_changed.wait_for(guard, patience, [&] { return m_headers.size() >= n; });
}

bool OvTestInbox::waitForFileBytes(uint64_t n)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kTestPatience, [&] { return m_fileByteCount >= n; });
}

std::vector<OvMessageHeader> OvTestInbox::headers()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_headers;
}

std::vector<OvRecord> OvTestInbox::bodies()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bodies;
}

std::vector<OvTestInbox::Chunk> OvTestInbox::chunks()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_chunks;
}

std::string OvTestInbox::fileBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fileBytes;
}

uint64_t OvTestInbox::fileByteCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fileByteCount;
}

OvTestProtoChannel::OvTestProtoChannel()
{
    std::lock_guard<std::mutex> guard(s_destroyLock);
    ++s_created;
    s_live.insert(this);
}

OvTestProtoChannel::~OvTestProtoChannel()
{
    std::lock_guard<std::mutex> guard(s_destroyLock);
    ++s_destroyed;
    s_live.erase(this);
    s_destroyed_cv.notify_all();
}

bool OvTestProtoChannel::waitAllDestroyed(std::chrono::seconds patience)
{
    std::unique_lock<std::mutex> guard(s_destroyLock);
    if (s_destroyed_cv.wait_for(guard, patience, [] { return s_destroyed.load() >= s_created.load(); }))
        return true;
    // A wait shorter than kTestPatience fails quietly; the default of 60 s goes on to print what
    // is left.
    if (patience < kTestPatience)
        return false;
    // The lock is held again here, so a destructor running meanwhile blocks before its members go
    // and the pointers stay valid.
    for (OvTestProtoChannel* p : s_live) {
        std::fprintf(stderr, "live test channel %p: connection %p opened %d lost %d initiator %d\n",
                     static_cast<void*>(p), static_cast<void*>(p->m_openedConnection), p->m_opened.getCount(),
                     p->m_lost.getCount(), p->isInitiator());
    }
    return false;
}

void OvTestProtoChannel::connectionOpened(bool initiator, OvConnection& connection)
{
    m_openedConnection = &connection;
    setInitiator(initiator);
    // Last, so that a test woken by opened() finds the initiator flag set.
    m_opened.countDown();
}

void OvTestProtoChannel::sendHeartbeat(OvConnection& connection)
{
    connection.queueMessage(makeStatusMessage(L"ov.heartbeat", 0, ++m_nextId, 0, OvString()), true);
}

void OvTestProtoChannel::recvMessage(OvMessage& message, OvConnection& connection)
{
    const OvMessageHeader& header = message.getHeader();
    // Only requests are answered, under their own id; answering responses too would keep two such
    // channels replying to each other forever.
    if (header.m_strType == L"ov.heartbeat" && !header.isResponse())
        connection.queueMessage(
            makeStatusMessage(L"ov.heartbeat", OvMessageHeader::kFlagResponse, header.m_msgID, 0, OvString()), true);
    // Heartbeats are recorded as well, so they count towards waitForMessages.
    m_inbox.addMessage(message);
}

void OvTestProtoChannel::handleLostConnection()
{
    OvProtoChannelBase::handleLostConnection();
    // After the base class's handling, so that lost() reports it finished.
    m_lost.countDown();
}

OvTestChannel::OvTestChannel(uint32_t id, bool read) : m_read(read)
{
    setChannelID(id);
    setState(CHANSTATE_OPEN);
}

void OvTestChannel::recvMessage(OvMessage& message, OvConnection&)
{
    m_inbox.addMessage(message);
}

void OvTestChannel::handleFileChunk(OvMessage&, OvConnection&, OvBufCursor& cursor, uint64_t offset,
                                    uint64_t length)
{
    m_inbox.addChunk(cursor, offset, length, m_read);
}
