#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvOtherDeviceTempDir.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"
#include "OvURLHandle.h"

namespace {

// A provider of "http://" keys that answers copies with a reference.
class ReferencingStorageProvider : public OvStorageProvider {
public:
    ReferencingStorageProvider() : OvStorageProvider(L"referencing", L"http://") {}
    using OvStorageProvider::createStorageKey;
    // Status 11 marks the operations this provider refuses. As both transactions are refused as
    // well, a copy that tried to move bytes through this provider could not succeed.
    int createStorageKey(int, const OvDsId&, OvString&, OvString&) override { return 11; }
    int createStorageKey(const OvFileGroup&, const OvString& fileInfoKey, OvDatastoreSession*, OvString& key,
                         OvString& storageClass, const OvFileHash*) override
    {
        key = L"http://store/" + fileInfoKey;
        storageClass = L"basic-file";
        return 0;
    }
    bool exists(const OvString&) override { return true; }
    int createReadTxn(const OvString&, int64_t, std::unique_ptr<OvStorageTxn>&) override { return 11; }
    int createWriteTxn(const OvString&, const OvString&, int64_t, int64_t, std::unique_ptr<OvStorageTxn>&) override
    {
        return 11;
    }
    int removeFile(const OvString&) override { return 0; }
    // Returning true reports the copy as done. The ref- part of the key tells it apart from a key
    // made by createStorageKey, so a test can see which of the two supplied it.
    bool addFileReference(const OvFileInfo&, const OvFileGroup&, const OvString& fileInfoKey, OvDatastoreSession*,
                          OvString& key, OvString& storageClass) override
    {
        ++references;
        key = L"http://store/ref-" + fileInfoKey;
        storageClass = L"basic-file";
        return true;
    }
    int references = 0;
};

std::unique_ptr<OvFileGroup> managerTestGroup(const OvString& key);

class StorageManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvStorageManager::resetInstance();
        // Tests start without a provider and add what they need; the test of the manager without
        // providers depends on this.
        manager().clearProviders();
    }
    void TearDown() override { OvStorageManager::resetInstance(); }

    static OvStorageManager& manager() { return OvStorageManager::instance(); }

    // The manager takes ownership, so the returned pointer is for looking only and must not be
    // used once the providers are cleared or the manager is reset. It is fetched before the move,
    // which leaves the unique_ptr empty.
    OvLocalStorageProvider* addLocal()
    {
        auto local = std::make_unique<OvLocalStorageProvider>();
        local->addFileServerPath(OvPath(m_dir.wfile("store")));
        OvLocalStorageProvider* raw = local.get();
        manager().addProvider(std::move(local));
        return raw;
    }
    // The file need not exist: tests also use this to get well-formed keys for absent files.
    OvString keyOf(const std::string& name) const
    {
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile(name)), key);
        return key;
    }
    // copyFile of source into version !1_9 of a fresh group: its status,
    // whether it came back or was thrown.
    struct CopyOutcome {
        int status;
        bool thrown;
    };
    // Folds both ways of failing into one result, so callers can run the same checks with
    // exceptions on and off. The group is new on each call, but the destination path is the same
    // each time, because group path and version are fixed.
    static CopyOutcome copyIntoFreshGroup(const OvFileInfo& source)
    {
        auto group = managerTestGroup(L"!1_9");
        OvString key;
        OvString storageClass;
        try {
            return {manager().copyFile(*group, source, L"!1_9", nullptr, key, storageClass), false};
        } catch (const OvStorageException& e) {
            return {e.getCode(), true};
        }
    }
    bool onDisk(const std::string& name) const
    {
        struct stat st;
        return ::stat(m_dir.file(name).c_str(), &st) == 0;
    }

    OvTempDir m_dir;
};

// Creating a write transaction has its own text for an empty key, hence two messages; removeFile
// is expected to give the read one.
struct RoutedKeyCase {
    OvString key;
    OvString readMessage;
    OvString writeMessage;
};

// The group path and the version together name the destination below the local store: /ov/5/g1 and
// !1_9 give store/ov/5/g1.!1_9, the name the copy tests look for on disk.
std::unique_ptr<OvFileGroup> managerTestGroup(const OvString& key)
{
    auto group = std::make_unique<OvFileGroup>();
    group->setPath(OvPath(L"/ov/5/g1"));
    OvFileInfo info;
    info.setCacheName(L"Cache None");
    group->getGlobalMap()[key] = info;
    return group;
}

} // namespace

