// The "FsSync" provider on a real local file database and real files: a key
// follows its file through moves, serves only the version the file's record
// names, and never removes the user's file.
#include "OvFsSyncStorageProvider.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "OvFileGroup.h"
#include "OvFileNameHandler.h"
#include "OvFsUploadTestUtil.h"
#include "OvStorageException.h"
#include "OvStorageTxn.h"
#include "OvURLHandle.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

class OvFsSyncStorageProviderTest : public ::testing::Test, protected OvFsUploadTestBase {
protected:
    static OvFsSyncStorageProvider& provider()
    {
        return dynamic_cast<OvFsSyncStorageProvider&>(
            *OvStorageManager::instance().getProvider(OvFsSyncStorageProvider::kName));
    }

    OvString keyOf(const OvDsId& dsid, const OvString& fileKey)
    {
        OvFileGroup group;
        group.setPath(dsid);
        OvString key;
        OvString storageClass = L"unchanged";
        EXPECT_EQ(0, provider().createStorageKey(group, fileKey, nullptr, key, storageClass, nullptr));
        EXPECT_TRUE(storageClass.empty());
        return key;
    }

    const OvDsId m_id{L"/ov/1/f1"};
};

} // namespace

TEST_F(OvFsSyncStorageProviderTest, AKeyNamesTheVersionAndFollowsItsFileThroughMoves)
{
    std::filesystem::create_directories(root.file("Docs/Sub"));
    ovTestWriteFile(root.file("Docs/Report.txt"), "12345");
    // The engine keeps folded paths; only the spelling on disk opens the file.
    OvFsInfo info = record(root.file("Docs/Report.txt"), m_id);
    OvString folded = info.getFsPath();
    OvFileNameHandler::toUpperCase(folded);
    info.setFsPath(folded);
    info.setFileKey(L"!9_500");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));

    const OvString key = keyOf(m_id, L"!9_500");
    EXPECT_EQ(L"fssync:///ov/1/f1/!9_500", key);
    EXPECT_TRUE(OvStorageManager::instance().exists(key));
    EXPECT_EQ(5, sizeBehind(key));

    // Moved into another folder and renamed: the record follows, the key
    // still reads.
    std::filesystem::rename(root.file("Docs/Report.txt"), root.file("Docs/Sub/Final.TXT"));
    OvString movedPath = ovFromOsString(root.file("Docs/Sub/Final.TXT"));
    OvFileNameHandler::toUpperCase(movedPath);
    ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(info.getFsPath()));
    info.setFsPath(movedPath);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    EXPECT_TRUE(OvStorageManager::instance().exists(key));
    EXPECT_EQ(5, sizeBehind(key));
}

TEST_F(OvFsSyncStorageProviderTest, OnlyTheVersionTheRecordNamesIsServedAndUnknownFilesAreNoError)
{
    ovTestWriteFile(root.file("a.txt"), "newer bytes");
    OvFsInfo info = record(root.file("a.txt"), m_id);
    info.setFileKey(L"!9_2");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));

    struct Case {
        const char* name;
        OvString key;
    };
    const std::vector<Case> refused = {
        // The file holds a newer version's bytes.
        {"superseded", keyOf(m_id, L"!9_1")},
        {"unknown file", keyOf(OvDsId(L"/ov/1/nothere"), L"!9_2")},
    };
    {
        OvTestLogCapture errors(nullptr, 5);
        for (const Case& c : refused) {
            EXPECT_FALSE(provider().exists(c.key)) << c.name;
            EXPECT_FALSE(OvStorageManager::instance().exists(c.key)) << c.name;
        }
        EXPECT_TRUE(errors.messages().empty()) << ovToOsString(errors.messages().front());
    }
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OvStorageTxn> txn;
        try {
            provider().createReadTxn(c.key, 0, txn);
            ADD_FAILURE() << "read";
        } catch (const OvStorageException& e) {
            EXPECT_EQ(5, e.getCode());
        }
        EXPECT_EQ(-1, sizeBehind(c.key));
        std::unique_ptr<OvStorageTxn> writer;
        provider().setExceptions(false);
        EXPECT_EQ(5, provider().createReadTxn(c.key, 0, txn));
        EXPECT_EQ(5, provider().createWriteTxn(c.key, OvString(), 0, -1, writer));
        EXPECT_FALSE(provider().exists(c.key));
        provider().setExceptions(true);
        EXPECT_FALSE(txn);
        EXPECT_FALSE(writer);
    }
    EXPECT_TRUE(provider().exists(keyOf(m_id, L"!9_2")));
}

// Two names that fold equal: the key reads the file its record was made
// for, never the twin the resolver would otherwise choose.
TEST_F(OvFsSyncStorageProviderTest, AKeyReadsTheRecordedFileAndNeverItsCaseTwin)
{
    OvFsInfo info = saveRecordThenTwin("a.txt", "lower", "A.TXT", "UPPER, longer", m_id);
    info.setFileKey(L"!9_3");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    OvString unpreferred;
    ASSERT_EQ(0, OvFsFileStat::getLongPathName(info.getFsPath(), unpreferred));
    ASSERT_EQ(ovFromOsString(root.file("A.TXT")), unpreferred);

    const OvString key = keyOf(m_id, L"!9_3");
    EXPECT_TRUE(provider().exists(key));
    EXPECT_EQ(5, sizeBehind(key));
}

