#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "OvAuthHandler.h"
#include "OvAuthManager.h"
#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvPlatformFile.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"
#include "OvURLHandle.h"
#include "OvUser.h"

namespace {

// Users by id for the owner route of a pool of several directories, in a
// domain of its own so that no other test meets it.
class StorageTestUsers : public OvAuthHandler {
public:
    int32_t authenticate(const OvAuthCredentials&, OvAuthToken&) override { return 4; }
    bool getUser(const OvString&, OvObject*&) override { return false; }
    // The id is the bucket number of a datastore id, 5 in "/ov/5/g1". An unknown id returns false
    // and leaves "user" alone, which the provider reports as a failed lookup.
    bool getUserById(uint32_t userId, OvObject*& user) override
    {
        auto it = paths.find(userId);
        if (it == paths.end())
            return false;
        // A new object for each lookup; the handler keeps no pointer to it.
        auto* found = new OvUser();
        found->setFileServerPath(OvPath(it->second));
        user = found;
        return true;
    }
    bool getUserByDisplayName(const OvString&, OvObject*&) override { return false; }
    bool createUser(OvObject&) override { return false; }
    void updateUser(OvObject&) override {}
    void deleteUser(OvObject&, bool) override {}

    // Maps a user id to that user's file server directory. Tests fill it before they ask for a
    // key, and the entries stay for the life of the process.
    std::map<uint32_t, OvString> paths;
};

const wchar_t* const kStorageTestDomain = L"storage-test.local";

StorageTestUsers& storageTestUsers()
{
    // The static initializer runs once, so the handler is registered a single time however many
    // tests ask for it.
    static StorageTestUsers* s_users = [] {
        auto* users = new StorageTestUsers(); // kept until process exit, as the manager requires
        OvAuthManager::instance().addHandler(kStorageTestDomain, users);
        return users;
    }();
    return *s_users;
}

// Builds the least a key needs: a group with its path, and an entry under the file key that
// carries the cache name.
std::unique_ptr<OvFileGroup> storageTestGroup(const OvString& dsid, const OvString& key, const OvString& cacheName)
{
    auto group = std::make_unique<OvFileGroup>();
    group->setPath(OvPath(dsid));
    OvFileInfo info;
    info.setCacheName(cacheName);
    group->getGlobalMap()[key] = info;
    return group;
}

bool storageTestPathExists(const std::string& path)
{
    // stat() follows links, so a link whose target is missing counts as absent.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct PoolOfOneCase {
    OvString cacheName;
    // What must follow the directory in the key, from the slash on.
    OvString expectedTail;
};

// Each case spoils either the datastore id or the file key and keeps the other one valid.
struct UnsafeNameCase {
    OvString dsid;
    OvString key;
};

} // namespace

TEST(OvLocalStorageProviderTest, PoolOfOneBuildsKeyFromDirectoryCacheDsIdAndFileKey)
{
    OvTempDir dir;
    // "Cache None" adds no folder, while another cache name becomes the first folder below the
    // directory.
    const std::vector<PoolOfOneCase> cases = {
        {L"Cache None", L"/ov/5/g1.!3_17"},
        {L"small_file", L"/small_file/ov/5/g1.!3_17"},
    };
    // With one directory there is no owner to look up, so no user domain is set.
    for (const PoolOfOneCase& c : cases) {
        OvLocalStorageProvider provider;
        provider.addFileServerPath(OvPath(dir.wpath()));
        auto group = storageTestGroup(L"/ov/5/g1", L"!3_17", c.cacheName);
        OvString key;
        // Filled beforehand, so that finding it empty afterwards shows that the call cleared it.
        OvString storageClass = L"was set";
        ASSERT_EQ(provider.createStorageKey(*group, L"!3_17", nullptr, key, storageClass, nullptr), 0);
        EXPECT_EQ(key, L"file://" + dir.wpath() + c.expectedTail);
        EXPECT_TRUE(storageClass.empty());
        EXPECT_TRUE(provider.acceptKey(key));
    }
    // The plain form is not supported by local storage.
    OvLocalStorageProvider provider;
    OvString key;
    EXPECT_EQ(provider.createStorageKey(key, L"", L"", nullptr), 11);
}