// A key can be unusable in three ways: it is empty, it has an old form that needs migration, or it
// is well formed but no provider takes it. All three give status 5, and only the message tells
// them apart.
TEST_F(StorageManagerTest, RoutedCallsRefuseUnusableKeysInBothModes)
{
    addLocal();
    const std::vector<RoutedKeyCase> cases = {
        {L"", L"Empty storage key", L"Empty storage key (did createStorageKey fail?)"},
        {L"ftp://x", L"Storage key ftp://x needs to be migrated.", L"Storage key ftp://x needs to be migrated."},
        {L"mogile://x", L"Couldn't find a provider for storage key mogile://x",
         L"Couldn't find a provider for storage key mogile://x"},
    };
    for (const bool exceptions : {true, false}) {
        manager().setExceptions(exceptions);
        for (const RoutedKeyCase& c : cases) {
            SCOPED_TRACE(std::string(c.key.begin(), c.key.end()) + (exceptions ? " throwing" : " returning"));
            struct Call {
                std::function<int()> run;
                OvString message;
            };
            std::unique_ptr<OvStorageTxn> txn;
            // The lambdas capture by reference and run within the same loop pass, while the case
            // and the transaction pointer are still alive.
            const std::vector<Call> calls = {
                {[&] { return manager().createReadTxn(c.key, int64_t(0), txn); }, c.readMessage},
                {[&] { return manager().createWriteTxn(c.key, L"", 0, -1, txn); }, c.writeMessage},
                {[&] { return manager().removeFile(c.key); }, c.readMessage},
            };
            for (const Call& call : calls) {
                OvTestLogCapture cap;
                if (exceptions) {
                    try {
                        call.run();
                        ADD_FAILURE() << "no exception";
                    } catch (const OvStorageException& e) {
                        EXPECT_EQ(e.getCode(), 5);
                        EXPECT_EQ(e.getMessage(), call.message);
                    }
                } else {
                    EXPECT_EQ(call.run(), 5);
                    // With exceptions off the message would otherwise be lost to the caller, so it
                    // has to appear in the log together with the status.
                    EXPECT_TRUE(cap.contains(call.message + L", status 5"));
                }
                // The pointer is shared by the three calls, so a transaction left behind by a
                // refused call would show here.
                EXPECT_EQ(txn, nullptr);
            }
        }
    }
    EXPECT_TRUE(manager().acceptKey(L"file://x"));
    EXPECT_FALSE(manager().acceptKey(L"mogile://x"));
    EXPECT_FALSE(manager().acceptKey(L"abc"));
    EXPECT_TRUE(OvStorageManager::needsMigration(L"abc"));
    EXPECT_FALSE(OvStorageManager::needsMigration(L"mogile://x"));
}

TEST_F(StorageManagerTest, OnlyTheOwningProviderAcceptsAKey)
{
    OvLocalStorageProvider local;
    ReferencingStorageProvider remote;
    EXPECT_TRUE(local.acceptKey(L"file://x"));
    EXPECT_FALSE(remote.acceptKey(L"file://x"));
    EXPECT_TRUE(remote.acceptKey(L"http://x"));
    // A near miss such as file:/x, with one slash too few, must not match: the whole prefix
    // counts, not just the scheme name.
    for (const OvString key : {L"mogile://x", L"abc", L"file:/x", L""}) {
        EXPECT_FALSE(local.acceptKey(key));
        EXPECT_FALSE(remote.acceptKey(key));
    }
}

