#include "OvFileSaver.h"

#include <algorithm>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvFileChannel.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvMessageHeader.h"
#include "OvReceivedHash.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvURLHandle.h"
#include "OvWriteBehind.h"

namespace {
OvLogger* s_fileSaverLog = ovGetLogger(L"datastore.file.channel");
// Bytes of a written-behind transfer that may wait for the storage before
// the connection stops reading: a few payload steps.
constexpr uint64_t kWriteBehindLimit = 256 * 1024;
// A transfer into a local file this large is written behind too: its writes
// (a copy into the page cache each) would otherwise take the connection's
// thread from its socket for about twice as long as the reads. Smaller ones
// write on the connection's thread, which costs them no task hand-over.
constexpr int64_t kLocalWriteBehindMinimum = 1024 * 1024;
// A local file's writer takes the bytes in batches of several payload steps,
// so that a hand-over, a task wake-up and a write call are paid per batch
// rather than per step; and lets more wait than a peer's, since a local
// write never stalls for long.
constexpr uint32_t kLocalWriteBatch = 256 * 1024;
constexpr uint64_t kLocalWriteBehindLimit = 4 * 1024 * 1024;
constexpr uint32_t kBatchSegment = 32 * 1024;
} // namespace

OvFileSaver::OvFileSaver(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey,
                         int64_t offset, int64_t size)
    : OvFileHandlerT(L"GetFile", channel), m_channel(channel), m_group(std::move(group)), m_fileKey(fileKey),
      m_offset(offset), m_cbsize(size)
{
    // The const form: an empty key must not pick the group's first version.
    if (m_group && !m_fileKey.empty())
        m_info = m_group->getFileInfo(static_cast<const OvString&>(m_fileKey));
    OV_LOG(s_fileSaverLog, 8, L"OvFileSaver constructor, path " << (m_group ? OvPath(m_group->getPath()) : OvPath())
                                                                << L", key " << m_fileKey << L", offset " << m_offset
                                                                << L", size " << m_cbsize);
}

OvFileSaver::~OvFileSaver() { finishTransaction(true); }

void OvFileSaver::hashWhileWriting()
{
    if (!m_info || m_hasher)
        return;
    auto hasher = std::make_unique<OvMerkleTreeFileHasher>(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    if (m_offset > 0) {
        // The held prefix is hashed as the stored file has it; a prefix that
        // cannot be read whole leaves the check to a read of the whole file.
        try {
            std::unique_ptr<OvURLHandle> txn;
            if (OvStorageManager::instance().createReadTxn(m_info->getStorageKey(), uint64_t(0), txn) != 0 || !txn ||
                hasher->addFrom(*txn, m_offset) != m_offset) {
                OV_LOG(s_fileSaverLog, 6, L"held bytes of " << versionText() << L" not read whole; the stored file is"
                                                            << L" hashed after the transfer");
                return;
            }
        } catch (const OvException& e) {
            OV_LOG(s_fileSaverLog, 6, L"reading the held bytes of " << versionText() << L" failed: " << e.getMessage());
            return;
        }
    }
    m_hasher = std::move(hasher);
}

std::unique_ptr<OvFileHash> OvFileSaver::takeHash()
{
    const std::unique_ptr<OvReceivedHash> received = takeReceivedHash();
    return received ? received->take() : nullptr;
}

std::unique_ptr<OvReceivedHash> OvFileSaver::takeReceivedHash() { return std::move(m_received); }

void OvFileSaver::finishTransaction(bool abort) { close(abort); }

OvString OvFileSaver::versionText() const
{
    OvString text = m_group ? m_group->getPath().getPath() : OvString(L"unknown");
    return text + L":" + m_fileKey;
}

void OvFileSaver::handle(const OvMessageHeader&, std::unique_ptr<OvFileChanStatus> reply, OvConnection&)
{
    recv(*reply, nullptr, -1, -1);
}

void OvFileSaver::handleChunk(const OvMessageHeader&, std::unique_ptr<OvFileChanStatus> reply,
                              OvConnection& connection, OvBufCursor& cursor, uint64_t offset, uint64_t length)
{
    // Only for this delivery: the saver may be gone when recv returns.
    m_delivering = &connection;
    recv(*reply, &cursor, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

void OvFileSaver::handleErrorResponse(const OvMessageHeader& header, OvConnection&)
{
    recv(OvFileChanStatus(header.m_iStatus, header.m_strStatus), nullptr, -1, -1);
}

void OvFileSaver::recv(const OvFileChanStatus& status, OvBufCursor* bytes, int64_t position, int64_t chunkSize)
{
    // The prefix takes the channel's lock and builds a text: only for the
    // lines that are written, not for every chunk.
    OV_LOG(s_fileSaverLog, 9, m_channel->logPrefix() << L"OvFileSaver::recv received bytes " << m_offset + position
                                                     << L" through " << m_offset + position + chunkSize << L" of file "
                                                     << versionText());
    OvFileChanStatus failure;
    bool completed = false;
    bool handedOver = false;
    try {
        checkStatus(status);
        validateOffsets(position, chunkSize);
        write(bytes, chunkSize);
        notifyProgress(m_offset + position + chunkSize);
        if (m_cbWritten != m_cbsize)
            return;
        if (m_writer) {
            finishBehind();
            handedOver = true;
        } else {
            completeHere();
            completed = true;
        }
    } catch (const OvConflictException&) {
        OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"File hash conflict");
        failure = OvFileChanStatus(OvFileChanStatus::STATUS_HASH_MISMATCH, L"File hash conflict");
    } catch (const OvStorageException& e) {
        OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"Storage exception: " << e.getMessage());
        failure = OvFileChanStatus(OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"I/O error");
    } catch (const OvIoException& e) {
        OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"I/O exception: " << e.getMessage());
        failure = OvFileChanStatus(OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"I/O error");
    } catch (const OvFileSaverException& e) {
        OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"OvFileSaverException");
        failure = OvFileChanStatus(e.getStatus().getStatus(), e.getStatus().getText());
    }
    // The writer delivers the outcome once the bytes are stored.
    if (handedOver) {
        finish();
        return;
    }
    // Outside the checks above, so that an outcome never follows another.
    if (completed) {
        handleComplete();
    } else {
        handleFailure(failure);
        close(true);
    }
    finish();
}

