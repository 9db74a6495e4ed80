// An ovserver that serves file channels, with two accounts (the demo account,
// user 40, and bob, user 41) and content the test seeds while the server is
// stopped: file groups saved into its volume through the core's own server
// volume, as the server would have recorded them, and their bytes written
// into its storage folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "OvAuthToken.h"
#include "OvChannelStatusListener.h"
#include "OvContact.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvLoginInfo.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvSqliteDatabase.h"
#include "OvStorageManager.h"
#include "OvTestServer.h"
#include "OvTestWireRecord.h"

constexpr uint32_t kFileTestDemoId = 40;

// Opens when the channel it listens to does.
class OvFileChannelOpened : public OvChannelStatusListener {
public:
    OvFileChannelOpened() : OvChannelStatusListener(static_cast<OvTaskManager*>(nullptr)) {}
    ~OvFileChannelOpened() override { stopStatusDelivery(); }
    void handleChannelStatus(int state) override
    {
        if (state == 5)
            opened.countDown();
    }
    OvCountdown opened{1};
};
constexpr uint32_t kFileTestBobId = 41;

// Byte i of a fixed pattern, and its first count bytes.
inline char ovFilePatternByte(int64_t i) { return static_cast<char>('a' + i % 26 + (i / 4096) % 7); }