TEST_F(StorageManagerTest, WithoutProvidersKeyMakingReturnsFourAndPrintsThrow)
{
    auto group = managerTestGroup(L"!1_1");
    OvString key;
    OvString storageClass;
    OvTestLogCapture cap;
    // These two overloads report the missing provider as status 4, while the overload for prints
    // below throws the same code under the same manager settings.
    EXPECT_EQ(manager().createStorageKey(*group, L"!1_1", nullptr, key, storageClass, nullptr), 4);
    EXPECT_EQ(manager().createStorageKey(key, L"", L"", nullptr), 4);
    EXPECT_TRUE(cap.contains(L"createStorageKey: No providers registered"));
    try {
        manager().createStorageKey(3, OvDsId(L"/ov/5/p1"), key, storageClass);
        ADD_FAILURE() << "no exception";
    } catch (const OvStorageException& e) {
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_EQ(e.getMessage(), L"createStorageKey: No providers registered");
    }
    EXPECT_TRUE(manager().getLocalFileServerPath().isEmpty());
    EXPECT_EQ(manager().getLocalProvider(), nullptr);
}

TEST_F(StorageManagerTest, ExistsNeverAnswersTrueForWhatItCannotServe)
{
    // With exceptions off, a key that cannot be routed yields false like an absent file does. The
    // last check switches them on, and the same mogile key then throws.
    manager().setExceptions(false);
    EXPECT_FALSE(manager().exists(L"mogile://x")) << "no provider at all";
    addLocal();
    EXPECT_FALSE(manager().exists(L"mogile://x"));
    EXPECT_FALSE(manager().exists(L"file:no-slashes"));
    EXPECT_FALSE(manager().exists(keyOf("absent")));
    ovTestWriteFile(m_dir.file("present"), "abc");
    EXPECT_TRUE(manager().exists(keyOf("present")));
    manager().setExceptions(true);
    EXPECT_THROW(manager().exists(L"mogile://x"), OvStorageException);
}

TEST_F(StorageManagerTest, SizeOfMissingFileIsNotFound)
{
    addLocal();
    ovTestWriteFile(m_dir.file("present"), "abcdef");
    // A missing file counts as an ordinary answer here: status 3 from size and -1 from
    // getFileSize, with nothing thrown in either mode. Even a key without a provider gives -1 from
    // getFileSize.
    for (const bool exceptions : {true, false}) {
        manager().setExceptions(exceptions);
        // The odd starting value cannot be mistaken for a real size, so the later 6 must have been
        // written by the call.
        int64_t size = -7;
        EXPECT_EQ(manager().size(keyOf("absent"), size), 3);
        EXPECT_EQ(manager().getFileSize(keyOf("absent")), -1);
        EXPECT_EQ(manager().size(keyOf("present"), size), 0);
        EXPECT_EQ(size, 6);
        EXPECT_EQ(manager().getFileSize(keyOf("present")), 6);
        EXPECT_EQ(manager().getFileSize(L"mogile://x"), -1);
    }
}

