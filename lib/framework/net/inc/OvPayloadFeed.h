// The bytes of a file payload read ahead from a source that may wait on a
// peer (a storage service), so that the connection sending them never waits:
// a task thread runs run(), which reads the source into a bounded buffer, and
// the connection reads through the handle reader() gives, taking only what
// is buffered. When it finds nothing it stops asking; the next bytes (or the
// end, or a failure) wake its output again.
//
// Shared by the reading task and the reader handle; whichever lets go last
// frees it. The source belongs to run() and is closed on its thread, also
// when the reader went away first (the connection ended): the task then
// stops after the read under way, never waiting on the connection.
//
// Lock: one mutex over the buffer and the state; a leaf. The connection
// calls in under its output lock, so nothing here calls the connection
// while holding it: the wake-up takes a reference under the mutex and
// flushes after releasing it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

class OvBufCursor;
class OvConnection;
class OvURLHandle;

class OvPayloadFeed : public std::enable_shared_from_this<OvPayloadFeed> {
public:
    // source: open or not, positioned where the payload starts. count: the
    // payload's bytes, UINT64_MAX when it runs to the source's end. size:
    // what the reader's peekSize answers (the caller's own peek of the
    // source, -1 when not taken). step: the bytes one source read asks for;
    // the buffer holds at most steps of them.
    OvPayloadFeed(std::unique_ptr<OvURLHandle> source, uint64_t count, int64_t size, uint32_t step, uint32_t steps);
    ~OvPayloadFeed();
    OvPayloadFeed(const OvPayloadFeed&) = delete;
    OvPayloadFeed& operator=(const OvPayloadFeed&) = delete;

    // The handle the message carries as its file source; one per feed, made
    // before the feed starts. When it goes, run() stops.
    std::unique_ptr<OvURLHandle> reader();
    // The feed behind a reader handle, null for any other handle.
    static OvPayloadFeed* of(OvURLHandle& handle);

    // Runs run() on a task thread of its own (shared task threads).
    static void start(const std::shared_ptr<OvPayloadFeed>& feed);
    // The reading side: reads the source until the payload's end, its end,
    // a failure or the reader's departure, then closes it. Once only.
    void run();
    // The task that would have run run() was dropped: the reader sees a
    // failure, and the source is released.
    void abandon();

    // --- the connection's side (its output lock held)
    // Whether a read now finds bytes, the end or the failure; false makes
    // the feed wake connection once something arrives.
    bool readable(OvConnection& connection);
    // No wake-ups for connection any more (its payload ended, or it is
    // being torn down).
    void detach();

    // The buffer's total limit, for tests: step times steps.
    uint64_t limit() const { return uint64_t(m_step) * m_steps; }

private:
    class Reader;
    friend class Reader;
    using Guard = ACE_Guard<ACE_Thread_Mutex>;

    // The reader's read: buffered bytes into the cursor; 0 at the end, -1
    // after a failure, and 0 as well while nothing is buffered (the handle
    // then returns what it has: readable() is asked first).
    int64_t take(OvBufCursor& cursor, int64_t size);
    void readerGone();
    // Under the mutex: who to wake, with a reference taken (null: nobody).
    OvConnection* takeWaiter();
    static void wake(OvConnection* connection);

    std::unique_ptr<OvURLHandle> m_source; // run()'s
    const uint64_t m_count;
    const int64_t m_size;
    const uint32_t m_step;
    const uint32_t m_steps;

    ACE_Thread_Mutex m_lock;
    ACE_Condition_Thread_Mutex m_room;
    std::deque<std::string> m_chunks;
    uint64_t m_buffered = 0;
    size_t m_frontTaken = 0; // of m_chunks.front()
    bool m_ended = false;
    bool m_failed = false;
    bool m_readerGone = false;
    bool m_started = false;
    // The connection whose output waits for bytes, and whether it found
    // none at its last look.
    OvConnection* m_connection = nullptr;
    bool m_starved = false;
};