void OvFileSaver::completeHere()
{
    const CloseResult result = close(false);
    if (result == CLOSE_HASH_CONFLICT)
        OV_THROW_L(s_fileSaverLog, OvConflictException(L"File hash conflict"));
    if (result == CLOSE_FAILED)
        OV_THROW_L(s_fileSaverLog, OvIoException(L"Error closing storage transaction"));
    takeFinishedHash();
}

void OvFileSaver::takeFinishedHash()
{
    if (!m_hasher)
        return;
    m_received = std::make_unique<OvReceivedHash>(std::make_unique<OvMerkleTreeFileHash>(m_hasher->finish()));
    m_hasher.reset();
}

void OvFileSaver::finishBehind()
{
    if (!handOverBatch(m_delivering))
        OV_THROW_L(s_fileSaverLog, OvIoException(L"write failed for " + versionText()));
    // Hashed as the bytes arrived; the outcome takes it only once the
    // storage has accepted them.
    takeFinishedHash();
    StoredOutcome outcome = takeStoredOutcome();
    std::shared_ptr<OvWriteBehind> writer = std::move(m_writer);
    m_open = false;
    writer->finish(std::move(outcome));
}

OvFileSaver::CloseResult OvFileSaver::commitTxn(OvStorageTxn& txn, const OvString& versionText)
{
    try {
        txn.commit();
    } catch (const OvStorageException& e) {
        OV_LOG(s_fileSaverLog, 5, L"OvFileSaver::close () - storageTxn::commit () failed for " << versionText
                                  << L" with storage exception " << e.getMessage());
        return e.getCode() == 10 ? CLOSE_HASH_CONFLICT : CLOSE_FAILED;
    }
    return CLOSE_OK;
}

OvFileChanStatus OvFileSaver::closeFailure(OvFileChannel& channel, CloseResult result)
{
    if (result == CLOSE_HASH_CONFLICT) {
        OV_LOG(s_fileSaverLog, 5, channel.logPrefix() << L"File hash conflict");
        return OvFileChanStatus(OvFileChanStatus::STATUS_HASH_MISMATCH, L"File hash conflict");
    }
    OV_LOG(s_fileSaverLog, 5, channel.logPrefix() << L"I/O exception: Error closing storage transaction");
    return OvFileChanStatus(OvFileChanStatus::STATUS_TEMPORARY_ERROR, L"I/O error");
}