TEST_F(StorageManagerTest, CopyBetweenLocalKeysCopiesBytesAndLinks)
{
    addLocal();
    // The extra 17 bytes keep the length off a whole number of mebibytes, so a copy that handled
    // only full blocks would come out short.
    const std::string bytes(3 * 1048576 + 17, 'q');
    ovTestWriteFile(m_dir.file("source"), bytes);
    OvFileInfo source;
    source.setStorageKey(keyOf("source"));
    source.setMediaType(OvMediaType("image", "jpeg"));
    auto group = managerTestGroup(L"!1_9");
    OvString key;
    OvString storageClass;
    ASSERT_TRUE(manager().copyFileAndLink(*group, source, L"!1_9", nullptr, key, storageClass));
    // The new key is built from the store's path, the group's path, a dot and the version, not
    // from the name of the source file.
    EXPECT_EQ(key, L"file://" + m_dir.wfile("store") + L"/ov/5/g1.!1_9");
    OvPath path;
    ASSERT_EQ(OvStorageManager::storageKeyToPath(key, path), 0);
    EXPECT_EQ(ovTestReadFile(std::string(path.getPath().begin(), path.getPath().end())), bytes);
    // Linking is what sets this apart from a plain copyFile: the version's entry in the group must
    // now carry the new key, the size and the source's media type.
    const OvFileInfo* linked = group->getFileInfo(L"!1_9");
    EXPECT_EQ(linked->getStorageKey(), key);
    EXPECT_EQ(linked->getTotalSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(linked->getMediaType() == OvMediaType("image", "jpeg"));
}

namespace {

// A file of size bytes that holds only a few marked bytes at the start and at
// the end, with a hole in between.
void writeSparseFile(const std::string& path, int64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Writing at an offset past the end leaves the gap unwritten. For 8388613 bytes the tail
    // starts at 8388609; a size below 4 would make the offset negative and fail the write.
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
}


} // namespace

TEST_F(StorageManagerTest, CopyBetweenLocalFilesComesOutIdentical)
{
    struct Case {
        const char* name;
        int64_t size;
        bool sparse;
        bool otherFileSystem; // the kernel refuses, so the copy goes through memory
    };
    const std::vector<Case> cases = {
        {"empty", 0, false, false},
        {"one byte", 1, false, false},
        {"sparse with a wide hole", 8 * 1048576 + 5, true, false},
        {"from another file system", 2 * 1048576 + 3, false, true},
        {"empty from another file system", 0, false, true},
    };
    addLocal();
    // The pointer is null when the machine offers no second file system; the cases that need one
    // are then reported and skipped.
    const std::unique_ptr<OvTempDir> other = ovTestTempDirOnOtherDevice(m_dir);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherFileSystem && !other) {
            std::printf("no second file system here: \"%s\" not run\n", c.name);
            continue;
        }
        const std::string sourcePath = c.otherFileSystem ? other->file("source") : m_dir.file("source");
        if (c.sparse) {
            writeSparseFile(sourcePath, c.size);
        } else {
            std::string bytes(static_cast<size_t>(c.size), '\0');
            // The pattern repeats every 23 bytes, which does not divide a mebibyte: the byte at
            // 1048576 is 'g', not 'a', because the remainder is 6. Blocks of that size that are
            // swapped or repeated therefore change the content.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>('a' + i % 23);
            ovTestWriteFile(sourcePath, bytes);
        }
        OvFileInfo source;
        OvString sourceKey;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(sourcePath)), sourceKey);
        source.setStorageKey(sourceKey);
        // Every case that runs gets its own version and so its own destination, which keeps a
        // result from being mistaken for an earlier one.
        const OvString version = L"!1_" + std::to_wstring(++index);
        auto group = managerTestGroup(version);
        OvString key;
        OvString storageClass;
        ASSERT_EQ(manager().copyFile(*group, source, version, nullptr, key, storageClass), 0);
        OvPath path;
        ASSERT_EQ(OvStorageManager::storageKeyToPath(key, path), 0);
        const std::string copy = ovTestReadFile(std::string(path.getPath().begin(), path.getPath().end()));
        EXPECT_EQ(static_cast<int64_t>(copy.size()), c.size);
        EXPECT_TRUE(copy == ovTestReadFile(sourcePath));
        // The next case may write a file of the same name, so the source is removed only after the
        // comparison has read it.
        std::remove(sourcePath.c_str());
    }
}