// A differential sync request keeps its signature and delta under those
// plain names; other names that are no file keys stay refused (below).
TEST(OvLocalStorageProviderTest, TheVersionsOfADifferentialSyncRequestGetKeys)
{
    OvTempDir dir;
    for (const OvString fileKey : {L"signature", L"delta"}) {
        OvLocalStorageProvider provider;
        provider.addFileServerPath(OvPath(dir.wpath()));
        auto group = storageTestGroup(L"/ov/5/req", fileKey, L"Cache None");
        OvString key;
        OvString storageClass;
        ASSERT_EQ(provider.createStorageKey(*group, fileKey, nullptr, key, storageClass, nullptr), 0);
        EXPECT_EQ(key, L"file://" + dir.wpath() + L"/ov/5/req." + fileKey);
    }
}

TEST(OvLocalStorageProviderTest, PoolOfSeveralTakesOwnersDirectory)
{
    OvTempDir a;
    OvTempDir b;
    StorageTestUsers& users = storageTestUsers();
    // User 5 owns a directory of the pool. User 6 exists but points outside it, and user 7 has no
    // entry, so the three buckets reach three different results.
    users.paths[5] = b.wpath();
    users.paths[6] = L"/not/in/the/pool";
    auto owned = std::make_unique<OvLocalStorageProvider>();
    // The manager takes ownership below, so this plain pointer is valid only while the manager
    // holds the provider.
    OvLocalStorageProvider* provider = owned.get();
    // Must be the domain the handler was registered under, or the owner lookup would not reach it.
    provider->setUserDomain(kStorageTestDomain);
    provider->addFileServerPath(OvPath(a.wpath()));
    provider->addFileServerPath(OvPath(b.wpath()));
    OvStorageManager::instance().addProvider(std::move(owned));

    OvString key;
    OvString storageClass;
    auto group = storageTestGroup(L"/ov/5/g1", L"!3_17", L"small_file");
    ASSERT_EQ(provider->createStorageKey(*group, L"!3_17", nullptr, key, storageClass, nullptr), 0);
    EXPECT_EQ(key, L"file://" + b.wpath() + L"/ov/5/g1.!3_17") << "the cache name is not used";

    // From here failures are returned as a status instead of thrown.
    provider->setExceptions(false);
    auto stranger = storageTestGroup(L"/ov/6/g1", L"!3_17", L"Cache None");
    // Status 1: the owner is known, but the directory is not one of the pool's. The provider does
    // not fall back to another directory.
    EXPECT_EQ(provider->createStorageKey(*stranger, L"!3_17", nullptr, key, storageClass, nullptr), 1);
    auto nobody = storageTestGroup(L"/ov/7/g1", L"!3_17", L"Cache None");
    OvTestLogCapture cap;
    // Status 3: the owner could not be found at all, and the log line names the bucket.
    EXPECT_EQ(provider->createStorageKey(*nobody, L"!3_17", nullptr, key, storageClass, nullptr), 3);
    EXPECT_TRUE(cap.contains(L"createStorageKey: user lookup failed for bucket 7, status 3"));
}