inline std::string ovFilePatternBytes(int64_t count)
{
    std::string bytes(static_cast<size_t>(count), '\0');
    for (int64_t i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = ovFilePatternByte(i);
    return bytes;
}

// The Merkle hash of count bytes of the pattern.
inline std::unique_ptr<OvFileHash> ovFilePatternHash(int64_t count)
{
    const std::string bytes = ovFilePatternBytes(count);
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    hasher.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return std::make_unique<OvMerkleTreeFileHash>(hasher.finish());
}

// One version as the server holds it: its stored bytes (-1: no stored
// file), the size its record announces, whether the server has its bytes,
// whether one stored byte differs from the pattern, and whether its record
// tells clients it is on the server ("present_on_server", with the hash of
// total bytes of the pattern), as a record that syncs down to them must;
// a replicated version names the group it was copied from.
struct OvSeededVersion {
    const wchar_t* key;
    int64_t stored;
    int64_t total;
    bool haveLocalCopy;
    bool flipped = false;
    bool announced = false;
    const wchar_t* sourceDsId = nullptr;
    // A group still to receive a copy of the version's content.
    const wchar_t* copyDestination = nullptr;
};

// A storage key that a record of bob's carries and that names none of his
// stored files.
struct OvForeignKey {
    std::string name;
    OvString key;
};

class OvFileChannelTestServer {
public:
    OvFileChannelTestServer() : m_testServer(options()) {}
    explicit OvFileChannelTestServer(OvTestServer::Options options) : m_testServer(std::move(options)) {}

    static OvTestServer::Options options()
    {
        OvTestServer::Options options = OvTestServer::clientService();
        options.accounts = {
            {OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName, kFileTestDemoId, 1},
            {"bob@example.org", "bob-secret", "Bob", kFileTestBobId, 1}};
        return options;
    }

    OvTestServer& server() { return m_testServer; }

    static OvLoginInfo bobLogin()
    {
        OvLoginInfo login;
        login.setDomain(ovFromOsString(OvTestServer::kDomain));
        login.setUsername(L"bob@example.org");
        login.setPassword(L"bob-secret");
        return login;
    }

    // A file outside the data directory, next to it.
    std::string outsideFile() const { return m_testServer.directory() + "/outside"; }
    // bob's folder of the storage folder, as the server lays it out.
    std::string bobFolder() const { return m_testServer.dataDirectory() + "/files/ov/41"; }

    // With the server stopped: the groups, the demo account's "/ov/40/a"
    // with its 10-byte "!1_1", and bob's "/ov/41/evil" with a version
    // "!1_<i+1>" of 10 bytes for each key returned, whose storage key names
    // the demo account's stored file, a file outside the data directory
    // (written here), a FIFO in bob's folder (made here), a device, or is a
    // key no storage could have made. The access times of the demo
    // account's stored file and the outside file are set back, so that any
    // read of them shows (expectNotReadNorChanged).
    std::vector<OvForeignKey> seedForeignKeys(std::vector<std::pair<OvString, std::vector<OvSeededVersion>>> groups,
                                              bool haveLocalCopy, int64_t localSize)
    {
        groups.push_back({L"/ov/40/a", {{L"!1_1", 10, 10, true}}});
        seed(groups);
        const OvString files = ovFromOsString(m_testServer.dataDirectory()) + L"/files";
        std::filesystem::create_directories(bobFolder());
        std::ofstream(outsideFile(), std::ios::binary) << "outside bytes";
        const std::string fifo = bobFolder() + "/fifo.!1_1";
        EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        const OvString demo = L"file://" + files + L"/ov/40/a.!1_1";
        OvString nul = demo;
        nul += OvString(1, L'\0') + L"x";
        const std::vector<OvForeignKey> keys = {
            {"the demo account's stored file", demo},
            {"a file outside the data directory", L"file://" + ovFromOsString(outsideFile())},
            {"a key with ..", L"file://" + files + L"/ov/41/../40/a.!1_1"},
            {"a percent-encoded ..", L"file://" + files + L"/ov/41/%2e%2e/40/a.!1_1"},
            {"a NUL", nul},
            {"64 KiB", L"file://" + files + L"/ov/41/" + OvString(65536, L'a')},
            {"a FIFO", L"file://" + ovFromOsString(fifo)},
            {"a device", L"file:///dev/zero"},
        };
        OvFileGroup group;
        group.setPath(OvPath(L"/ov/41/evil"));
        for (size_t i = 0; i < keys.size(); ++i) {
            OvFileInfo info;
            info.setCacheName(L"Cache None");
            info.setStorageKey(keys[i].key);
            info.setTotalSize(10);
            info.setLocalSize(localSize);
            info.setHaveLocalCopy(haveLocalCopy);
            group.getGlobalMap()[L"!1_" + std::to_wstring(i + 1)] = info;
        }
        seedObjects({&group});
        for (const std::string& file : {storedFile(L"/ov/40/a", L"!1_1"), outsideFile()})
            ageAccessTime(file);
        m_demoAccessed = accessTime(storedFile(L"/ov/40/a", L"!1_1"));
        m_outsideAccessed = accessTime(outsideFile());
        return keys;
    }

    // Neither the demo account's stored file nor the outside file was read
    // since seedForeignKeys (their access times first: this check reads
    // them), and both hold their bytes.
    void expectNotReadNorChanged()
    {
        const std::string demo = storedFile(L"/ov/40/a", L"!1_1");
        EXPECT_EQ(m_demoAccessed, accessTime(demo));
        EXPECT_EQ(m_outsideAccessed, accessTime(outsideFile()));
        std::ifstream demoIn(demo, std::ios::binary);
        EXPECT_EQ(ovFilePatternBytes(10),
                  std::string(std::istreambuf_iterator<char>(demoIn), std::istreambuf_iterator<char>()));
        std::ifstream outsideIn(outsideFile(), std::ios::binary);
        EXPECT_EQ("outside bytes",
                  std::string(std::istreambuf_iterator<char>(outsideIn), std::istreambuf_iterator<char>()));
    }

    // Sets the file's access time an hour before its change time, so that
    // a read of it moves the access time even on a relatime mount.
    static void ageAccessTime(const std::string& path)
    {
        struct stat status {};
        ASSERT_EQ(0, ::stat(path.c_str(), &status));
        const struct timespec times[2] = {{status.st_mtim.tv_sec - 3600, 0}, {UTIME_OMIT, UTIME_OMIT}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    static int64_t accessTime(const std::string& path)
    {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_atim.tv_sec) : -1;
    }

    // With the server stopped: the groups into its volume and their bytes
    // into its storage folder, and a contact at "/ov/40/contact".
    void seed(const std::vector<std::pair<OvString, std::vector<OvSeededVersion>>>& groups)
    {
        const std::string data = m_testServer.dataDirectory();
        std::filesystem::create_directories(data + "/files");
        withServerVolume([&](OvDatastoreSession& session) {
            for (const auto& entry : groups) {
                OvFileGroup group = storeGroup(entry.first, entry.second);
                EXPECT_EQ(0, session.saveObject(group, 0)) << "seeding " << ovToOsString(entry.first);
            }
            OvContact contact;
            contact.setPath(OvPath(L"/ov/40/contact"));
            contact.setFirstName(L"Not");
            EXPECT_EQ(0, session.saveObject(contact, 0));
        });
    }

    // With the server stopped: the group as seed stores it, for a service
    // that marks nothing as its own: every field of its versions, the ones
    // about the service's own storage too (where the bytes lie, its copy and
    // size, cache and download marks), is saved without the local flag, so
    // the service hands them to a peer it trusts with its records.
    void seedWithoutLocalFlags(const OvString& path, const std::vector<OvSeededVersion>& versions)
    {
        const std::string data = m_testServer.dataDirectory();
        std::filesystem::create_directories(data + "/files");
        withServerVolume([&](OvDatastoreSession& session) {
            OvFileGroup group = storeGroup(path, versions);
            for (auto& entry : group.getGlobalMap()) {
                OvFileInfo& info = entry.second;
                info.setUploadPriority(4);
                info.setCacheName(OvFileInfo::kCachePendingUpload);
                info.setDownloadRequested(true);
                info.setResumableDownloadRequested(true);
                info.setStorageClass(L"service");
                info.setLocalPreviousKey(L"!9_9");
                info.setImmuneFromPruning(true);
            }
            OvRecord record = group.getRecord();
            ovTestUnflagged(record);
            EXPECT_EQ(0, session.saveRecord(record, 0)) << "seeding " << ovToOsString(path);
        });
    }

    // With the server stopped: records saved into its volume as they are.
    void seedObjects(const std::vector<OvDatastoreObject*>& objects)
    {
        withServerVolume([&](OvDatastoreSession& session) {
            for (OvDatastoreObject* object : objects)
                EXPECT_EQ(0, session.saveObject(*object, 0)) << "seeding " << ovToOsString(object->getPath().getPath());
        });
    }

    // With the server stopped: the group as its volume holds it (empty when
    // it is not there).
    OvFileGroup storedGroup(const OvString& path)
    {
        OvFileGroup group;
        withServerVolume([&](OvDatastoreSession& session) {
            std::unique_ptr<OvDatastoreObject> object;
            if (session.getObject(object, OvPath(path)) == 0)
                if (auto* found = dynamic_cast<OvFileGroup*>(object.get()))
                    group = *found;
        });
        return group;
    }

    // The bytes of a stored version's storage file ("" when it has none).
    static std::string serverBytes(const OvFileInfo& info)
    {
        OvPath file;
        if (info.getStorageKey().empty() || OvStorageManager::storageKeyToPath(info.getStorageKey(), file) != 0)
            return std::string();
        std::ifstream in(ovToOsString(file.getPath()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Stops the server and checks that it ended cleanly. Under the
    // sanitizers the exit code is not checked: a thread of the serving file
    // channel's work leaves ACE's per-thread log record behind at exit, which
    // the leak check reports (exit code 1) after every other check passed.
    void stopServer()
    {
        ASSERT_EQ(0, m_testServer.stop()) << m_testServer.output();
    }

    // The stored file of a version, where the server's storage puts it: in
    // the owner's folder of its storage folder.
    std::string storedFile(const OvString& group, const OvString& key) const
    {
        return m_testServer.dataDirectory() + "/files" + ovToOsString(group) + "." + ovToOsString(key);
    }

private:
    // The server's volume, opened as the server opens it, with a superuser
    // session on it.
    template <class Work>
    void withServerVolume(Work work)
    {
        const std::string data = m_testServer.dataDirectory();
        ovVolumeTestLogin();
        OvLocalVolume volume;
        volume.setDatabase(
            std::make_unique<OvSqliteDatabase>(OvPath(ovFromOsString(data)), OvString(L"default_db.sqlite")));
        volume.setVolumeId(1);
        volume.setServer(true);
        volume.open();
        {
            OvDatastoreSession session(&volume, nullptr);
            OvAuthToken superuser;
            superuser.setRoles(OvAuthToken::ROLE_SUPERUSER);
            superuser.setAgentName(L"seed");
            session.open(superuser);
            work(session);
            session.close();
        }
        volume.close();
    }

    OvFileGroup storeGroup(const OvString& path, const std::vector<OvSeededVersion>& versions)
    {
        OvFileGroup group;
        group.setPath(OvPath(path));
        for (const OvSeededVersion& v : versions)
            group.getGlobalMap()[v.key] = storeVersion(storedFile(path, v.key), v);
        return group;
    }

    OvFileInfo storeVersion(const std::string& file, const OvSeededVersion& v)
    {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        OvString storageKey;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(file)), storageKey);
        if (v.stored >= 0) {
            std::string bytes = ovFilePatternBytes(v.stored);
            if (v.flipped && !bytes.empty())
                bytes[bytes.size() / 2] ^= 0x20;
            std::ofstream(file, std::ios::binary) << bytes;
        }
        OvFileInfo info;
        info.setCacheName(L"Cache None");
        info.setStorageKey(storageKey);
        info.setTotalSize(v.total);
        info.setLocalSize(v.stored);
        info.setHaveLocalCopy(v.haveLocalCopy);
        if (v.sourceDsId) {
            info.setSourceDsId(OvPath(v.sourceDsId));
            // A copy not made yet has no content of its own.
            if (v.stored < 0)
                info.setStorageKey(OvString());
        }
        if (v.copyDestination)
            info.getCopyDestinations()[v.copyDestination] = false;
        if (v.announced) {
            info.setPresentOnServer(true);
            const std::unique_ptr<OvFileHash> hash = ovFilePatternHash(v.total);
            info.setFileHashEx(hash.get());
        }
        return info;
    }

    OvTestServer m_testServer;
    int64_t m_demoAccessed = -1;
    int64_t m_outsideAccessed = -1;
};
