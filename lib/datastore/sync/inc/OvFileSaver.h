// Receives the reply to a "GetFile" request into the version's storage file:
// checks the reply's status and each payload chunk's position, writes the
// bytes through one storage write transaction from the requested offset,
// commits it after the last byte, and ends in exactly one of handleComplete
// or handleFailure. After either outcome it removes itself from its channel,
// which deletes it. Created by the request's sender, who hands it to
// OvMessageChannel::sendRequest; runs on the connection's thread.
//
// When asked to (hashWhileWriting), it also takes the Merkle hash of the
// whole file as the bytes are written in order, the held prefix first, so
// that checking the content after the last byte needs no second read of it.
// A large transfer into a local file is hashed by a thread that reads the
// file behind the writer, so that the connection's thread only writes. A
// saver that allows it (canWriteBehind) hands the bytes for a storage that
// waits on a peer, and (canWriteLocalBehind) those of a large transfer into
// a local file, to the channel's task thread instead (OvWriteBehind), which
// also closes the transaction and then runs the outcome the saver left
// (takeStoredOutcome): the saver itself has finished by then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "OvException.h"
#include "OvFileChanStatus.h"
#include "OvFileHandlerT.h"
#include "OvString.h"

class OvBuf;
class OvBufCursor;
class OvConnection;
class OvFileChannel;
class OvFileGroup;
class OvFileHash;
class OvMerkleTreeFileHasher;
class OvFileInfo;
class OvReceivedHash;
class OvStorageTxn;
class OvWriteBehind;

// A transfer that must end with the status it carries.
class OvFileSaverException : public OvException {
public:
    explicit OvFileSaverException(const OvFileChanStatus& status)
        : OvException(L"OvFileSaverException", status.getText()), m_status(status.getStatus(), status.getText())
    {
    }
    const OvFileChanStatus& getStatus() const { return m_status; }

private:
    OvFileChanStatus m_status;
};

// The storage refused the committed content for its hash.
OV_DECLARE_EXCEPTION(OvConflictException, OvException);

class OvFileSaver : public OvFileHandlerT<OvFileChannel, OvFileChanStatus> {
public:
    // The results of close.
    enum CloseResult { CLOSE_OK = 0, CLOSE_FAILED = 1, CLOSE_HASH_CONFLICT = 2 };
    // A written-behind transfer's outcome: failure null once the bytes are
    // stored and committed; written: the bytes the storage took; hash: the
    // one a thread took behind the writer, null when the bytes were hashed
    // as they arrived (takeReceivedHash gives that one) or not at all. Runs
    // on the channel's task thread.
    using StoredOutcome =
        std::function<void(const OvFileChanStatus* failure, int64_t written, std::unique_ptr<OvReceivedHash> hash)>;

    // Commits txn as it is set to close; a failure is logged, never thrown.
    static CloseResult commitTxn(OvStorageTxn& txn, const OvString& versionText);
    // The transfer status a failed close ends in (logged as the channel's).
    static OvFileChanStatus closeFailure(OvFileChannel& channel, CloseResult result);

    // Takes the group over; expects size bytes of the version fileKey, the
    // first at file position offset.
    OvFileSaver(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, const OvString& fileKey, int64_t offset,
                int64_t size);
    // Closes an open transaction with abort.
    ~OvFileSaver() override;

    // A reply without payload: position and chunk size -1, no bytes.
    void handle(const OvMessageHeader& header, std::unique_ptr<OvFileChanStatus> reply,
                OvConnection& connection) override;
    void handleChunk(const OvMessageHeader& header, std::unique_ptr<OvFileChanStatus> reply,
                     OvConnection& connection, OvBufCursor& cursor, uint64_t offset, uint64_t length) override;
    // The peer answered with a non-zero header status: the transfer fails
    // with it.
    void handleErrorResponse(const OvMessageHeader& header, OvConnection& connection) override;

    // One chunk covering file bytes offset + position to offset + position +
    // chunkSize (bytes: null for a reply without payload). Ends the transfer
    // after the last byte or at the first fault; the saver may be deleted
    // when it returns.
    void recv(const OvFileChanStatus& status, OvBufCursor* bytes, int64_t position, int64_t chunkSize);

    int64_t getOffset() const { return m_offset; }
    int64_t getSize() const { return m_cbsize; }
    int64_t getWritten() const { return m_cbWritten; }