TEST_F(OvFsSyncStorageProviderTest, NothingIsRemovedAndMissingPartsFailByTheirStatus)
{
    ovTestWriteFile(root.file("keep.txt"), "keep");
    OvFsInfo info = record(root.file("keep.txt"), m_id);
    info.setFileKey(L"!9_7");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    const OvString key = keyOf(m_id, L"!9_7");

    struct Case {
        const char* name;
        bool local;
        bool engine;
        int status;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {"no engine", true, false, 1, L"getLocalPath: no sync engine set"},
        {"no local provider", false, true, 4, L"getLocalProvider: no local provider configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvStorageManager::instance().clearProviders();
        if (c.local)
            addLocalProvider();
        OvFsSyncStorageProvider::install(c.engine ? &db : nullptr);
        std::unique_ptr<OvStorageTxn> txn;
        try {
            provider().createReadTxn(key, 0, txn);
            ADD_FAILURE() << "read";
        } catch (const OvStorageException& e) {
            EXPECT_EQ(c.status, e.getCode());
            EXPECT_NE(OvString::npos, e.getMessage().find(c.text)) << ovToOsString(e.getMessage());
        }
        // Logged as unexpected, yet no file is taken for present.
        provider().setExceptions(false);
        EXPECT_FALSE(provider().exists(key));
        provider().setExceptions(true);
    }

    OvStorageManager::instance().clearProviders();
    addLocalProvider();
    OvFsSyncStorageProvider::install(&db);
    try {
        provider().removeFile(key);
        ADD_FAILURE() << "removed";
    } catch (const OvStorageException& e) {
        EXPECT_EQ(1, e.getCode());
        EXPECT_EQ(L"OvFsSyncStorageProvider::removeFile unimplemented", e.getMessage());
    }
    provider().setExceptions(false);
    EXPECT_EQ(1, provider().removeFile(key));
    OvString printKey;
    OvString printClass;
    EXPECT_EQ(1, provider().createStorageKey(3, m_id, printKey, printClass));
    provider().setExceptions(true);
    EXPECT_EQ("keep", ovTestReadFile(root.file("keep.txt")));
    EXPECT_TRUE(provider().exists(key));
}

// A version is read only from the regular file its record was linked to:
// whatever took its place (a link to a file outside, a FIFO, another file)
// is refused as changed without being opened for reading, and a read once
// granted reads the file that was checked, whatever the path names later.
TEST_F(OvFsSyncStorageProviderTest, AVersionIsReadOnlyFromTheRegularFileItWasLinkedTo)
{
    OvTempDir outside;
    ovTestWriteFile(outside.file("secret.txt"), "outside");
    struct Case {
        const char* name;
        // Puts something else at path; empty: the linked file stays.
        std::function<void(const std::string& path)> replace;
    };
    const std::string secret = outside.file("secret.txt");
    const std::vector<Case> cases = {
        {"the linked file", nullptr},
        {"a link to a file outside", [&](const std::string& path) {
             std::filesystem::remove(path);
             ASSERT_EQ(0, ::symlink(secret.c_str(), path.c_str()));
         }},
        {"a FIFO", [](const std::string& path) {
             std::filesystem::remove(path);
             ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
         }},
        {"another file", [](const std::string& path) {
             ovTestWriteFile(path + ".new", "outside");
             std::filesystem::rename(path + ".new", path);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvDsId id(L"/ov/1/r" + std::to_wstring(++n));
        const std::string path = root.file("r" + std::to_string(n) + ".txt");
        ovTestWriteFile(path, "inside");
        OvFsInfo info = record(path, id);
        info.setFileKey(L"!9_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        if (c.replace)
            c.replace(path);
        std::unique_ptr<OvStorageTxn> txn;
        provider().setExceptions(false);
        const int status = provider().createReadTxn(keyOf(id, L"!9_1"), 0, txn);
        provider().setExceptions(true);
        if (c.replace) {
            EXPECT_EQ(5, status);
            EXPECT_FALSE(txn);
            continue;
        }
        ASSERT_EQ(0, status);
        ASSERT_TRUE(txn);
        // The path now names another file: the read still gets the bytes
        // that were checked.
        ovTestWriteFile(path + ".new", "outside");
        std::filesystem::rename(path + ".new", path);
        ASSERT_TRUE(txn->getHandle().open(true));
        int64_t size = -1;
        int64_t modified = 0;
        ASSERT_TRUE(txn->getHandle().getLastModifiedAndSize(size, modified));
        EXPECT_EQ(6, size);
        std::string bytes;
        txn->getHandle().readEach(-1, 4096, [&](const uint8_t* data, size_t length) {
            bytes.append(reinterpret_cast<const char*>(data), length);
        });
        EXPECT_EQ("inside", bytes);
    }
}