TEST(OvLocalStorageProviderTest, PoolRoundRobinAndUtilizationLimit)
{
    OvLocalStorageProvider provider;
    // An empty pool gives an empty path, not an error.
    EXPECT_TRUE(provider.getNextFileServerPath().isEmpty());
    provider.addFileServerPath(OvPath(L"/srv/A"));
    provider.addFileServerPath(OvPath(L"/srv/B"));
    // Adding a directory again changes nothing; the count stays 2 and the rotation does not visit
    // it twice.
    provider.addFileServerPath(OvPath(L"/srv/A"));
    EXPECT_EQ(provider.getFileServerCount(), 2);
    EXPECT_TRUE(provider.hasFileServerPath(OvPath(L"/srv/B")));
    // Paths are compared with case.
    EXPECT_FALSE(provider.hasFileServerPath(OvPath(L"/srv/b")));
    // The rotation moves on before it returns, so the first call gives the second directory, then
    // A, then B again.
    EXPECT_EQ(provider.getNextFileServerPath().getPath(), L"/srv/B");
    EXPECT_EQ(provider.getNextFileServerPath().getPath(), L"/srv/A");
    EXPECT_EQ(provider.getNextFileServerPath().getPath(), L"/srv/B");

    OvTestLogCapture cap;
    // The range leaves out 0 and includes 100. Values outside it are logged and dropped, so the
    // limit is still 90 after both calls.
    provider.setUtilizationLimit(0);
    provider.setUtilizationLimit(101);
    EXPECT_EQ(provider.getUtilizationLimit(), 90u);
    EXPECT_TRUE(cap.contains(L"File server utilization out of bounds, should be (0-100]: 0"));
    EXPECT_TRUE(cap.contains(L"File server utilization out of bounds, should be (0-100]: 101"));
    provider.setUtilizationLimit(100);
    EXPECT_EQ(provider.getUtilizationLimit(), 100u);
}

TEST(OvLocalStorageProviderTest, UnsafeNamesAreRefusedWithBadKey)
{
    OvTempDir dir;
    // This directory is never created. The last check of the test uses that to show that making
    // keys does not touch the disk.
    const OvString base = dir.wfile("base");
    // The file keys fail for a slash, for "..", or for being a plain word that is not accepted.
    // The ids fail for backslashes or for the missing leading slash.
    const std::vector<UnsafeNameCase> cases = {
        {L"/ov/5/g1", L"!1_1/../../x"},
        {L"/ov/5/g1", L"!1_1/x"},
        {L"/ov/5/g1", L".."},
        {L"/ov/5/g1", L"orig"},
        {L"/ov/5/..\\..\\x", L"!1_1"},
        {L"ov/5/g1", L"!1_1"},
    };
    for (const bool exceptions : {true, false}) {
        for (const UnsafeNameCase& c : cases) {
            // Copying wide characters one by one into a narrow string works here because all the
            // names are ASCII.
            SCOPED_TRACE(std::string(c.dsid.begin(), c.dsid.end()) + " " + std::string(c.key.begin(), c.key.end()));
            OvLocalStorageProvider provider;
            provider.setExceptions(exceptions);
            provider.addFileServerPath(OvPath(base));
            auto group = storageTestGroup(c.dsid, c.key, L"Cache None");
            // A refused call must leave the caller's key as it was.
            OvString key = L"unchanged";
            OvString storageClass;
            int status = -1;
            try {
                status = provider.createStorageKey(*group, c.key, nullptr, key, storageClass, nullptr);
            } catch (const OvStorageException& e) {
                // An exception is allowed only in the round that turned exceptions on. Both rounds
                // must end with the same code.
                EXPECT_TRUE(exceptions);
                status = e.getCode();
            }
            EXPECT_EQ(status, 5);
            EXPECT_EQ(key, L"unchanged");
        }
    }
    // Dot components never survive into a DsId; whatever they resolve to
    // stays under the directory.
    OvLocalStorageProvider provider;
    provider.addFileServerPath(OvPath(base));
    for (const OvString dsid : {L"/ov/5/../../../../x", L"/ov/./5/g1"}) {
        auto group = storageTestGroup(dsid, L"!1_1", L"Cache None");
        OvString key;
        OvString storageClass;
        ASSERT_EQ(provider.createStorageKey(*group, L"!1_1", nullptr, key, storageClass, nullptr), 0);
        // rfind() with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(key.rfind(L"file://" + base + L"/", 0), 0u);
        // The dot before the file key follows a name, as in "g1.!1_1", so "/." could only come
        // from a dot component.
        EXPECT_EQ(key.find(L"/."), OvString::npos);
    }
    EXPECT_FALSE(storageTestPathExists(dir.file("base")));
}

