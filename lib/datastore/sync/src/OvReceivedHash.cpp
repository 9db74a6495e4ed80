/*
 * Hashes a received file on a thread of its own while the writer is still storing it. advance
 * raises m_announced, run reads the stored file from m_hashed towards that mark, and take lets the
 * thread catch up, joins it and turns the hasher's state into a hash. m_lock guards both positions
 * and the state. The hasher and the source are used without it, by the thread until it is joined
 * and by take afterwards.
 */
#include "OvReceivedHash.h"

#include <algorithm>
#include <cerrno>

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvLog.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvURLHandle.h"

namespace {
OvLogger* s_receivedHashLog = ovGetLogger(L"datastore.file.channel");
using HashGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

OvReceivedHash::OvReceivedHash(std::unique_ptr<OvFileHash> ready)
    : m_ready(std::move(ready)), m_changed(m_lock), m_announced(0), m_hashed(0)
{
}

OvReceivedHash::OvReceivedHash(std::unique_ptr<OvMerkleTreeFileHasher> hasher, std::unique_ptr<OvURLHandle> source,
                               int64_t start)
    : m_hasher(std::move(hasher)), m_source(std::move(source)), m_changed(m_lock), m_announced(start),
      m_hashed(start)
{
    // Comes last, when every member is set, because the new thread uses them at once. If it
    // throws, no destructor runs and there is no thread to join.
    if (ACE_Thread::spawn(&OvReceivedHash::threadEntry, this, THR_NEW_LWP | THR_JOINABLE, &m_threadId,
                          &m_threadHandle) == -1) {
        const int err = errno;
        OV_THROW_L(s_receivedHashLog, OvSysException(err));
    }
    m_threadRunning = true;
}

OvReceivedHash::~OvReceivedHash() { stop(false); }

ACE_THR_FUNC_RETURN OvReceivedHash::threadEntry(void* arg)
{
    static_cast<OvReceivedHash*>(arg)->run();
    return 0;
}

void OvReceivedHash::advance(int64_t end)
{
    HashGuard guard(m_lock);
    m_announced = end;
    // A wake-up per payload step would cost the writer more than the hash
    // saves it; the thread reads in steps of the hasher's read size.
    if (m_waiting && end - m_hashed >= OvMerkleTreeFileHasher::kReadChunk)
        m_changed.signal();
}

void OvReceivedHash::run()
{
    for (;;) {
        int64_t from = 0;
        int64_t to = 0;
        {
            HashGuard guard(m_lock);
            for (;;) {
                if (m_state == CANCELLED)
                    return;
                // With two and a half chunks announced and none hashed, the thread takes two whole
                // chunks and then waits. The half is read once more bytes come or take sets
                // FINISHING.
                if (m_announced - m_hashed >= OvMerkleTreeFileHasher::kReadChunk ||
                    (m_state == FINISHING && m_announced > m_hashed))
                    break;
                if (m_state == FINISHING)
                    return;
                m_waiting = true;
                m_changed.wait();
                m_waiting = false;
            }
            // One step at a time, so that a cancel (a failed transfer, whose
            // saver waits for this thread) is seen within a step however far
            // behind the writer the thread is.
            from = m_hashed;
            to = std::min<int64_t>(m_announced, from + OvMerkleTreeFileHasher::kReadChunk);
        }
        // Read without the lock, so the writer can announce more meanwhile. The -1 stays when
        // addFrom throws and cannot equal a step, which is at least one byte long.
        int64_t added = -1;
        try {
            added = m_hasher->addFrom(*m_source, to - from);
        } catch (const OvException& e) {
            OV_LOG(s_receivedHashLog, 5, L"reading a received file for its hash failed: " << e.getMessage());
        }
        HashGuard guard(m_lock);
        if (added != to - from) {
            // The checker then reads the whole stored file instead.
            OV_LOG(s_receivedHashLog, 6, L"received file read short at " << from << L" (" << added << L" of "
                                                                         << to - from << L" bytes)");
            m_failed = true;
            return;
        }
        m_hashed = to;
    }
}

void OvReceivedHash::stop(bool finish)
{
    if (!m_threadRunning)
        return;
    {
        HashGuard guard(m_lock);
        m_state = finish ? FINISHING : CANCELLED;
        m_changed.signal();
    }
    ACE_Thread::join(m_threadHandle, nullptr);
    m_threadRunning = false;
}

std::unique_ptr<OvFileHash> OvReceivedHash::take()
{
    if (!m_hasher)
        return std::move(m_ready);
    stop(true);
    std::unique_ptr<OvFileHash> hash;
    // m_failed needs no lock here, as the thread that sets it has been joined.
    if (!m_failed)
        hash = std::make_unique<OvMerkleTreeFileHash>(m_hasher->finish());
    m_hasher.reset();
    m_source.reset();
    return hash;
}
