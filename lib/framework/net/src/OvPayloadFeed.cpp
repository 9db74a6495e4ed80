/*
 * Passes a payload from a source that may block to a connection that should not wait for it. On a
 * task thread, run reads the source step by step and queues chunks, which the connection takes
 * through a URL handle backed by Reader. When the queue is full, run waits on m_room; when it is
 * empty, readable marks the connection starved, and the next chunk, the end or a failure flushes
 * it. m_lock guards the queue and flags but is not held while reading the source or flushing. Make
 * the reader before starting the feed, since run and abandon drop the source.
 */
#include "OvPayloadFeed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <ace/Guard_T.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"

namespace {
OvLogger* s_feedLog = ovGetLogger(L"framework.net.feed");
} // namespace

// The device of the reader handle: reads what the feed holds, never waits.
class OvPayloadFeed::Reader : public OvURLDevice {
public:
    Reader(const OvURL& url, std::shared_ptr<OvPayloadFeed> feed) : OvURLDevice(url), m_feed(std::move(feed)) {}
    ~Reader() override { m_feed->readerGone(); }

    bool open(bool readOnly) override { return readOnly; }
    void close(bool) override {}
    int64_t read(OvBufCursor& cursor, int64_t size) override { return m_feed->take(cursor, size); }
    int64_t write(OvBufCursor&, int64_t) override { return -1; }
    int64_t getSize() override { return m_feed->m_size; }
    int64_t peekSize() override { return m_feed->m_size; }
    int64_t getLastModified() override { return 0; }
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) override
    {
        size = m_feed->m_size;
        lastModified = 0;
        return size >= 0;
    }

    OvPayloadFeed& feed() { return *m_feed; }

private:
    std::shared_ptr<OvPayloadFeed> m_feed;
};

// A step of 0 is raised to 1, since run would otherwise ask for 0 bytes and take that for the end.
OvPayloadFeed::OvPayloadFeed(std::unique_ptr<OvURLHandle> source, uint64_t count, int64_t size, uint32_t step,
                             uint32_t steps)
    : m_source(std::move(source)), m_count(count), m_size(size), m_step(std::max<uint32_t>(step, 1)),
      m_steps(std::max<uint32_t>(steps, 1)), m_room(m_lock)
{
}

OvPayloadFeed::~OvPayloadFeed() = default;

// The feed must already be owned by a shared_ptr for shared_from_this; the device then shares that
// ownership, so the feed lives as long as its reader.
std::unique_ptr<OvURLHandle> OvPayloadFeed::reader()
{
    const OvURL url = m_source->getURL();
    return std::make_unique<OvURLHandle>(url, std::make_unique<Reader>(url, shared_from_this()), false);
}

OvPayloadFeed* OvPayloadFeed::of(OvURLHandle& handle)
{
    auto* reader = dynamic_cast<Reader*>(&handle.getDevice());
    return reader ? &reader->feed() : nullptr;
}

void OvPayloadFeed::run()
{
    {
        Guard guard(m_lock);
        if (m_started)
            return;
        m_started = true;
    }
    uint64_t produced = 0;
    bool failed = false;
    for (;;) {
        {
            Guard guard(m_lock);
            // Room for a whole step, so that a read never overfills.
            while (!m_readerGone && m_buffered + m_step > limit())
                m_room.wait();
            if (m_readerGone)
                break;
        }
        // With a count of 10 and a step of 4 the reads ask for 4, 4 and 2 bytes; the next want is
        // 0, which leaves n at 0 and ends the feed.
        const uint64_t want = std::min<uint64_t>(m_step, m_count - produced);
        int64_t n = 0;
        std::string chunk;
        if (want > 0) {
            // A buffer per step: a reused one would keep every segment it
            // ever appended.
            OvBuf buffer(false, m_step);
            OvBufCursor writer(buffer);
            OvBufCursor reader(buffer);
            try {
                n = m_source->read(writer, static_cast<int64_t>(want));
            } catch (const OvException& e) {
                OV_LOG(s_feedLog, 5, L"payload source read failed: " << e.getMessage());
                n = -1;
            }
            if (n > 0) {
                chunk.resize(static_cast<size_t>(n));
                reader.readExact(&chunk[0], static_cast<uint32_t>(n));
            }
        }
        failed = n < 0;
        OvConnection* waiter = nullptr;
        {
            Guard guard(m_lock);
            // The reader may have gone during the read, which ran without the lock; the chunk is
            // then dropped.
            if (m_readerGone)
                break;
            if (n > 0) {
                produced += static_cast<uint64_t>(n);
                m_buffered += static_cast<uint64_t>(n);
                m_chunks.push_back(std::move(chunk));
            } else if (failed) {
                m_failed = true;
            } else {
                m_ended = true;
            }
            waiter = takeWaiter();
        }
        wake(waiter);
        if (n <= 0)
            break;
    }
    // Closed here, on the task's thread, whatever became of the reader.
    m_source.reset();
}