TEST(OvLocalStorageProviderTest, RemoveOfMissingFileReturnsOneEvenWithExceptions)
{
    OvTempDir dir;
    OvLocalStorageProvider provider;
    OvString key;
    // Builds the key straight from a path, so the provider needs no directory in its pool.
    ASSERT_EQ(OvLocalStorageProvider::buildStorageKey(key, OvPath(dir.wfile("absent"))), 0);
    OvTestLogCapture cap;
    // Exceptions are on by default, yet a missing file is reported by the return value. Error 2 in
    // the log is ENOENT.
    EXPECT_EQ(provider.removeFile(key), 1);
    EXPECT_TRUE(cap.contains(L"Failed unlink \"" + dir.wfile("absent") + L"\" with error 2"));
    EXPECT_FALSE(provider.exists(key));
    EXPECT_EQ(OvLocalStorageProvider::buildStorageKey(key, OvPath()), 5);
}

TEST(OvLocalStorageProviderTest, WriteTransactionCommitsOnDeleteUnlessAborted)
{
    OvTempDir dir;
    OvLocalStorageProvider provider;
    for (const bool abort : {false, true}) {
        OvString key;
        // Each round writes below a folder that does not exist yet, so the committed write has to
        // create it.
        OvLocalStorageProvider::buildStorageKey(key, OvPath(dir.wfile(abort ? "aborted/f" : "kept/f")));
        {
            // Declared in the inner scope because the transaction finishes when it is destroyed.
            // The file can be checked only after that.
            std::unique_ptr<OvStorageTxn> txn;
            ASSERT_EQ(provider.createWriteTxn(key, L"", 0, 5, txn), 0);
            OvBuf buf(true);
            OvBufCursor w(buf);
            // Two cursors on one buffer keep separate positions: "w" fills it, and "r" still
            // stands at the start for the write to take the bytes from.
            OvBufCursor r(buf);
            w.write("12345", 5);
            ASSERT_TRUE(txn->getHandle().write(r, 5));
            // Set after the data is written: the flag is read when the transaction ends, so a
            // write can still be dropped at the last moment.
            txn->setAbortOnClose(abort);
        }
        EXPECT_EQ(provider.exists(key), !abort);
    }
    std::unique_ptr<OvStorageTxn> read;
    OvString missing;
    OvLocalStorageProvider::buildStorageKey(missing, OvPath(dir.wfile("absent")));
    try {
        provider.createReadTxn(missing, 0, read);
        // Reaching the next line means the call returned normally, which has to count as a
        // failure.
        ADD_FAILURE() << "no exception";
    } catch (const OvStorageException& e) {
        EXPECT_EQ(e.getCode(), 3);
        // Only the start of the message is compared; the storage key follows it.
        EXPECT_EQ(e.getMessage().rfind(L"File \"" + dir.wfile("absent") + L"\" does not exist for storage key ", 0), 0u);
    }
}

