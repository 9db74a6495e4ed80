// The writing side of a transfer whose storage writes are kept off the
// connection's thread: into a storage that waits on a peer (a storage
// service), or a large transfer into a local file, whose writes would
// otherwise take the connection's thread from its socket. A file saver on
// the connection's thread hands the arriving bytes over (chunk by chunk, or
// gathered into larger batches), and the channel's task thread writes them
// in order and finally closes the storage transaction, which may wait for
// the peer's verdict, then runs the transfer's outcome there. While more
// than the limit waits to be written the connection stops reading its
// socket; it reads again once the writer has halved the backlog.
//
// Shared by the saver and the writer's task; whichever lets go last frees
// it, closing a transaction still open with abort. Lock: one mutex over the
// queue and the state, a leaf; the connection is paused and resumed
// without it. The process-wide set of storage keys with an open writer has
// a lock of its own, a leaf too, never taken with the writer's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include "OvConnectionRef.h"
#include "OvFileChanStatus.h"
#include "OvString.h"

class OvBuf;
class OvConnection;
class OvFileChannel;
class OvReceivedHash;
class OvStorageTxn;

class OvWriteBehind : public std::enable_shared_from_this<OvWriteBehind> {
public:
    // What the transfer does once its bytes are stored: failure is null when
    // every byte was written and the transaction committed; written counts
    // the bytes the storage took (never those only queued); hash is the one
    // given to hashBehind, null without one. Runs on the channel's task
    // thread.
    using Outcome =
        std::function<void(const OvFileChanStatus* failure, int64_t written, std::unique_ptr<OvReceivedHash> hash)>;

    // txn: the open transaction the bytes go to, on storageKey (which
    // awaitClosed names). versionText names the version in log lines.
    OvWriteBehind(OvFileChannel* channel, std::unique_ptr<OvStorageTxn> txn, const OvString& storageKey,
                  const OvString& versionText, uint64_t limit);
    ~OvWriteBehind();
    OvWriteBehind(const OvWriteBehind&) = delete;
    OvWriteBehind& operator=(const OvWriteBehind&) = delete;

    // Before the first put: a thread hashing the stored file behind the
    // writer, told after each write how far the file holds the transfer's
    // bytes (start: the file position of the first byte put).
    void hashBehind(std::unique_ptr<OvReceivedHash> hash, int64_t start);
    // The connection's thread, delivering a chunk (its input lock held):
    // queues the bytes for writing; pauses connection's input when the
    // backlog reaches the limit. connection null: no delivery under way,
    // nothing to pause. False when an earlier write failed (the bytes are
    // dropped; the transfer has failed).
    bool put(std::unique_ptr<OvBuf> bytes, uint64_t length, OvConnection* connection);
    // Every byte was put: the writer commits after the last one and then
    // runs outcome.
    void finish(Outcome outcome);
    // The transfer ends early: the transaction is closed after what was put
    // (abort: the storage undoes the write), then outcome runs, if any.
    void end(bool abort, Outcome outcome = nullptr);

    // The connection's thread: a buffer to gather a batch in, one the writer
    // has written and emptied if there is one, else a new one (seekable,
    // segments of segmentSize). Copying a transfer's bytes into fresh memory
    // for every batch (allocated on the connection's thread, freed on the
    // writer's) made a download take about a third longer than copying them
    // into buffers filled before.
    std::unique_ptr<OvBuf> takeBuffer(uint32_t segmentSize);

    // Waits (a task thread, no lock held) until no writer holds a
    // transaction on storageKey open, at most timeout: a transfer cut short
    // is closed by its writer after the connection has gone, and whoever
    // measures the stored bytes to resume after them must find them all.
    // False when a writer still held it at the time-out.
    static bool awaitClosed(const OvString& storageKey, const ACE_Time_Value& timeout);

    // Bytes put and not yet written, for tests.
    uint64_t backlog();

private:
    using Guard = ACE_Guard<ACE_Thread_Mutex>;

    // The end after what was put, once.
    void beginEnd(Outcome outcome, bool abort);
    // Queues the drain on the channel (lock not held).
    void schedule();
    // The channel's task: writes what is queued, and after the end closes.
    void drain();
    // Writes one chunk; false on failure (logged).
    bool writeChunk(OvBuf& bytes, uint64_t length);
    // Closes the transaction: null, or the failure's status.
    std::unique_ptr<OvFileChanStatus> close(bool abort, bool failed);

    // Once the transaction is closed (or dropped): awaitClosed returns.
    void releaseKey();

    OvFileChannel* m_channel; // not owned; waits for its tasks
    std::unique_ptr<OvStorageTxn> m_txn; // the drain's
    const OvString m_storageKey;
    bool m_keyHeld = true; // in the open keys until releaseKey
    const OvString m_versionText;
    const uint64_t m_limit;
    // The drain's: bytes written, and the hash told about them.
    int64_t m_written = 0;
    std::unique_ptr<OvReceivedHash> m_hash;
    int64_t m_hashStart = 0;

    ACE_Thread_Mutex m_lock;
    std::deque<std::pair<std::unique_ptr<OvBuf>, uint64_t>> m_queue;
    uint64_t m_backlog = 0;
    bool m_draining = false; // a drain task is queued or running
    bool m_failed = false;
    bool m_ending = false;
    bool m_abort = false;
    bool m_closed = false;
    // Batch buffers written and emptied, for takeBuffer: no more than the
    // backlog's limit holds.
    std::vector<std::unique_ptr<OvBuf>> m_spare;
    Outcome m_outcome;
    // The connection whose input waits for the backlog to shrink.
    OvConnectionRef m_paused;
};