void OvFileSaver::checkStatus(const OvFileChanStatus& status)
{
    if (status.getStatus() == OvFileChanStatus::STATUS_OK)
        return;
    OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"Received file transfer status " << status.getStatus()
                                                     << L": " << status.getText());
    OV_THROW_L(s_fileSaverLog, OvFileSaverException(status));
}

void OvFileSaver::validateOffsets(int64_t position, int64_t chunkSize)
{
    // Written in this order so that no sum is formed from a negative or
    // oversized value a peer sent.
    if (position == m_cbWritten && position >= 0 && chunkSize >= 0 && chunkSize <= m_cbsize - position)
        return;
    OV_LOG(s_fileSaverLog, 5, m_channel->logPrefix() << L"OvFileSaver::validateOffsets - bad offsets for file "
                                                     << versionText() << L" - pos=" << position
                                                     << L" m_cbWritten=" << m_cbWritten << L" chunksize="
                                                     << chunkSize << L" m_cbsize=" << m_cbsize);
    OV_THROW_L(s_fileSaverLog, OvFileSaverException(OvFileChanStatus(OvFileChanStatus::STATUS_INVALID,
                                                                     L"invalid offsets")));
}

void OvFileSaver::open()
{
    if (!m_info)
        OV_THROW_L(s_fileSaverLog, OvStorageException(L"no version " + versionText(), 3));
    const OvString key = m_info->getStorageKey();
    OV_LOG(s_fileSaverLog, 8, L"Writing " << m_cbsize << L" bytes at offset " << m_offset << L" to storage key "
                                          << key);
    std::unique_ptr<OvStorageTxn> txn;
    const int status =
        OvStorageManager::instance().createWriteTxn(key, m_info->getStorageClass(), m_offset, m_cbsize, txn);
    if (status != 0 || !txn) {
        OV_LOG(s_fileSaverLog, 5, L"OvFileSaver::open () - createWriteTxn failed with status " << status);
        OV_THROW_L(s_fileSaverLog, OvStorageException(L"createWriteTxn", status));
    }
    m_txn = std::move(txn);
    m_open = true;
    const bool peer = OvStorageManager::instance().keyWaitsOnPeer(key);
    // A hash thread reads a local file only.
    if (!peer && m_hasher && m_cbsize >= OvReceivedHash::kThreadMinimum)
        hashBehindWriter();
    if (!m_delivering || (peer ? !canWriteBehind() : !canWriteLocalBehind() || m_cbsize < kLocalWriteBehindMinimum))
        return;
    m_writer = std::make_shared<OvWriteBehind>(m_channel, std::move(m_txn), key, versionText(),
                                               peer ? kWriteBehindLimit : kLocalWriteBehindLimit);
    m_batchSize = peer ? 0 : kLocalWriteBatch;
    // The thread is told how far the file holds the bytes by whoever writes
    // them.
    if (m_received)
        m_writer->hashBehind(std::move(m_received), m_offset);
}

void OvFileSaver::hashBehindWriter()
{
    // Opened now rather than at the first write, so that the file the
    // thread reads is the one this transaction writes (a write from byte 0
    // replaces the file).
    if (!m_txn->getHandle().open(false) || m_txn->getHandle().getLocalFileDescriptor() == -1)
        return;
    try {
        std::unique_ptr<OvURLHandle> source;
        if (OvStorageManager::instance().createReadTxn(m_info->getStorageKey(), static_cast<uint64_t>(m_offset),
                                                       source) != 0 ||
            !source)
            return;
        m_received = std::make_unique<OvReceivedHash>(std::move(m_hasher), std::move(source), m_offset);
    } catch (const OvException& e) {
        // Without a hash the checker reads the stored file after the transfer.
        OV_LOG(s_fileSaverLog, 5, L"no hash thread for " << versionText() << L": " << e.getMessage());
    }
}