// A stored-file folder as a service holds it: the demo account's file, bob's,
// a FIFO and links in the demo account's folder, and files and folders
// outside it.
class ConfinedStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir.file("files/ov/40"));
        fs::create_directories(m_dir.file("files/ov/41"));
        fs::create_directories(m_dir.file("outdir"));
        ovTestWriteFile(m_dir.file("files/ov/40/a.!1_1"), "own");
        ovTestWriteFile(m_dir.file("files/ov/41/b.!1_1"), "bob's");
        ovTestWriteFile(m_dir.file("outside"), "secret");
        // A failed ASSERT in SetUp() keeps the test body from running on a half-built folder.
        ASSERT_EQ(0, ::mkfifo(m_dir.file("files/ov/40/fifo.!1_1").c_str(), 0600));
        fs::create_symlink(m_dir.file("outside"), m_dir.file("files/ov/40/link.!1_1"));
        fs::create_symlink("/dev/zero", m_dir.file("files/ov/40/dev.!1_1"));
        // The target does not exist. Opening this link for writing would create it, so a later
        // check that "notyet" is absent shows that no write went through.
        fs::create_symlink(m_dir.file("notyet"), m_dir.file("files/ov/40/dangle.!1_1"));
        fs::create_symlink(m_dir.file("outdir"), m_dir.file("files/ov/40/out"));
        fs::create_symlink(m_dir.file("files/ov/41/b.!1_1"), m_dir.file("files/ov/40/bob.!1_1"));
        // Only "files" is in the pool. "outside", "outdir" and "notyet" lie next to it, within
        // reach of the links but beyond the confined directory.
        m_provider.addFileServerPath(OvPath(m_dir.wfile("files")));
        m_provider.setConfined(true);
    }

    // Joins plain text without checking it, so tests can also form keys the provider would never
    // build.
    OvString key(const std::string& path) const { return L"file://" + m_dir.wfile(path); }

    OvTempDir m_dir;
    OvLocalStorageProvider m_provider;
};

TEST_F(ConfinedStorageTest, KeysThatLeaveTheDirectoryAreRefusedAndNothingIsTouched)
{
    // Up to the NUL this names a permitted file, so code that stopped there would take it for
    // a.!1_1. The NUL is added by count because a literal would end at it.
    OvString withNul = key("files/ov/40/a.!1_1");
    withNul += OvString(1, L'\0') + L"x";
    // From "files/ov/40" three ".." steps lead through "ov" and "files" to the folder that holds
    // "outside". The links spell a path inside the directory, so they can be told apart only by
    // where they lead.
    const std::vector<std::pair<const char*, OvString>> cases = {
        {"a file outside", key("outside")},
        {"dot dot", key("files/ov/40/../../../outside")},
        {"percent-encoded dot dot", key("files/ov/40/%2e%2e/%2e%2e/%2e%2e/outside")},
        {"a NUL", withNul},
        {"64 KiB", key("files/ov/40/" + std::string(65536, 'a'))},
        {"a host", L"file://localhost" + m_dir.wfile("files/ov/40/a.!1_1")},
        {"a FIFO", key("files/ov/40/fifo.!1_1")},
        {"a link to a file outside", key("files/ov/40/link.!1_1")},
        {"a link to a device", key("files/ov/40/dev.!1_1")},
        {"a dangling link out", key("files/ov/40/dangle.!1_1")},
        {"below a folder link out", key("files/ov/40/out/new.!1_1")},
        {"the folder itself", key("files/ov/40")},
        {"a device", L"file:///dev/zero"},
    };
    for (const bool exceptions : {true, false}) {
        m_provider.setExceptions(exceptions);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.first) + (exceptions ? " (exceptions)" : ""));
            // Turns a returned status and a thrown one into the same number, so each check below
            // serves both rounds.
            const auto status = [&](const std::function<int()>& call) {
                try {
                    return call();
                } catch (const OvStorageException& e) {
                    EXPECT_TRUE(exceptions);
                    return e.getCode();
                }
            };
            OvTestLogCapture cap;
            EXPECT_FALSE(m_provider.exists(c.second));
            std::unique_ptr<OvStorageTxn> txn;
            EXPECT_EQ(3, status([&] { return m_provider.createReadTxn(c.second, 0, txn); }));
            EXPECT_EQ(nullptr, txn);
            EXPECT_EQ(3, status([&] { return m_provider.createWriteTxn(c.second, L"", 0, 5, txn); }));
            EXPECT_EQ(nullptr, txn);
            // Called without the wrapper, because removal reports by its return value even when
            // exceptions are on.
            EXPECT_EQ(3, m_provider.removeFile(c.second));
            EXPECT_EQ(3, status([&] { return m_provider.syncContent(c.second); }));
            EXPECT_FALSE(m_provider.keyBelongsTo(c.second, 40));
            // One line per refused call, none showing the key.
            const std::vector<OvString> lines = cap.lines();
            size_t refused = 0;
            for (const OvString& line : lines) {
                // The comparison adds 1 for a matching line and 0 for others. Five such lines are
                // expected from the calls made since the capture began.
                refused += line.find(L"storage key refused") != OvString::npos;
                EXPECT_EQ(OvString::npos, line.find(m_dir.wpath())) << ovToOsString(line);
            }
            EXPECT_EQ(5u, refused);
        }
    }
    // The refusals are not enough by themselves: the files must still hold their contents, the
    // link targets must be untouched and the FIFO must still be there after all rounds.
    EXPECT_EQ("own", ovTestReadFile(m_dir.file("files/ov/40/a.!1_1")));
    EXPECT_EQ("bob's", ovTestReadFile(m_dir.file("files/ov/41/b.!1_1")));
    EXPECT_EQ("secret", ovTestReadFile(m_dir.file("outside")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("notyet")));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.file("outdir")));
    EXPECT_TRUE(std::filesystem::is_fifo(m_dir.file("files/ov/40/fifo.!1_1")));
}

