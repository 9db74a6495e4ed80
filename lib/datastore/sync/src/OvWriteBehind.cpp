#include "OvWriteBehind.h"

#include <set>
#include <utility>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/OS_NS_sys_time.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvConnection.h"
#include "OvException.h"
#include "OvFileChannel.h"
#include "OvFileSaver.h"
#include "OvLog.h"
#include "OvReceivedHash.h"
#include "OvStorageTxn.h"
#include "OvTask.h"
#include "OvURLHandle.h"

namespace {

OvLogger* s_writeBehindLog = ovGetLogger(L"datastore.file.channel");

// One drain of a writer, on its channel's task group.
class OvWriteBehindTask : public OvTask {
public:
    OvWriteBehindTask(std::shared_ptr<OvWriteBehind> writer, std::function<void(OvWriteBehind&)> work)
        : OvTask(0), m_writer(std::move(writer)), m_work(std::move(work))
    {
    }
    void execute() override { m_work(*m_writer); }

private:
    std::shared_ptr<OvWriteBehind> m_writer;
    std::function<void(OvWriteBehind&)> m_work;
};

// The storage keys whose writers have not closed their transactions yet,
// one entry per writer. Never freed: a writer may end during the process's
// exit.
struct OvOpenStorageKeys {
    ACE_Thread_Mutex lock;
    ACE_Condition_Thread_Mutex closed{lock};
    std::multiset<OvString> keys;
};

OvOpenStorageKeys& openStorageKeys()
{
    static OvOpenStorageKeys* const keys = new OvOpenStorageKeys;
    return *keys;
}

} // namespace

OvWriteBehind::OvWriteBehind(OvFileChannel* channel, std::unique_ptr<OvStorageTxn> txn, const OvString& storageKey,
                             const OvString& versionText, uint64_t limit)
    : m_channel(channel), m_txn(std::move(txn)), m_storageKey(storageKey), m_versionText(versionText), m_limit(limit)
{
    OvOpenStorageKeys& open = openStorageKeys();
    ACE_Guard<ACE_Thread_Mutex> guard(open.lock);
    open.keys.insert(m_storageKey);
}

OvWriteBehind::~OvWriteBehind()
{
    // Never drained to its end (its task was dropped with the channel): the
    // storage undoes what it got, without waiting for a verdict.
    if (m_txn) {
        m_txn->setAbortOnClose(true);
        OvFileSaver::commitTxn(*m_txn, m_versionText);
    }
    releaseKey();
}

bool OvWriteBehind::awaitClosed(const OvString& storageKey, const ACE_Time_Value& timeout)
{
    OvOpenStorageKeys& open = openStorageKeys();
    const ACE_Time_Value deadline = ACE_OS::gettimeofday() + timeout;
    ACE_Guard<ACE_Thread_Mutex> guard(open.lock);
    while (open.keys.count(storageKey) != 0) {
        if (open.closed.wait(&deadline) == -1)
            return open.keys.count(storageKey) == 0;
    }
    return true;
}

void OvWriteBehind::releaseKey()
{
    if (!m_keyHeld)
        return;
    m_keyHeld = false;
    OvOpenStorageKeys& open = openStorageKeys();
    ACE_Guard<ACE_Thread_Mutex> guard(open.lock);
    open.keys.erase(open.keys.find(m_storageKey));
    open.closed.broadcast();
}

void OvWriteBehind::hashBehind(std::unique_ptr<OvReceivedHash> hash, int64_t start)
{
    m_hash = std::move(hash);
    m_hashStart = start;
}

bool OvWriteBehind::put(std::unique_ptr<OvBuf> bytes, uint64_t length, OvConnection* connection)
{
    bool pause = false;
    bool start = false;
    {
        Guard guard(m_lock);
        if (m_failed || m_ending)
            return false;
        m_queue.emplace_back(std::move(bytes), length);
        m_backlog += length;
        start = !m_draining;
        m_draining = true;
        if (connection && m_backlog >= m_limit && !m_paused) {
            m_paused = OvConnectionRef(connection);
            pause = true;
        }
    }
    // The delivery holds the input lock, which a resume needs: a drain that
    // resumes before this pause takes effect is seen after it.
    if (pause)
        connection->pauseInput();
    if (start)
        schedule();
    return true;
}

void OvWriteBehind::finish(Outcome outcome) { beginEnd(std::move(outcome), false); }

void OvWriteBehind::end(bool abort, Outcome outcome) { beginEnd(std::move(outcome), abort); }

