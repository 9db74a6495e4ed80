#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvFileChanStatus.h"
#include "OvFileChannel.h"
#include "OvFileHash.h"
#include "OvFileHashTask.h"
#include "OvFileSaver.h"
#include "OvFileTransferTestUtil.h"
#include "OvStorageException.h"
#include "OvStorageTxn.h"

namespace {

struct SaverOutcome {
    int completions = 0;
    int failures = 0;
    uint32_t status = UINT32_MAX;
    OvString text;
    bool deleted = false;
    std::unique_ptr<OvFileHash> hash; // what the saver hashed, at completion
};

// Records its outcome where the test can read it after the channel deleted
// the saver.
class RecordingSaver : public OvFileSaver {
public:
    RecordingSaver(OvFileChannel* channel, std::unique_ptr<OvFileGroup> group, int64_t offset, int64_t size,
                   SaverOutcome& outcome)
        : OvFileSaver(channel, std::move(group), L"!1_1", offset, size), m_outcome(outcome)
    {
    }
    ~RecordingSaver() override { m_outcome.deleted = true; }
    void startHash() { hashWhileWriting(); }
    // As a receiver does when its connection closes midway: the bytes that
    // arrived are kept.
    void cutShort() { finishTransaction(false); }

protected:
    void handleComplete() override
    {
        ++m_outcome.completions;
        m_outcome.hash = takeHash();
    }
    void handleFailure(const OvFileChanStatus& status) override
    {
        ++m_outcome.failures;
        m_outcome.status = status.getStatus();
        m_outcome.text = status.getText();
    }

private:
    SaverOutcome& m_outcome;
};

// A write transaction whose commit fails with a storage status.
class CommitFailingTxn : public OvStorageTxn {
public:
    CommitFailingTxn(const OvString& key, int64_t offset, int64_t size, int code)
        : OvStorageTxn(key, offset, size, false), m_code(code)
    {
    }
    bool commit() override
    {
        if (getAbortOnClose())
            return OvStorageTxn::commit();
        OvStorageTxn::commit();
        throw OvStorageException(L"commit refused", m_code);
    }

private:
    int m_code;
};

class CommitFailingProvider : public OvLocalStorageProvider {
public:
    explicit CommitFailingProvider(int code) : m_code(code) {}
    int createWriteTxn(const OvString& key, const OvString&, int64_t offset, int64_t size,
                       std::unique_ptr<OvStorageTxn>& txn) override
    {
        txn = std::make_unique<CommitFailingTxn>(key, offset, size, m_code);
        return 0;
    }

private:
    int m_code;
};

struct Chunk {
    uint32_t status; // of the reply
    int64_t position;
    int64_t size; // -1 with position -1: a reply without payload
};

struct SaverCase {
    const char* name;
    int64_t offset;
    int64_t size;
    std::vector<Chunk> chunks;
    int commitError; // storage status the commit throws, 0: none
    int completions;
    uint32_t status; // of the failure
    const wchar_t* text;
    // The storage file after the outcome, absent when null: a failed
    // transfer is aborted, which undoes what it wrote.
    const char* fileAfter;
    size_t fileLength;
};

class FileSaverTest : public OvFileTransferTest {
protected:
    // Feeds the chunks (payload bytes: file byte i is i % 251) to a saver
    // registered with a channel, as the connection would.
    // hashed: the saver hashes as it writes; segment: the payload buffer's
    // segment size, so that a chunk may span several segments.
    SaverOutcome run(const SaverCase& c, bool hashed = false, uint32_t segment = 0)
    {
        if (c.commitError) {
            OvStorageManager::resetInstance();
            auto provider = std::make_unique<CommitFailingProvider>(c.commitError);
            provider->addFileServerPath(OvPath(m_dir.wfile("store")));
            OvStorageManager::instance().addProvider(std::move(provider));
        }
        SaverOutcome outcome;
        OvFileChannel channel;
        auto saver = std::make_unique<RecordingSaver>(&channel, makeGroup(L"!1_1", keyOf("v"), c.offset + c.size, -1),
                                                      c.offset, c.size, outcome);
        RecordingSaver* raw = saver.get();
        if (hashed)
            raw->startHash();
        raw->setMessageId(7);
        channel.registerResponseHandler(std::move(saver));
        for (const Chunk& chunk : c.chunks) {
            if (outcome.deleted)
                break;
            OvBuf buffer(true, segment ? segment : OvBuf::kDefaultSegmentSize);
            OvBufCursor writer(buffer);
            for (int64_t i = 0; i < chunk.size; ++i)
                writer.writeU8(static_cast<uint8_t>((c.offset + chunk.position + i) % 251));
            OvBufCursor reader(buffer);
            const OvFileChanStatus status(chunk.status, chunk.status ? L"disk busy" : L"");
            raw->recv(status, chunk.size < 0 ? nullptr : &reader, chunk.position, chunk.size);
        }
        EXPECT_TRUE(outcome.deleted) << "the saver left its channel";
        EXPECT_EQ(0u, channel.getResponseHandlerCount());
        return outcome;
    }
    // The case's payload as chunks of step bytes, the last one shorter.
    static void cutInto(SaverCase& c, int64_t step)
    {
        for (int64_t at = 0; at < c.size; at += step)
            c.chunks.push_back({0, at, std::min<int64_t>(step, c.size - at)});
    }
    std::string pattern(int64_t from, int64_t to)
    {
        std::string bytes;
        for (int64_t i = from; i < to; ++i)
            bytes.push_back(static_cast<char>(i % 251));
        return bytes;
    }
};

TEST_F(FileSaverTest, EndsInExactlyOneOutcome)
{
    const std::string ten = pattern(0, 10);
    const std::vector<SaverCase> cases = {
        {"two chunks", 0, 10, {{0, 0, 4}, {0, 4, 6}}, 0, 1, 0, L"", ten.c_str(), 10},
        {"empty payload as one empty chunk", 0, 0, {{0, 0, 0}}, 0, 1, 0, L"", "", 0},
        {"repeated chunk", 0, 10, {{0, 0, 4}, {0, 0, 4}}, 0, 0, 3, L"invalid offsets", nullptr, 0},
        {"chunk past the total", 0, 10, {{0, 0, 4}, {0, 4, 8}}, 0, 0, 3, L"invalid offsets", nullptr, 0},
        {"gap between chunks", 0, 10, {{0, 0, 4}, {0, 5, 5}}, 0, 0, 3, L"invalid offsets", nullptr, 0},
        {"success without payload", 0, 10, {{0, -1, -1}}, 0, 0, 3, L"invalid offsets", nullptr, 0},
        {"peer status without payload", 0, 10, {{4, -1, -1}}, 0, 0, 4, L"disk busy", nullptr, 0},
        {"commit hash conflict", 0, 10, {{0, 0, 10}}, 10, 0, 7, L"File hash conflict", ten.c_str(), 10},
        {"other commit error", 0, 10, {{0, 0, 10}}, 2, 0, 4, L"I/O error", ten.c_str(), 10},
    };
    for (const SaverCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeBytes("v", -1);
        const SaverOutcome outcome = run(c);
        EXPECT_EQ(c.completions, outcome.completions);
        EXPECT_EQ(1 - c.completions, outcome.failures);
        if (!c.completions) {
            EXPECT_EQ(c.status, outcome.status);
            EXPECT_EQ(OvString(c.text), outcome.text);
        }
        EXPECT_EQ(c.fileAfter != nullptr, fileExists("v"));
        if (c.fileAfter) {
            EXPECT_EQ(std::string(c.fileAfter, c.fileLength), readBytes("v"));
        }
        SetUp();
    }
}

TEST_F(FileSaverTest, ResumedTransferWritesFromItsOffset)
{
    storeBytes("v", 40);
    const SaverCase c = {"40 of 100 held", 40, 60, {{0, 0, 30}, {0, 30, 30}}, 0, 1, 0, L"", nullptr, 0};
    const SaverOutcome outcome = run(c);
    EXPECT_EQ(1, outcome.completions);
    EXPECT_EQ(pattern(0, 100), readBytes("v"));

    // A resumed transfer that fails leaves the bytes held before it.
    storeBytes("v", 40);
    const SaverCase bad = {"bad chunk after 40", 40, 60, {{0, 0, 30}, {0, 20, 5}}, 0, 0, 3, L"invalid offsets",
                           nullptr, 0};
    EXPECT_EQ(1, run(bad).failures);
    EXPECT_EQ(pattern(0, 40), readBytes("v"));
}

// The hash taken while writing is the one a read of the whole stored file
// gives: sizes around the 1024-byte leaf and its powers of two, transfers
// from 0 and resumed after a held prefix (which is read first), chunks that
// cut leaves apart and span payload segments. From 4 MiB to write on, a
// thread hashes the file behind the writer, in reads that need not end
// where a chunk or a leaf does.
TEST_F(FileSaverTest, HashTakenWhileWritingEqualsTheStoredFilesHash)
{
    struct HashCase {
        int64_t total;
        int64_t offset;
        int64_t chunk;
    };
    constexpr int64_t kThreaded = 4 << 20;
    const std::vector<HashCase> cases = {
        {0, 0, 0},       {1, 0, 1},        {1023, 0, 700},  {1024, 0, 1024},  {1025, 0, 300},
        {2047, 0, 1500}, {2048, 0, 2048},  {2049, 1, 1000}, {4097, 1023, 99}, {4097, 1024, 4096},
        {3073, 1025, 2}, {9000, 4096, 777}, {65537, 30000, 8191},
        {kThreaded, 0, 32768}, {kThreaded + 1025, 1025, 32000}, {kThreaded + 3 * 1024 * 1024 + 7, 0, 40000},
    };
    for (const HashCase& h : cases) {
        SCOPED_TRACE("total " + std::to_string(h.total) + ", offset " + std::to_string(h.offset));
        storeBytes("v", h.offset);
        SaverCase c{"hashed", h.offset, h.total - h.offset, {}, 0, 1, 0, L"", nullptr, 0};
        for (int64_t at = 0; at < c.size || (c.size == 0 && c.chunks.empty()); at += h.chunk) {
            c.chunks.push_back({0, at, std::min<int64_t>(h.chunk, c.size - at)});
            if (c.size == 0)
                break;
        }
        const SaverOutcome outcome = run(c, true, 512);
        ASSERT_EQ(1, outcome.completions);
        ASSERT_EQ(pattern(0, h.total), readBytes("v"));
        const std::unique_ptr<OvFileHash> stored = OvFileHashTask::hashStoredFile(keyOf("v"));
        ASSERT_TRUE(stored);
        ASSERT_TRUE(outcome.hash);
        EXPECT_EQ(stored->getData(), outcome.hash->getData());
        SetUp();
    }
}

// A transfer hashed by its own thread that fails midway reports one
// failure; the thread is stopped with the saver, so none outlives it.
TEST_F(FileSaverTest, ThreadHashedTransferThatFailsEndsOnce)
{
    constexpr int64_t kTotal = (4 << 20) + 100;
    storeBytes("v", -1);
    const SaverCase c = {"bad chunk after 3 MiB",
                         0,
                         kTotal,
                         {{0, 0, 1 << 20}, {0, 1 << 20, 1 << 20}, {0, 2 << 20, 1 << 20}, {0, 1 << 20, 10}},
                         0,
                         0,
                         3,
                         L"invalid offsets",
                         nullptr,
                         0};
    const SaverOutcome outcome = run(c, true, 32768);
    EXPECT_EQ(0, outcome.completions);
    EXPECT_EQ(1, outcome.failures);
    EXPECT_EQ(3u, outcome.status);
    EXPECT_FALSE(fileExists("v"));
}

// Files larger than a limit (the process's file size limit) refuse writes
// past it, while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

// A transfer of many payload steps' worth: whatever the steps' sizes (odd
// ones, ones that cut the payload buffer's segments apart, one step for
// all), from byte 0 or after a held prefix, hashed or not, the stored file
// is the bytes sent.
TEST_F(FileSaverTest, TransferInOddStepsStoresTheBytesAsSent)
{
    struct StepCase {
        int64_t total;
        int64_t offset;
        int64_t chunk;
        bool hashed;
    };
    constexpr int64_t kBlock = 256 * 1024;
    const std::vector<StepCase> cases = {
        {kBlock + 1, 0, 4099, false},        {3 * kBlock, 0, 32768, false},
        {3 * kBlock + 5, 0, kBlock - 1, true}, {3 * kBlock + 5, 1000, kBlock + 1, false},
        {2 * kBlock + 17, 99, 2 * kBlock + 17 - 99, true}, {700001, 0, 65535, true},
    };
    for (const StepCase& g : cases) {
        SCOPED_TRACE("total " + std::to_string(g.total) + ", offset " + std::to_string(g.offset) + ", chunk " +
                     std::to_string(g.chunk));
        storeBytes("v", g.offset == 0 ? -1 : g.offset);
        SaverCase c{"odd steps", g.offset, g.total - g.offset, {}, 0, 1, 0, L"", nullptr, 0};
        cutInto(c, g.chunk);
        const SaverOutcome outcome = run(c, g.hashed, 32768);
        ASSERT_EQ(1, outcome.completions);
        ASSERT_EQ(pattern(0, g.total), readBytes("v"));
        if (g.hashed) {
            const std::unique_ptr<OvFileHash> stored = OvFileHashTask::hashStoredFile(keyOf("v"));
            ASSERT_TRUE(stored && outcome.hash);
            EXPECT_EQ(stored->getData(), outcome.hash->getData());
        }
        SetUp();
    }
}

// A write the file refuses fails the transfer, midway or with its last
// step, and the aborted transaction leaves no file.
TEST_F(FileSaverTest, RefusedWriteFailsTheTransfer)
{
    struct RefusedCase {
        const char* name;
        int64_t total;
        int64_t chunk;
    };
    const std::vector<RefusedCase> cases = {
        {"a step midway past the limit", 900000, 32768},
        {"the last step past the limit", 400000, 100000},
    };
    for (const RefusedCase& r : cases) {
        SCOPED_TRACE(r.name);
        storeBytes("v", -1);
        SaverCase c{r.name, 0, r.total, {}, 0, 0, 4, L"I/O error", nullptr, 0};
        cutInto(c, r.chunk);
        SaverOutcome outcome;
        {
            const FileSizeLimit limit(300000);
            outcome = run(c);
        }
        EXPECT_EQ(0, outcome.completions);
        EXPECT_EQ(1, outcome.failures);
        EXPECT_EQ(4u, outcome.status);
        EXPECT_FALSE(fileExists("v"));
        SetUp();
    }
}

// A transfer cut short keeps every byte that arrived, so that a later
// transfer resumes after them.
TEST_F(FileSaverTest, TransferCutShortKeepsEveryByteReceived)
{
    constexpr int64_t kTotal = 1 << 20;
    constexpr int64_t kArrived = 300001;
    storeBytes("v", -1);
    SaverOutcome outcome;
    {
        OvFileChannel channel;
        auto saver = std::make_unique<RecordingSaver>(&channel, makeGroup(L"!1_1", keyOf("v"), kTotal, -1), 0, kTotal,
                                                      outcome);
        RecordingSaver* raw = saver.get();
        raw->setMessageId(7);
        channel.registerResponseHandler(std::move(saver));
        OvBuf buffer(true, 32768);
        OvBufCursor writer(buffer);
        for (int64_t i = 0; i < kArrived; ++i)
            writer.writeU8(static_cast<uint8_t>(i % 251));
        OvBufCursor reader(buffer);
        raw->recv(OvFileChanStatus(0, L""), &reader, 0, kArrived);
        raw->cutShort();
        EXPECT_EQ(pattern(0, kArrived), readBytes("v"));
    }
    EXPECT_EQ(0, outcome.completions + outcome.failures);
    EXPECT_EQ(pattern(0, kArrived), readBytes("v"));
}

} // namespace