TEST_F(ConfinedStorageTest, OwnFilesAreReadWrittenAndRemovedAsBefore)
{
    std::unique_ptr<OvStorageTxn> txn;
    ASSERT_EQ(0, m_provider.createReadTxn(key("files/ov/40/a.!1_1"), 0, txn));
    OvBuf buf(true);
    OvBufCursor w(buf);
    // Ten bytes are asked for and three come back, the length of "own": a short read at the end of
    // the file is no error.
    EXPECT_EQ(3, txn->getHandle().read(w, 10));
    txn.reset();
    // A new file in folders that are not there yet.
    const OvString fresh = key("files/small_file/ov/40/c.!1_1");
    ASSERT_EQ(0, m_provider.createWriteTxn(fresh, L"", 0, 5, txn));
    OvBuf out(true);
    OvBufCursor outWriter(out);
    OvBufCursor outReader(out);
    outWriter.write("12345", 5);
    ASSERT_TRUE(txn->getHandle().write(outReader, 5));
    // Ending the transaction commits the write, so this must come before the file is read back.
    txn.reset();
    EXPECT_EQ("12345", ovTestReadFile(m_dir.file("files/small_file/ov/40/c.!1_1")));
    EXPECT_TRUE(m_provider.exists(fresh));
    EXPECT_EQ(0, m_provider.removeFile(fresh));
    EXPECT_FALSE(m_provider.exists(fresh));

    // Unconfined (a client), the same provider reads the user's files where
    // they are.
    OvLocalStorageProvider client;
    // Confinement is off unless asked for. Without it the file outside exists for the provider,
    // and keyBelongsTo() accepts it for account 40 without looking at folders.
    client.addFileServerPath(OvPath(m_dir.wfile("files")));
    EXPECT_TRUE(client.exists(key("outside")));
    EXPECT_TRUE(client.keyBelongsTo(key("outside"), 40));
}

namespace {

// Kept outside the test because the observer is a plain function and cannot capture a local. Each
// test that uses it must clear it first.
std::vector<std::string> s_syncedPaths;

void noteSyncedPath(const std::string& path) { s_syncedPaths.push_back(path); }

} // namespace