void OvWriteBehind::beginEnd(Outcome outcome, bool abort)
{
    bool start = false;
    {
        Guard guard(m_lock);
        if (m_ending)
            return;
        m_ending = true;
        m_abort = abort;
        m_outcome = std::move(outcome);
        start = !m_draining;
        m_draining = true;
    }
    if (start)
        schedule();
}

std::unique_ptr<OvBuf> OvWriteBehind::takeBuffer(uint32_t segmentSize)
{
    {
        Guard guard(m_lock);
        if (!m_spare.empty()) {
            std::unique_ptr<OvBuf> spare = std::move(m_spare.back());
            m_spare.pop_back();
            return spare;
        }
    }
    return std::make_unique<OvBuf>(true, segmentSize);
}

uint64_t OvWriteBehind::backlog()
{
    Guard guard(m_lock);
    return m_backlog;
}

void OvWriteBehind::schedule()
{
    m_channel->queueTask(new OvWriteBehindTask(shared_from_this(), [](OvWriteBehind& writer) { writer.drain(); }));
}

void OvWriteBehind::drain()
{
    for (;;) {
        std::unique_ptr<OvBuf> chunk;
        uint64_t length = 0;
        bool ending = false;
        bool abort = false;
        bool failed = false;
        {
            Guard guard(m_lock);
            failed = m_failed;
            if (!m_queue.empty()) {
                // One chunk at a time, the backlog shrinking with each, so
                // that a paused connection reads again while the rest is
                // written rather than after it.
                chunk = std::move(m_queue.front().first);
                length = m_queue.front().second;
                m_queue.pop_front();
            } else if (m_ending && !m_closed) {
                ending = true;
                abort = m_abort;
                m_closed = true;
            } else {
                m_draining = false;
                return;
            }
        }
        if (ending) {
            const std::unique_ptr<OvFileChanStatus> failure = close(abort, failed);
            OvConnectionRef resume;
            Outcome outcome;
            {
                Guard guard(m_lock);
                resume = std::move(m_paused);
                outcome = std::move(m_outcome);
                m_draining = false;
            }
            if (resume)
                resume->resumeInput();
            if (outcome)
                outcome(failure.get(), m_written, std::move(m_hash));
            return;
        }
        // After a failure the rest is dropped unwritten.
        const bool ok = !failed && writeChunk(*chunk, length);
        // A batch's buffer (seekable) goes back to be filled again; a
        // chunk's copy (a stream, read empty) goes.
        if (chunk->isSeekable())
            chunk->recycle();
        else
            chunk.reset();
        if (ok) {
            m_written += static_cast<int64_t>(length);
            if (m_hash)
                m_hash->advance(m_hashStart + m_written);
        }
        OvConnectionRef resume;
        {
            Guard guard(m_lock);
            m_backlog -= length;
            m_failed = m_failed || !ok;
            if (chunk && (m_spare.size() + 1) * length <= m_limit)
                m_spare.push_back(std::move(chunk));
            // Half the limit, so that a connection is not paused and resumed
            // for every chunk; after a failure the rest is dropped unread.
            if (m_paused && (m_failed || m_backlog <= m_limit / 2))
                resume = std::move(m_paused);
        }
        if (resume)
            resume->resumeInput();
    }
}

bool OvWriteBehind::writeChunk(OvBuf& bytes, uint64_t length)
{
    OvBufCursor reader(bytes);
    try {
        if (m_txn->getHandle().write(reader, static_cast<int64_t>(length)))
            return true;
    } catch (const OvException& e) {
        OV_LOG(s_writeBehindLog, 5, m_channel->logPrefix() << L"Storage exception: " << e.getMessage());
    }
    OV_LOG(s_writeBehindLog, 5, m_channel->logPrefix() << L"I/O exception: write failed for " << m_versionText);
    return false;
}

std::unique_ptr<OvFileChanStatus> OvWriteBehind::close(bool abort, bool failed)
{
    std::unique_ptr<OvStorageTxn> txn = std::move(m_txn);
    if (failed || !txn) {
        if (txn) {
            txn->setAbortOnClose(true);
            OvFileSaver::commitTxn(*txn, m_versionText);
        }
        releaseKey();
        return std::make_unique<OvFileChanStatus>(OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"I/O error");
    }
    txn->setAbortOnClose(abort);
    const OvFileSaver::CloseResult result = OvFileSaver::commitTxn(*txn, m_versionText);
    releaseKey();
    if (result == OvFileSaver::CLOSE_OK)
        return nullptr;
    return std::make_unique<OvFileChanStatus>(OvFileSaver::closeFailure(*m_channel, result));
}