TEST_F(StorageManagerTest, FailedKernelCopyLeavesNoDestination)
{
    addLocal();
    const std::string bytes(3 * 1048576, 'k');
    ovTestWriteFile(m_dir.file("source"), bytes);
    OvFileInfo source;
    source.setStorageKey(keyOf("source"));
    // Writes past 1 MiB fail (EFBIG) for this process, so the copy of both
    // local files fails part way, after the destination was created.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the file size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns EFBIG and the copy can handle the failure.
    void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered; the hard one keeps its value, so the process may raise the
    // soft limit again afterwards.
    limited.rlim_cur = 1048576;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Outcomes are only collected while the limit is in force and compared once the limit and the
    // handler are restored, so that the checks and their output do not run under the limit.
    std::vector<int> statuses;
    std::vector<bool> thrown;
    std::vector<bool> left;
    for (const bool exceptions : {true, false}) {
        manager().setExceptions(exceptions);
        const CopyOutcome outcome = copyIntoFreshGroup(source);
        statuses.push_back(outcome.status);
        thrown.push_back(outcome.thrown);
        left.push_back(onDisk("store/ov/5/g1.!1_9"));
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // Both modes carry the same status, 1: first as the code of the exception, then as the return
    // value.
    EXPECT_EQ(statuses, (std::vector<int>{1, 1}));
    EXPECT_EQ(thrown, (std::vector<bool>{true, false}));
    // The copy had already created its destination when the write failed, so a false here means
    // that the partial file was removed again.
    EXPECT_EQ(left, (std::vector<bool>{false, false}));
}

TEST_F(StorageManagerTest, CopyWithinAReferencingProviderAddsAReference)
{
    auto remote = std::make_unique<ReferencingStorageProvider>();
    ReferencingStorageProvider* raw = remote.get();
    manager().addProvider(std::move(remote));
    OvFileInfo source;
    source.setStorageKey(L"http://store/original");
    auto group = managerTestGroup(L"!1_9");
    OvString key;
    OvString storageClass;
    ASSERT_EQ(manager().copyFile(*group, source, L"!1_9", nullptr, key, storageClass), 0);
    // One reference, together with the ref- key below, shows that the provider was asked to share
    // the file.
    EXPECT_EQ(raw->references, 1);
    EXPECT_EQ(key, L"http://store/ref-!1_9");
    EXPECT_EQ(storageClass, L"basic-file");
}

TEST_F(StorageManagerTest, FailedByteCopyLeavesNoDestination)
{
    addLocal();
    // A directory opens for reading but every read of it fails.
    ASSERT_EQ(::mkdir(m_dir.file("unreadable").c_str(), 0700), 0);
    OvFileInfo source;
    source.setStorageKey(keyOf("unreadable"));
    for (const bool exceptions : {true, false}) {
        SCOPED_TRACE(exceptions ? "throwing" : "returning");
        manager().setExceptions(exceptions);
        const CopyOutcome outcome = copyIntoFreshGroup(source);
        EXPECT_EQ(outcome.thrown, exceptions);
        // The exact status is left open, unlike in the size limit test; what matters is that the
        // failure is reported and no file remains.
        EXPECT_NE(outcome.status, 0);
        EXPECT_FALSE(onDisk("store/ov/5/g1.!1_9"));
        if (!exceptions) {
            // With exceptions off, copyFileAndLink reduces the status to false, and it has to
            // leave the store just as empty as copyFile does.
            auto group = managerTestGroup(L"!1_9");
            OvString key;
            OvString storageClass;
            EXPECT_FALSE(manager().copyFileAndLink(*group, source, L"!1_9", nullptr, key, storageClass));
            EXPECT_FALSE(onDisk("store/ov/5/g1.!1_9"));
        }
    }
    // A source that is not there ends the copy before anything is written.
    manager().setExceptions(false);
    source.setStorageKey(keyOf("absent"));
    auto group = managerTestGroup(L"!1_9");
    OvString key;
    OvString storageClass;
    EXPECT_EQ(manager().copyFile(*group, source, L"!1_9", nullptr, key, storageClass), 3);
    EXPECT_FALSE(onDisk("store/ov/5/g1.!1_9"));
}

TEST_F(StorageManagerTest, CreateStorageKeyForFileSetsTheVersion)
{
    addLocal();
    auto group = managerTestGroup(L"!1_9");
    OvString key;
    OvString storageClass;
    // The group holds only !1_9, so asking for !1_8 gives status 3 and leaves the key untouched.
    EXPECT_EQ(manager().createStorageKeyForFile(L"!1_8", *group, key, storageClass), 3);
    EXPECT_TRUE(key.empty());
    ASSERT_EQ(manager().createStorageKeyForFile(L"!1_9", *group, key, storageClass), 0);
    // The key is stored in the group's entry as well as returned, so the caller need not set it
    // there.
    EXPECT_EQ(group->getFileInfo(L"!1_9")->getStorageKey(), key);
    EXPECT_EQ(manager().getLocalFileServerPath().getPath(), m_dir.wfile("store"));
}

namespace {

// A provider that, inside a routed call, asks the manager for another
// provider: the read side is then taken twice by one thread.
class ReentrantStorageProvider : public ReferencingStorageProvider {
public:
    // Runs while the manager is routing a call, so its read side is already held. It reports that
    // it is inside, waits until a writer has started and then asks the manager for another
    // provider, which takes the read side a second time.
    bool exists(const OvString&) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            inside = true;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a notification sent before the wait began. After 30 seconds the
        // call goes on regardless of the flag.
        changed.wait_for(guard, std::chrono::seconds(30), [this] { return writerStarted; });
        // Released before the manager is called, so this mutex is never held while waiting for the
        // manager's own lock.
        guard.unlock();
        return OvStorageManager::instance().getProvider(L"local") != nullptr;
    }
    // Guards the two flags below, which the reader, the writer and the test's own thread share.
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool writerStarted = false;
};

} // namespace

