// The Merkle hash of the bytes a file saver wrote into a storage file.
// Either it was computed as the bytes were written (ready), or a thread of
// its own computes it by reading the stored file behind the writer: the
// writer announces how far the file holds its bytes, and whoever checks the
// content waits for the thread there, off the connection's thread, so that
// hashing overlaps the transfer instead of following it. Created by the
// saver on the connection's thread and handed with the transfer's outcome
// to the channel's task that checks it.
#pragma once

#include <cstdint>
#include <memory>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Mutex.h>

class OvFileHash;
class OvMerkleTreeFileHasher;
class OvURLHandle;

class OvReceivedHash {
public:
    // A hash computed already; null when none could be taken.
    explicit OvReceivedHash(std::unique_ptr<OvFileHash> ready);
    // Starts the thread: hasher holds the Merkle state of the file's first
    // start bytes, source reads the stored file from byte start. Throws
    // OvSysException when no thread can be started.
    OvReceivedHash(std::unique_ptr<OvMerkleTreeFileHasher> hasher, std::unique_ptr<OvURLHandle> source,
                   int64_t start);
    // A thread still running is stopped and joined.
    ~OvReceivedHash();
    OvReceivedHash(const OvReceivedHash&) = delete;
    OvReceivedHash& operator=(const OvReceivedHash&) = delete;

    // The writer: the stored file now holds its bytes up to end. Wakes the
    // thread only once a read's worth is waiting.
    void advance(int64_t end);
    // Waits for the thread to hash everything announced and returns the
    // hash of the file's bytes 0 to the last end announced; null when the
    // stored file could not be read that far. Taken once.
    std::unique_ptr<OvFileHash> take();

    // Below this many bytes to write a saver hashes them itself: starting a
    // thread costs more than hashing them.
    static constexpr int64_t kThreadMinimum = 4 * 1024 * 1024;

private:
    static ACE_THR_FUNC_RETURN threadEntry(void* arg);
    void run();
    // Asks the thread to end and joins it; nothing when none runs.
    void stop(bool finish);

    std::unique_ptr<OvFileHash> m_ready;
    std::unique_ptr<OvMerkleTreeFileHasher> m_hasher; // the thread's until it is joined
    std::unique_ptr<OvURLHandle> m_source;            // the thread's until it is joined

    // Guards the fields from here to m_failed; the writer, the thread and take
    // meet here.
    ACE_Thread_Mutex m_lock;
    ACE_Condition_Thread_Mutex m_changed;
    int64_t m_announced;
    int64_t m_hashed;
    bool m_waiting = false; // the thread waits for bytes
    enum { RUNNING, FINISHING, CANCELLED } m_state = RUNNING;
    bool m_failed = false;

    bool m_threadRunning = false;
    ACE_thread_t m_threadId{};
    ACE_hthread_t m_threadHandle{};
};