void OvFileSaver::write(OvBufCursor* bytes, int64_t length)
{
    if (!m_open)
        open();
    if (m_writer) {
        if (bytes)
            writeBehind(*bytes, length);
        m_cbWritten += length;
        return;
    }
    // An empty payload still opens the storage file (the handle's write of
    // nothing does), so that an empty version ends as an empty file.
    if (bytes && m_hasher && length > 0) {
        // Each contiguous run is hashed where it lies, before the write
        // moves the cursor past it.
        for (int64_t left = length; left > 0;) {
            const uint32_t run = bytes->getReadChunk(static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX)));
            if (run == 0)
                OV_THROW_L(s_fileSaverLog, OvIoException(L"chunk shorter than announced for " + versionText()));
            m_hasher->add(bytes->getPosition(), run);
            if (!m_txn->getHandle().write(*bytes, run))
                OV_THROW_L(s_fileSaverLog, OvIoException(L"write failed for " + versionText()));
            left -= run;
        }
    } else if (bytes && !m_txn->getHandle().write(*bytes, length)) {
        OV_THROW_L(s_fileSaverLog, OvIoException(L"write failed for " + versionText()));
    }
    m_cbWritten += length;
    if (m_received && length > 0)
        m_received->advance(m_offset + m_cbWritten);
}

void OvFileSaver::writeBehind(OvBufCursor& bytes, int64_t length)
{
    // Copied: the input buffer's bytes are read on as soon as this returns.
    const uint32_t n = static_cast<uint32_t>(length);
    if (m_batchSize == 0) {
        auto chunk = std::make_unique<OvBuf>(false, std::max<uint32_t>(n, 1));
        {
            // Gone before the copy is handed over: a buffer's cursors
            // register with it, and the writer's thread registers its own.
            OvBufCursor copier(*chunk);
            copyRuns(bytes, copier, n);
        }
        // An empty payload still reaches the writer, whose write of nothing
        // opens the storage file.
        if (!m_writer->put(std::move(chunk), n, m_delivering))
            OV_THROW_L(s_fileSaverLog, OvIoException(L"write failed for " + versionText()));
        return;
    }
    for (uint32_t left = n; left > 0;) {
        if (!m_batch) {
            // Segments of a payload step: larger blocks would each be
            // mapped and unmapped by the allocator. The writer hands back
            // the batches it has written.
            m_batch = m_writer->takeBuffer(kBatchSegment);
            m_batchWriter = std::make_unique<OvBufCursor>(*m_batch);
        }
        const uint32_t run = std::min(left, m_batchSize - m_batched);
        copyRuns(bytes, *m_batchWriter, run);
        m_batched += run;
        left -= run;
        if (m_batched == m_batchSize && !handOverBatch(m_delivering))
            OV_THROW_L(s_fileSaverLog, OvIoException(L"write failed for " + versionText()));
    }
}

void OvFileSaver::copyRuns(OvBufCursor& from, OvBufCursor& to, uint32_t n)
{
    // Each contiguous run is hashed where it lies, then copied: the copy is
    // read once, by the writer.
    for (uint32_t left = n; left > 0;) {
        const uint32_t run = from.getReadChunk(left);
        if (run == 0)
            OV_THROW_L(s_fileSaverLog, OvIoException(L"chunk shorter than announced for " + versionText()));
        if (m_hasher)
            m_hasher->add(from.getPosition(), run);
        from.copyExact(to, run);
        left -= run;
    }
}

bool OvFileSaver::handOverBatch(OvConnection* connection)
{
    if (!m_batch)
        return true;
    // The cursor goes before the batch is handed over (see writeBehind).
    m_batchWriter.reset();
    const uint32_t length = m_batched;
    m_batched = 0;
    return m_writer->put(std::move(m_batch), length, connection);
}

OvFileSaver::CloseResult OvFileSaver::close(bool abort)
{
    if (!m_open)
        return CLOSE_OK;
    m_open = false;
    if (m_writer) {
        endBehind(abort, nullptr);
        return CLOSE_OK;
    }
    std::unique_ptr<OvStorageTxn> txn = std::move(m_txn);
    txn->setAbortOnClose(abort);
    return commitTxn(*txn, versionText());
}

void OvFileSaver::endBehind(bool abort, StoredOutcome outcome)
{
    // Bytes that arrived and are kept go to the file too, behind what was
    // handed over; no delivery is under way to pause. A writer that failed
    // drops them.
    if (abort) {
        m_batchWriter.reset();
        m_batch.reset();
        m_batched = 0;
    } else {
        handOverBatch(nullptr);
    }
    m_open = false;
    // Closed by the writer after what it was given.
    std::shared_ptr<OvWriteBehind> writer = std::move(m_writer);
    writer->end(abort, std::move(outcome));
}

void OvFileSaver::finish() { m_channel->removeResponseHandler(getMessageId()); }