TEST_F(ConfinedStorageTest, StoredContentIsSyncedThroughTheManagerAndAMissingFileIsNotFound)
{
    // Drops providers that earlier tests left in the shared manager, so only the one added below
    // can answer.
    OvStorageManager::resetInstance();
    OvStorageManager& manager = OvStorageManager::instance();
    manager.setExceptions(false);
    manager.setLocalStorageConfined(true);
    manager.addProvider(OvLocalStorageProvider::forDirectory(OvPath(m_dir.wfile("files"))));
    s_syncedPaths.clear();
    ovplatform::setSyncObserver(&noteSyncedPath);
    EXPECT_EQ(0, manager.syncContent(key("files/ov/40/a.!1_1")));
    // A missing file gives 3. An empty key and a scheme without a provider give 5, as neither
    // reaches a provider.
    EXPECT_EQ(3, manager.syncContent(key("files/ov/40/gone.!1_1")));
    EXPECT_EQ(5, manager.syncContent(L""));
    EXPECT_EQ(5, manager.syncContent(L"nosuch://x"));
    // Removed before the checks, so later syncs in the process do not add to the list.
    ovplatform::setSyncObserver(nullptr);
    // Comparing the whole list shows that the existing file was synced exactly once and that the
    // failed calls synced nothing.
    EXPECT_EQ(std::vector<std::string>{m_dir.file("files/ov/40/a.!1_1")}, s_syncedPaths);
    OvStorageManager::resetInstance();
}

TEST_F(ConfinedStorageTest, AKeyBelongsToTheAccountWhoseFolderHoldsTheFile)
{
    // "path" is relative to the fixture folder, and "bucket" is the account number that must match
    // the folder below "ov".
    struct Case {
        const char* name;
        std::string path;
        int32_t bucket;
        bool belongs;
    };
    // Below the pool directory the path must read "ov/40/name.key", with at most one cache folder
    // before it: "small_file/ov/40" passes, "x/small_file/ov/40" does not. A link counts by the
    // file it leads to, so bob.!1_1 is not account 40's. The file need not exist, since c.!1_1 is
    // not created here.
    const std::vector<Case> cases = {
        {"own file", "files/ov/40/a.!1_1", 40, true},
        {"another account's file", "files/ov/41/b.!1_1", 40, false},
        {"that account's own", "files/ov/41/b.!1_1", 41, true},
        {"a link in the own folder to another's", "files/ov/40/bob.!1_1", 40, false},
        {"below a cache folder", "files/small_file/ov/40/c.!1_1", 40, true},
        {"below two folders", "files/x/small_file/ov/40/c.!1_1", 40, false},
        {"straight in the directory", "files/a.!1_1", 40, false},
        {"a name without a file key", "files/ov/40/a", 40, false},
        {"no account", "files/ov/40/a.!1_1", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.belongs, m_provider.keyBelongsTo(key(c.path), c.bucket));
    }
}

TEST_F(ConfinedStorageTest, TheManagerConfinesLocalProvidersAddedLater)
{
    OvStorageManager::resetInstance();
    OvStorageManager& manager = OvStorageManager::instance();
    manager.setExceptions(false);
    // Set while the manager has no provider. It must be remembered and applied to the one added
    // next, which is not confined by the test itself.
    manager.setLocalStorageConfined(true);
    manager.addProvider(OvLocalStorageProvider::forDirectory(OvPath(m_dir.wfile("files"))));
    EXPECT_FALSE(manager.exists(key("outside")));
    EXPECT_TRUE(manager.exists(key("files/ov/40/a.!1_1")));
    EXPECT_TRUE(manager.keyBelongsTo(key("files/ov/40/a.!1_1"), 40));
    EXPECT_FALSE(manager.keyBelongsTo(key("files/ov/41/b.!1_1"), 40));
    // An empty key belongs to nobody.
    EXPECT_FALSE(manager.keyBelongsTo(L"", 40));
    int64_t size = 0;
    // The size of a file outside is refused with the same status as opening it, so not even its
    // length is given away.
    EXPECT_EQ(3, manager.size(key("outside"), size));
    OvStorageManager::resetInstance();
    // The reference taken before the reset is used again: the manager object stays in place, and
    // the reset only empties it.
    EXPECT_EQ(nullptr, manager.getLocalProvider());
}