    // The Merkle hash of the file's bytes 0 to offset + written, once every
    // expected byte was written and committed; null when no hash was asked
    // for, the held prefix or the written file could not be read, or the
    // transfer did not end. Taken once; waits for a hash still being taken.
    std::unique_ptr<OvFileHash> takeHash();
    // The same without waiting: the hash, or the thread still taking it
    // (whose take waits); null where takeHash gives null for certain.
    std::unique_ptr<OvReceivedHash> takeReceivedHash();

protected:
    virtual void handleComplete() = 0;
    virtual void handleFailure(const OvFileChanStatus& status) = 0;
    // The absolute file position reached; nothing unless overridden.
    virtual void notifyProgress(int64_t position) {}
    // Whether the bytes for a storage that waits on a peer may be written
    // behind (see above); not unless overridden.
    virtual bool canWriteBehind() const { return false; }
    // Whether a large transfer into a local file is written behind too; not
    // unless overridden.
    virtual bool canWriteLocalBehind() const { return false; }
    // After the last byte of a written-behind transfer: what the writer runs
    // once the bytes are stored. Takes what handleComplete would; the
    // received hash is ready to take.
    virtual StoredOutcome takeStoredOutcome() { return nullptr; }

    OvFileChannel* channel() const { return m_channel; }
    // Null once a derived class took it.
    std::unique_ptr<OvFileGroup>& group() { return m_group; }
    const OvString& fileKey() const { return m_fileKey; }
    // "<group path>:<key>", "unknown" for the path once the group is gone.
    OvString versionText() const;
    // Closes an open transaction: with abort the device undoes the write,
    // without it the bytes written so far are kept.
    void finishTransaction(bool abort);
    // Whether the bytes go to a writer on the channel's task thread.
    bool writingBehind() const { return static_cast<bool>(m_writer); }
    // Written behind: closes the transaction as finishTransaction does, on
    // the writer's thread after what it was given, then runs outcome there.
    void endBehind(bool abort, StoredOutcome outcome);
    // Starts the incremental hash: reads the held bytes before the offset
    // from the version's storage file now (the caller's thread), so that the
    // connection's thread only hashes what arrives. Without a readable
    // prefix no hash is kept, and the caller checks the stored file instead.
    void hashWhileWriting();

private:
    void checkStatus(const OvFileChanStatus& status);
    void validateOffsets(int64_t position, int64_t chunkSize);
    void open();
    // Hands the hash to a thread of its own when the transfer is large and
    // its file local; otherwise the bytes are hashed as they are written.
    void hashBehindWriter();
    void write(OvBufCursor* bytes, int64_t length);
    // The written-behind form of write: copies the chunk (hashing it) and
    // hands it over, alone or once its batch is full.
    void writeBehind(OvBufCursor& bytes, int64_t length);
    // Copies n bytes, hashing them when hashing here.
    void copyRuns(OvBufCursor& from, OvBufCursor& to, uint32_t n);
    // Hands the batch being filled (if any) to the writer; false when the
    // writer failed.
    bool handOverBatch(OvConnection* connection);
    // After the last byte written behind: the writer commits and runs the
    // derived class's outcome.
    void finishBehind();
    // After the last byte written here: commits (throwing the failure) and
    // takes the hash.
    void completeHere();
    // The hash of the bytes as they arrived, once all have.
    void takeFinishedHash();
    CloseResult close(bool abort);
    // Removes this saver from its channel, which deletes it.
    void finish();

    OvFileChannel* m_channel; // not owned
    std::unique_ptr<OvFileGroup> m_group;
    OvString m_fileKey;
    OvFileInfo* m_info = nullptr; // in m_group
    int64_t m_offset;
    int64_t m_cbsize;
    int64_t m_cbWritten = 0;
    bool m_open = false;
    std::unique_ptr<OvStorageTxn> m_txn;
    std::unique_ptr<OvMerkleTreeFileHasher> m_hasher; // hashing on this thread
    std::unique_ptr<OvReceivedHash> m_received;       // the thread's, or the result
    // Writing behind: the writer, which took the transaction.
    std::shared_ptr<OvWriteBehind> m_writer;
    // Bytes per hand-over; 0: each chunk as it came.
    uint32_t m_batchSize = 0;
    // The batch being filled, its cursor and its length.
    std::unique_ptr<OvBuf> m_batch;
    std::unique_ptr<OvBufCursor> m_batchWriter;
    uint32_t m_batched = 0;
    // The connection delivering the current chunk (during handleChunk).
    OvConnection* m_delivering = nullptr;
};
