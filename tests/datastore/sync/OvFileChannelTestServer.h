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

#include "OvAuthToken.h"
#include "OvChannelStatusListener.h"
#include "OvContact.h"
#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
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

    // With the server stopped: the groups into its volume and their bytes
    // into its storage folder, and a contact at "/ov/40/contact".
    void seed(const std::vector<std::pair<OvString, std::vector<OvSeededVersion>>>& groups)
    {
        const std::string data = m_testServer.dataDirectory();
        std::filesystem::create_directories(data + "/files");
        withServerVolume([&](OvDatastoreSession& session) {
            for (const auto& entry : groups) {
                OvFileGroup group = storeGroup(data, entry.first, entry.second);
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
            OvFileGroup group = storeGroup(data, path, versions);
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

    // The stored file of the nth seeded version.
    std::string storedFile(int n) const { return m_testServer.dataDirectory() + "/files/" + std::to_string(n); }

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

    OvFileGroup storeGroup(const std::string& data, const OvString& path, const std::vector<OvSeededVersion>& versions)
    {
        OvFileGroup group;
        group.setPath(OvPath(path));
        for (const OvSeededVersion& v : versions)
            group.getGlobalMap()[v.key] = storeVersion(data, v);
        return group;
    }

    OvFileInfo storeVersion(const std::string& data, const OvSeededVersion& v)
    {
        const std::string file = storedFile(m_files++);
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
        if (v.sourceDsId)
            info.setSourceDsId(OvPath(v.sourceDsId));
        if (v.announced) {
            info.setPresentOnServer(true);
            const std::unique_ptr<OvFileHash> hash = ovFilePatternHash(v.total);
            info.setFileHashEx(hash.get());
        }
        return info;
    }

    OvTestServer m_testServer;
    int m_files = 0;
};