TEST_F(StorageManagerTest, ReadSideIsReentrantWhileAWriterWaits)
{
    addLocal();
    auto owned = std::make_unique<ReentrantStorageProvider>();
    ReentrantStorageProvider* provider = owned.get();
    manager().addProvider(std::move(owned));

    auto reader = std::async(std::launch::async, [] { return OvStorageManager::instance().exists(L"http://x"); });
    {
        std::unique_lock<std::mutex> guard(provider->lock);
        // The writer may start only after this, when the reader is known to be inside the routed
        // call.
        ASSERT_TRUE(provider->changed.wait_for(guard, std::chrono::seconds(30), [&] { return provider->inside; }));
    }
    auto writer = std::async(std::launch::async, [provider] {
        {
            // The flag is raised before addProvider, because a writer that is blocked in that call
            // could no longer raise it, and the reader waits for it.
            std::lock_guard<std::mutex> guard(provider->lock);
            provider->writerStarted = true;
        }
        provider->changed.notify_all();
        OvStorageManager::instance().addProvider(std::make_unique<OvLocalStorageProvider>());
    });
    // The reader has to finish first: a lock that held back its second read in favour of the
    // waiting writer would leave each of them waiting for the other.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(reader.get());
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

namespace {

// The upload priority before and after linking, and whether it may be derived from the file's
// size.
struct LinkPriorityCase {
    bool fromSize;
    uint32_t before;
    uint32_t after;
};

} // namespace

TEST_F(StorageManagerTest, LinkToFileTakesSizeDateAndKeyOrChangesNothing)
{
    addLocal();
    ovTestWriteFile(m_dir.file("linked"), std::string(200000, 'x'));
    const std::vector<LinkPriorityCase> cases = {
        {false, 0, 0},
        {true, 0, 3}, // 200000 bytes: above 128 KiB, up to 4 MiB
        {true, 1, 1},
    };
    // A priority is derived only when that is switched on and none is set: 200000 bytes turn 0
    // into 3, while an existing 1 stays and 0 stays 0 with the switch off.
    for (const LinkPriorityCase& c : cases) {
        OvFileInfo info;
        info.setPriorityFromSize(c.fromSize);
        info.setUploadPriority(c.before);
        info.linkToFile(keyOf("linked"), L"basic-file", OvMediaType("text", "plain"));
        EXPECT_EQ(info.getUploadPriority(), c.after);
        EXPECT_EQ(info.getLocalSize(), 200000);
        EXPECT_EQ(info.getTotalSize(), 200000);
        // The file is written during the test, so its date is only held against a lower bound.
        EXPECT_GT(info.getLastModified(), 1000000000);
        EXPECT_EQ(info.getStorageKey(), keyOf("linked"));
        EXPECT_EQ(info.getStorageClass(), L"basic-file");
        EXPECT_TRUE(info.getMediaType() == OvMediaType("text", "plain"));
        EXPECT_TRUE(info.haveLocalCopy());
    }
    for (const bool exceptions : {true, false}) {
        manager().setExceptions(exceptions);
        OvFileInfo info;
        // A key set beforehand makes it visible if a failed link changes the entry.
        info.setStorageKey(L"file:///before");
        OvTestLogCapture cap;
        // linkToFile throws its own exception in both modes, even when the manager itself would
        // only return a status.
        EXPECT_EQ(ovTestMessageOf<OvIoException>(
                      [&] { info.linkToFile(keyOf("absent"), L"basic-file", OvMediaType("text", "plain")); }),
                  L"OvFileInfo::linkToFile failed");
        EXPECT_TRUE(cap.contains(L"OvFileInfo::linkToFile: !storageTxnPtr.get () " + keyOf("absent")));
        EXPECT_EQ(info.getStorageKey(), L"file:///before");
        // The size is compared with that of a new entry, so the test does not depend on which
        // default value is used.
        EXPECT_EQ(info.getTotalSize(), OvFileInfo().getTotalSize());
        EXPECT_FALSE(info.haveLocalCopy());
    }
}