// The task's destructor calls this in every case. Once run has started it does nothing; otherwise
// it fails the feed, so that a starved connection isn't left waiting.
void OvPayloadFeed::abandon()
{
    OvConnection* waiter = nullptr;
    {
        Guard guard(m_lock);
        if (m_started)
            return;
        m_started = true;
        m_failed = true;
        waiter = takeWaiter();
    }
    wake(waiter);
    m_source.reset();
}

bool OvPayloadFeed::readable(OvConnection& connection)
{
    Guard guard(m_lock);
    m_connection = &connection;
    // The end and a failure count as readable too, so that the caller goes on to take and learns
    // of them.
    if (!m_chunks.empty() || m_ended || m_failed)
        return true;
    // Set under the same lock that run queues chunks under, so no chunk can slip in between the
    // check and the mark without a wake-up.
    m_starved = true;
    return false;
}

void OvPayloadFeed::detach()
{
    Guard guard(m_lock);
    m_connection = nullptr;
    m_starved = false;
}

// Chunks still queued are handed out before a failure shows as -1. A result of 0 means either the
// end or nothing yet, which readable tells apart.
int64_t OvPayloadFeed::take(OvBufCursor& cursor, int64_t size)
{
    Guard guard(m_lock);
    int64_t taken = 0;
    while (taken < size && !m_chunks.empty()) {
        std::string& front = m_chunks.front();
        const uint64_t left = front.size() - m_frontTaken;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({left, uint64_t(size - taken), UINT32_MAX}));
        // The cursor may offer less than asked, so a chunk can leave in pieces: after 3 of 4 bytes
        // m_frontTaken is 3, and the chunk is popped only once its last byte is copied.
        const uint32_t room = cursor.getWriteChunk(want);
        std::memcpy(cursor.getPosition(), front.data() + m_frontTaken, room);
        cursor.commitWrite(room);
        m_frontTaken += room;
        taken += room;
        if (m_frontTaken == front.size()) {
            m_chunks.pop_front();
            m_frontTaken = 0;
        }
    }
    if (taken > 0) {
        m_buffered -= static_cast<uint64_t>(taken);
        m_room.signal();
        return taken;
    }
    return m_failed ? -1 : 0;
}

void OvPayloadFeed::readerGone()
{
    Guard guard(m_lock);
    m_readerGone = true;
    m_connection = nullptr;
    m_starved = false;
    m_chunks.clear();
    m_buffered = 0;
    // run may be waiting for room; it wakes, sees m_readerGone and ends.
    m_room.signal();
}

OvConnection* OvPayloadFeed::takeWaiter()
{
    if (!m_starved || !m_connection)
        return nullptr;
    m_starved = false;
    // The connection detaches under its output lock before its teardown
    // lets its own reference go, so it is alive while it is attached here.
    m_connection->addReference();
    return m_connection;
}

// Called without m_lock, because flushing can lead back into readable and take, which lock it.
void OvPayloadFeed::wake(OvConnection* connection)
{
    if (!connection)
        return;
    try {
        connection->flush();
    } catch (const OvException& e) {
        OV_LOG(s_feedLog, 5, L"waking the payload's connection failed: " << e.getMessage());
    }
    // Gives back the reference from takeWaiter, also after a flush that threw an OvException.
    connection->removeReference();
}

namespace {
// Runs one feed; a feed whose task is dropped unrun fails its reader.
class OvPayloadFeedTask : public OvTask {
public:
    explicit OvPayloadFeedTask(std::shared_ptr<OvPayloadFeed> feed) : OvTask(0), m_feed(std::move(feed)) {}
    ~OvPayloadFeedTask() override { m_feed->abandon(); }
    void execute() override { m_feed->run(); }

private:
    std::shared_ptr<OvPayloadFeed> m_feed;
};
} // namespace

void OvPayloadFeed::start(const std::shared_ptr<OvPayloadFeed>& feed)
{
    // A group of its own on the shared task threads: the feed may wait on
    // its source for as long as the source's read wait, and nobody's serial
    // work should queue behind that.
    auto* group = new OvTaskGroup(nullptr, true, false);
    group->start();
    group->addTask(new OvPayloadFeedTask(feed));
    // Comes last because the group may delete itself from here on.
    group->deleteWhenDone();
}
