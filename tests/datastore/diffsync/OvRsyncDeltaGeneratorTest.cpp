// Signature loading and delta generation against the command-line rsync
// tool: deltas we generate must patch back byte for byte with it, whatever
// made the signature; signatures librsync refuses must leave nothing behind;
// and the chunking, empty input and failure paths of a whole-file pass.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <librsync.h>

#include "OvBufCursor.h"
#include "OvException.h"
#include "OvPath.h"
#include "OvRsyncDeltaGenerator.h"
#include "OvRsyncFileProcessor.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvURL.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"

// Each round trip starts from a basis file in a temporary folder: rdiff or librsync makes its
// signature, loadSignature reads that back, processFull feeds the new file through an
// OvRsyncDeltaGenerator, and rdiff applies the delta to the basis. The result must equal the new
// file, so a separate program judges the deltas. Other tests swap one end for an in-memory fake:
// RecordingProcessor in place of the generator, or RefusingWriteDevice as output or as failing
// input. A signature has to be loaded before a generator can be built on it, and the delta is
// complete only after finish.
extern char** environ;

namespace {

OvURL rsyncFileUrl(const OvTempDir& dir, const std::string& name)
{
    return OvURL(OvPath(dir.wfile(name)));
}

// Runs the rsync tool with the arguments (outputs overwritten, its own
// output discarded); its exit status, -1 when it could not be started.
int runRdiff(const std::vector<std::string>& args)
{
    // The first word becomes argv[0]. Without --force a second case in the same folder would stop
    // on the sig, delta and patched files left by the one before.
    std::vector<std::string> words = {"rdiff", "--force"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers aim into the strings of words, so words must stay alive and unchanged until
    // the spawn call has returned.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // The spawn call finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    // Only descriptor 1 is redirected; what the tool prints on standard error still shows up in
    // the test's output.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The p variant looks the tool up in PATH. It returns an error number instead of setting
    // errno, so the result itself is tested below.
    const int spawned = ::posix_spawnp(&pid, "rdiff", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A child killed by a signal has no exit status. It is reported as -1 too, which cannot be
    // mistaken for a real status, as those are 0 to 255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Bytes that do not repeat within a file, so every block is its own.
std::string rsyncRandomBytes(size_t n, uint32_t seed)
{
    // The output of mt19937 is fixed by the C++ standard, so a size and seed give the same bytes
    // on every run. Callers pick different seeds when contents must have nothing in common.
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

// A signature of a file made by librsync itself, as the serving side makes
// it: BLAKE2 with the recommended block and strong-sum lengths.
void librsyncSignature(const std::string& basis, const std::string& signature)
{
    FILE* in = std::fopen(basis.c_str(), "rb");
    FILE* out = std::fopen(signature.c_str(), "wb");
    // ASSERT macros leave only the function they stand in, and need it to return void. A failure
    // here marks the test as failed, but the caller carries on.
    ASSERT_TRUE(in && out);
    // EXPECT and not ASSERT, so that both files are still closed when librsync reports an error.
    EXPECT_EQ(RS_DONE, rs_sig_file(in, out, RS_DEFAULT_BLOCK_LEN, 0, RS_BLAKE2_SIG_MAGIC, nullptr));
    std::fclose(in);
    // Closing flushes the buffered signature to disk, where loadSignature will read it through its
    // own handle.
    std::fclose(out);
}

// RdiffDefault takes whatever format the installed tool prefers, RdiffMd4 forces the md4 hash, and
// Librsync uses the library linked into this test.
enum class SignatureMaker { RdiffDefault, RdiffMd4, Librsync };

void makeSignature(SignatureMaker maker, const OvTempDir& dir, const std::string& basis, const std::string& sig)
{
    switch (maker) {
    case SignatureMaker::RdiffDefault:
        ASSERT_EQ(0, runRdiff({"signature", dir.file(basis), dir.file(sig)}));
        break;
    case SignatureMaker::RdiffMd4:
        ASSERT_EQ(0, runRdiff({"-H", "md4", "signature", dir.file(basis), dir.file(sig)}));
        break;
    case SignatureMaker::Librsync:
        librsyncSignature(dir.file(basis), dir.file(sig));
        break;
    }
}

// The delta of the file input against the loaded signature, written to the
// file output, the way the differential upload makes it.
void generateDelta(const OvTempDir& dir, rs_signature& signature, const std::string& input, const std::string& output)
{
    OvURLHandle out(rsyncFileUrl(dir, output), 0, -1, false);
    OvURLHandle in(rsyncFileUrl(dir, input), 0, -1, false);
    // The generator closes the output handle in finish, which processFull calls last, so the delta
    // file can be handed to rdiff as soon as this function returns.
    OvRsyncDeltaGenerator generator(out, signature);
    // The announced size has to match the input. If it were larger, processFull would meet the end
    // of the file early and throw.
    OvRsyncFileProcessor::processFull(generator, in, static_cast<int64_t>(ovTestReadFile(dir.file(input)).size()));
}

// Records what a whole-file pass hands over.
class RecordingProcessor : public OvFileProcessor {
public:
    bool process(const uint8_t* bytes, size_t length) override
    {
        // Lengths are kept apart from the bytes so that a test can check where the chunks were cut
        // as well as what they held.
        chunks.push_back(length);
        data.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    void finish() override { ++finishes; }
    std::vector<size_t> chunks;
    std::string data;
    int finishes = 0;
};

// A device that keeps what is written and refuses writes once told to.
class RefusingWriteDevice : public OvURLDevice {
public:
    RefusingWriteDevice() : OvURLDevice(OvURL(L"fake://delta/out")) {}
    bool open(bool) override { return true; }
    void close(bool abort) override { closedAborted = abort; }
    // Reads fail regardless of refuse, which lets the same class serve as the broken input in the
    // failure test.
    int64_t read(OvBufCursor&, int64_t) override { return -1; }
    int64_t write(OvBufCursor& cursor, int64_t size) override
    {
        // Refusing comes before the cursor is touched, so written holds only the bytes of writes
        // that succeeded.
        if (refuse)
            return -1;
        std::string bytes(static_cast<size_t>(size), '\0');
        cursor.readExact(&bytes[0], static_cast<uint32_t>(size));
        written += bytes;
        return size;
    }
    int64_t getSize() override { return -1; }
    int64_t peekSize() override { return -1; }
    int64_t getLastModified() override { return 0; }
    bool getLastModifiedAndSize(int64_t&, int64_t&) override { return false; }

    bool refuse = false;
    // Starts as false, so a false value alone does not prove a clean close; check as well that the
    // handle is no longer open.
    bool closedAborted = false;
    std::string written;
};

// Passes a whole-file pass on to the generator, and can turn the output's
// writes off just before the end of input.
class FinishGate : public OvFileProcessor {
public:
    FinishGate(OvFileProcessor& inner, RefusingWriteDevice& device) : m_inner(inner), m_device(device) {}
    bool process(const uint8_t* bytes, size_t length) override { return m_inner.process(bytes, length); }
    void finish() override
    {
        // This has to come before the inner finish, whose writes are the ones meant to fail. It
        // assigns either way, so with refuseAtFinish false it also ends an earlier refusal.
        m_device.refuse = refuseAtFinish;
        m_inner.finish();
    }
    bool refuseAtFinish = false;

private:
    OvFileProcessor& m_inner;
    RefusingWriteDevice& m_device;
};

class RsyncDeltaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the tool reports
        // skipped tests and not failed ones.
        if (runRdiff({"--version"}) != 0)
            GTEST_SKIP() << "the rdiff tool is not installed (scripts/install-deps)";
    }

    OvRsyncSignature load(const std::string& name)
    {
        OvRsyncSignature signature;
        OvRsyncFileProcessor::loadSignature(rsyncFileUrl(m_dir, name), signature);
        return signature;
    }

    // GoogleTest builds a new fixture for each test, so the file names used here are shared only
    // by the cases within one test.
    OvTempDir m_dir;
};

// Because edit is a plain function pointer, the lambdas given for it must not capture anything.
struct DeltaInteropCase {
    const char* name;
    SignatureMaker maker;
    size_t basisSize;
    // Edits the basis into the new file.
    std::string (*edit)(const std::string& basis);
};

} // namespace

TEST_F(RsyncDeltaTest, OurDeltaPatchesBackWithTheToolWhateverMadeTheSignature)
{
    // Three full chunks and a partial fourth, so blocks that straddle a chunk border have to be
    // matched too.
    const size_t big = 3 * OvRsyncFileProcessor::kChunkSize + 4321;
    auto scattered = [](const std::string& b) {
        std::string n = b;
        // XOR with a value other than zero changes the byte whatever it was.
        for (size_t at = 1000; at < n.size(); at += 40000)
            n[at] = static_cast<char>(n[at] ^ 0x5a);
        return n;
    };
    // Bytes 5000 to 8999 give way to 777 new ones, and the last 11000 are dropped. What follows
    // the insertion moves 3223 bytes towards the start, so it must be matched at offsets other
    // than its own. The basis must hold at least 20000 bytes, or the unsigned subtraction wraps.
    auto insertedAndCut = [](const std::string& b) {
        return b.substr(0, 5000) + std::string(777, 'i') + b.substr(9000, b.size() - 20000);
    };
    // Also used with the empty basis, where the new file is just these 70000 bytes and the delta
    // has nothing to copy.
    auto appended = [](const std::string& b) { return b + rsyncRandomBytes(70000, 9); };
    auto emptied = [](const std::string&) { return std::string(); };
    auto unrelated = [](const std::string& b) { return rsyncRandomBytes(b.size() / 2, 11); };
    const std::vector<DeltaInteropCase> cases = {
        {"default signature, scattered changes", SignatureMaker::RdiffDefault, big, scattered},
        {"md4 signature, scattered changes", SignatureMaker::RdiffMd4, big, scattered},
        {"librsync signature, scattered changes", SignatureMaker::Librsync, big, scattered},
        {"default signature, insertion and cut", SignatureMaker::RdiffDefault, big, insertedAndCut},
        {"md4 signature, appended beyond a chunk", SignatureMaker::RdiffMd4, big, appended},
        {"librsync signature, new file empty", SignatureMaker::Librsync, big, emptied},
        {"default signature, nothing in common", SignatureMaker::RdiffDefault, big, unrelated},
        {"empty basis", SignatureMaker::RdiffDefault, 0, appended},
    };
    for (const DeltaInteropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string basis = rsyncRandomBytes(c.basisSize, 5);
        const std::string changed = c.edit(basis);
        ovTestWriteFile(m_dir.file("basis"), basis);
        ovTestWriteFile(m_dir.file("new"), changed);
        makeSignature(c.maker, m_dir, "basis", "sig");
        OvRsyncSignature signature = load("sig");
        ASSERT_TRUE(signature);
        generateDelta(m_dir, *signature, "new", "delta");
        ASSERT_EQ(0, runRdiff({"patch", m_dir.file("basis"), m_dir.file("delta"), m_dir.file("patched")}));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two large binary strings.
        EXPECT_TRUE(ovTestReadFile(m_dir.file("patched")) == changed);
    }
}

TEST_F(RsyncDeltaTest, DeltaOfScatteredChangesIsSmall)
{
    const std::string basis = rsyncRandomBytes(2 << 20, 21);
    std::string changed = basis;
    // The basis has 2097152 bytes, so the changes fall at 3000, 103000 and so on up to 2003000, 21
    // in all. At 2048 literal bytes each that makes 43008, well below the limit of 104857 and
    // leaving room for the copy commands.
    for (size_t at = 3000; at < changed.size(); at += 100000)
        changed[at] = static_cast<char>(changed[at] + 1);
    ovTestWriteFile(m_dir.file("basis"), basis);
    ovTestWriteFile(m_dir.file("new"), changed);
    makeSignature(SignatureMaker::RdiffDefault, m_dir, "basis", "sig");
    OvRsyncSignature signature = load("sig");
    ASSERT_TRUE(signature);
    generateDelta(m_dir, *signature, "new", "delta");
    // 21 changed blocks of 2 KiB each, literal, and copy commands between.
    EXPECT_LT(ovTestReadFile(m_dir.file("delta")).size(), changed.size() / 20);
}

TEST_F(RsyncDeltaTest, SignatureLibrsyncRefusesLeavesNothingLoaded)
{
    ovTestWriteFile(m_dir.file("basis"), rsyncRandomBytes(5 * 2048 + 100, 3));
    makeSignature(SignatureMaker::RdiffDefault, m_dir, "basis", "sig");
    const std::string good = ovTestReadFile(m_dir.file("sig"));
    // The header takes 12 bytes: magic number, block length and strong-sum length, four each.
    // Anything longer carries block sums, which the cut of five bytes below is meant to hit.
    ASSERT_GT(good.size(), 12u);
    struct BadSignature {
        const char* name;
        std::string bytes;
    };
    const std::vector<BadSignature> cases = {
        {"trailing garbage", good + "garbage"},
        {"cut inside a block's sums", good.substr(0, good.size() - 5)},
        {"cut inside the header", good.substr(0, 7)},
        {"not a signature", rsyncRandomBytes(good.size(), 4)},
        {"a delta, not a signature", std::string("\x72\x73\x02\x36", 4) + "\x00"},
    };
    for (const BadSignature& c : cases) {
        SCOPED_TRACE(c.name);
        ovTestWriteFile(m_dir.file("bad"), c.bytes);
        // Starts from a good signature on purpose: a failed load must drop the one already held,
        // not leave it in place for a later delta.
        OvRsyncSignature signature = load("sig");
        EXPECT_EQ(L"", ovTestMessageOf<OvInvalidRsyncSignature>([&] {
                      OvRsyncFileProcessor::loadSignature(rsyncFileUrl(m_dir, "bad"), signature);
                  }));
        EXPECT_FALSE(signature);
    }
    OvRsyncSignature missing;
    // A file that cannot be opened is reported as an I/O error naming the URL, not as an invalid
    // signature.
    EXPECT_EQ(L"Failed to open URL: " + rsyncFileUrl(m_dir, "absent").getURL(),
              ovTestMessageOf<OvIoException>(
                  [&] { OvRsyncFileProcessor::loadSignature(rsyncFileUrl(m_dir, "absent"), missing); }));
}

TEST_F(RsyncDeltaTest, SignatureOfHeaderOnlyLoadsAndAnEmptyFileDoesNot)
{
    // The signature of an empty file is its header alone: a signature of no
    // blocks, and every delta against it is all literal.
    ovTestWriteFile(m_dir.file("empty"), "");
    makeSignature(SignatureMaker::RdiffDefault, m_dir, "empty", "sig");
    EXPECT_EQ(12u, ovTestReadFile(m_dir.file("sig")).size());
    OvRsyncSignature signature = load("sig");
    ASSERT_TRUE(signature);
    ovTestWriteFile(m_dir.file("new"), "some new content");
    generateDelta(m_dir, *signature, "new", "delta");
    ASSERT_EQ(0, runRdiff({"patch", m_dir.file("empty"), m_dir.file("delta"), m_dir.file("patched")}));
    EXPECT_EQ("some new content", ovTestReadFile(m_dir.file("patched")));

    // A file of no bytes has no header: the loading job does not end done.
    OvRsyncSignature none;
    EXPECT_EQ(L"", ovTestMessageOf<OvInvalidRsyncSignature>(
                       [&] { OvRsyncFileProcessor::loadSignature(rsyncFileUrl(m_dir, "empty"), none); }));
    EXPECT_FALSE(none);
}

TEST_F(RsyncDeltaTest, WholeFilePassChunksAtSixtyFourKibibytes)
{
    const size_t chunk = OvRsyncFileProcessor::kChunkSize;
    // An empty file gives no process call at all but still one finish, and an exact multiple of
    // the chunk size is not followed by an empty chunk.
    const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
        {0, {}},
        {1, {1}},
        {chunk, {chunk}},
        {chunk + 1, {chunk, 1}},
        {2 * chunk + 17, {chunk, chunk, 17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string bytes = rsyncRandomBytes(c.first, 7);
        ovTestWriteFile(m_dir.file("input"), bytes);
        OvURLHandle in(rsyncFileUrl(m_dir, "input"), 0, -1, false);
        RecordingProcessor recorder;
        OvRsyncFileProcessor::processFull(recorder, in, static_cast<int64_t>(c.first));
        EXPECT_EQ(c.second, recorder.chunks);
        EXPECT_TRUE(recorder.data == bytes);
        EXPECT_EQ(1, recorder.finishes);
    }
}

TEST_F(RsyncDeltaTest, EmptyInputStillWritesAValidDelta)
{
    ovTestWriteFile(m_dir.file("basis"), rsyncRandomBytes(10000, 8));
    ovTestWriteFile(m_dir.file("new"), "");
    makeSignature(SignatureMaker::RdiffDefault, m_dir, "basis", "sig");
    OvRsyncSignature signature = load("sig");
    ASSERT_TRUE(signature);
    auto device = std::make_unique<RefusingWriteDevice>();
    // Taken before the handle takes over the device. The reference stays good while the handle
    // lives, whereas the pointer is empty after the move.
    RefusingWriteDevice& out = *device;
    OvURLHandle handle(out.getURL(), std::move(device), false);
    {
        OvRsyncDeltaGenerator generator(handle, *signature);
        // An empty chunk writes nothing, not even the start of the delta; all of the output for an
        // empty input comes from finish.
        EXPECT_FALSE(generator.process(reinterpret_cast<const uint8_t*>(""), 0));
        EXPECT_TRUE(out.written.empty());
        generator.finish();
        EXPECT_FALSE(handle.isOpen());
        EXPECT_FALSE(out.closedAborted);
    }
    // The delta was collected in memory, and rdiff needs it as a file.
    ovTestWriteFile(m_dir.file("delta"), out.written);
    ASSERT_EQ(0, runRdiff({"patch", m_dir.file("basis"), m_dir.file("delta"), m_dir.file("patched")}));
    EXPECT_EQ("", ovTestReadFile(m_dir.file("patched")));
}

TEST_F(RsyncDeltaTest, FailuresOfAWholeFilePassAreNamedByTheirStep)
{
    const std::string bytes = rsyncRandomBytes(3 * OvRsyncFileProcessor::kChunkSize, 12);
    ovTestWriteFile(m_dir.file("basis"), bytes);
    ovTestWriteFile(m_dir.file("input"), bytes.substr(0, 100));
    makeSignature(SignatureMaker::RdiffDefault, m_dir, "basis", "sig");
    OvRsyncSignature signature = load("sig");
    ASSERT_TRUE(signature);

    // The input ends before its announced size, or its device fails: either
    // way finish is never reached.
    struct ReadFailure {
        const char* name;
        // A factory, so that each handle is made only when its case runs and belongs to that case
        // alone.
        std::function<std::unique_ptr<OvURLHandle>()> input;
        int64_t size;
        OvString logged;
    };
    const std::vector<ReadFailure> reads = {
        {"short input", [&] { return std::make_unique<OvURLHandle>(rsyncFileUrl(m_dir, "input"), 0, -1, false); },
         200, L"processFull: read from input file returned 100 bytes, expected 200"},
        {"failing device",
         [] {
             return std::make_unique<OvURLHandle>(OvURL(L"fake://delta/in"), std::make_unique<RefusingWriteDevice>(),
                                                   false);
         },
         10, L"read from input file failed with exception: OvStorageException: "},
    };
    for (const ReadFailure& c : reads) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OvURLHandle> in = c.input();
        RecordingProcessor recorder;
        OvTestLogCapture cap;
        // The exception names only the failed step. The cause, such as 100 bytes read where 200
        // were expected, is found in the log, which is why both are checked.
        EXPECT_EQ(L"input file read failed", ovTestMessageOf<OvDatastoreException>([&] {
                      OvRsyncFileProcessor::processFull(recorder, *in, c.size);
                  }));
        EXPECT_TRUE(cap.contains(c.logged));
        EXPECT_EQ(0, recorder.finishes);
    }
    // The output refuses while chunks are processed, or only at the end.
    ovTestWriteFile(m_dir.file("input"), bytes);
    for (const bool atFinish : {false, true}) {
        SCOPED_TRACE(atFinish ? "at finish" : "while processing");
        auto device = std::make_unique<RefusingWriteDevice>();
        RefusingWriteDevice& out = *device;
        OvURLHandle handle(out.getURL(), std::move(device), true);
        OvURLHandle in(rsyncFileUrl(m_dir, "input"), 0, -1, false);
        OvRsyncDeltaGenerator generator(handle, *signature);
        // The gate sits between processFull and the generator, since only there can the output be
        // switched between the last chunk and the end of input.
        FinishGate gate(generator, out);
        gate.refuseAtFinish = atFinish;
        // In the first round the device refuses from the first write on. In the second it accepts
        // everything written for the chunks, until the gate turns it off.
        out.refuse = !atFinish;
        OvTestLogCapture cap;
        // The same write error surfaces under two messages, depending on whether process or finish
        // was running when it was thrown.
        EXPECT_EQ(atFinish ? L"finalization failed" : L"input processing failed",
                  ovTestMessageOf<OvDatastoreException>(
                      [&] { OvRsyncFileProcessor::processFull(gate, in, static_cast<int64_t>(bytes.size())); }));
        EXPECT_TRUE(cap.contains(OvString(atFinish ? L"finalization failed" : L"input processing failed") +
                                 L" with exception OvFileProcessingException: Failed to write to handle for URL " +
                                 L"fake://delta/out"));
    }
}
