// A relay server end on loopback and a raw relay client for it: the server
// process's datastore is a server local volume on SQLite in a temporary
// directory, mounted at "/"; peers log in over the core's own protocol
// channel as user 7, user 8 or a superuser service, then ask for a channel of
// type "OvVolumeRelayServer" and exchange bare relay messages on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <gtest/gtest.h>

#include "OvCapability.h"
#include "OvConnection.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvMessageHeader.h"
#include "OvObjectManager.h"
#include "OvProtoTestPeers.h"
#include "OvProtocolManager.h"
#include "OvRecord.h"
#include "OvRelayProtocol.h"
#include "OvServedChannels.h"
#include "OvTempDir.h"
#include "OvTestServer.h"
#include "OvTestProtoChannel.h"
#include "OvVersion.h"
#include "OvVolumeManager.h"
#include "OvVolumeRelayServer.h"

// A relay client reduced to its wire: sends bodies under chosen message ids
// and records every message the server sends.
class OvRawRelayClient : public OvMessageChannel {
public:
    struct Received {
        OvMessageHeader header;
        OvRecord body;
    };

    // Leaves the connection before this class goes, so that no message is
    // delivered to a half-destroyed channel.
    ~OvRawRelayClient() override { close(nullptr, true); }

    OvString getPeerObjectType() const override { return OvRelayProtocol::kServerChannelType; }
    void recvMessage(OvMessage& message, OvConnection&) override { m_inbox.addMessage(message); }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        m_opened.countDown();
    }
    bool waitOpened() { return m_opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)); }

    void request(const OvString& type, const OvObject& body, uint32_t msgId)
    {
        sendMessage(makeMessage(body, type, 0, msgId), nullptr, true);
    }

    // Everything received so far, in arrival order.
    std::vector<Received> received()
    {
        std::vector<Received> out;
        const auto headers = m_inbox.headers();
        const auto bodies = m_inbox.bodies();
        for (size_t i = 0; i < headers.size(); ++i)
            out.push_back({headers[i], bodies[i]});
        return out;
    }
    // Once at least count messages arrived; false after the time-out.
    bool waitForCount(size_t count) { return m_inbox.waitForMessages(count); }
    // The same within patience: a client's own request time-out.
    bool waitForCount(size_t count, std::chrono::milliseconds patience)
    {
        return m_inbox.waitForMessages(count, patience);
    }
    // The messages under msgId, once at least count of them arrived (fewer
    // after the time-out).
    std::vector<Received> waitFor(uint32_t msgId, size_t count)
    {
        for (size_t seen = m_inbox.headers().size();; ++seen) {
            std::vector<Received> matching = under(msgId);
            if (matching.size() >= count || !m_inbox.waitForMessages(seen + 1))
                return matching;
        }
    }
    std::vector<Received> under(uint32_t msgId)
    {
        std::vector<Received> out;
        for (Received& r : received())
            if (r.header.m_msgID == msgId)
                out.push_back(std::move(r));
        return out;
    }
    // The one message under msgId; a failed expectation when none came.
    Received reply(uint32_t msgId)
    {
        std::vector<Received> got = waitFor(msgId, 1);
        if (got.empty()) {
            ADD_FAILURE() << "no reply to message " << msgId;
            return {OvMessageHeader(), OvRecord()};
        }
        return got.front();
    }

    template <class T>
    static std::unique_ptr<T> decode(const OvRecord& body)
    {
        std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(body));
        T* typed = dynamic_cast<T*>(object.get());
        if (!typed)
            return nullptr;
        object.release();
        return std::unique_ptr<T>(typed);
    }

private:
    OvTestInbox m_inbox;
    OvCountdown m_opened{1};
};

constexpr uint32_t kRelayUser7 = 7;
constexpr uint32_t kRelayUser8 = 8;
constexpr uint32_t kRelayService = 0;

// The server's datastore and logins, and connections into it.
class OvRelayServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvProtoTestAuthHandler& auth = OvProtoTestAuthHandler::instance();
        auth.reset();
        auth.addUser(L"seven", {1, 2}, L"pw7", kRelayUser7, L"Seven");
        auth.addUser(L"eight", {3, 4}, L"pw8", kRelayUser8, L"Eight");
        auth.addUser(L"service", {5, 6}, L"pws", kRelayService, L"Service",
                     OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
        OvProtocolManager& protocol = OvProtocolManager::instance();
        protocol.setAgentName(L"relay test");
        protocol.setAgentVersion(OvVersion(1, 0));
        protocol.addCapability(OvCapability(OvCapability::kAgentKey, L"relay test", OvVersion(1, 0), OvCapability::OK));
        OvServedChannels::instance().clear();
        OvServedChannels::instance().allow(false, OvRelayProtocol::kServerChannelType);

        OvVolumeManager* manager = OvVolumeManager::instance();
        manager->dropVolumes();
        auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, m_dir, 1, true);
        m_volume = volume.get();
        manager->addVolume(std::move(volume), OvPath(L"/"));
        manager->mountVolume(OvPath(L"/"), m_volume);
        m_peers = std::make_unique<OvProtoTestPeers>();
    }

    void TearDown() override
    {
        m_clients.clear();
        m_servers.clear();
        m_peers.reset();
        m_logins.clear();
        OvServedChannels::instance().clear();
        OvVolumeManager::instance()->dropVolumes();
    }

    // A connection logged in as the user, and its relay channel, open.
    void connect(OvRawRelayClient& channel, const wchar_t* user, const wchar_t* password)
    {
        m_logins.push_back(std::make_unique<OvProtoTestLoginHandler>(
            std::initializer_list<OvProtoTestLoginHandler::Credentials>{{user, password}}));
        OvConnectionRef client = m_peers->connect(m_logins.back().get());
        ASSERT_TRUE(client);
        OvConnectionRef server = m_peers->accept();
        ASSERT_TRUE(server);
        m_servers.push_back(server);
        channel.setInitiator(true);
        client->addChannel(&channel);
        channel.setConnection(client.get());
        OvProtoTestPeers::proto(client).connectChannel(channel);
        ASSERT_TRUE(channel.waitOpened());
        m_clients.push_back(client);
    }

    // The stored record, read with the superuser's rights.
    std::unique_ptr<OvRecord> stored(const wchar_t* path)
    {
        OvAuthToken superuser;
        superuser.setRoles(OvAuthToken::ROLE_SUPERUSER);
        std::unique_ptr<OvRecord> out;
        if (m_volume->getRecord(superuser, OvDsId(path), out) != OvVolume::VOL_STATUS_OK)
            return nullptr;
        return out;
    }

    // The relay channel the server made for the n-th connection's channel.
    OvVolumeRelayServer* serverEnd(size_t n, OvRawRelayClient& channel)
    {
        return dynamic_cast<OvVolumeRelayServer*>(m_servers.at(n)->findChannel(channel.getChannelID()));
    }

    OvTempDir m_dir;
    OvLocalVolume* m_volume = nullptr;
    std::vector<std::unique_ptr<OvProtoTestLoginHandler>> m_logins;
    std::unique_ptr<OvProtoTestPeers> m_peers;
    std::vector<OvConnectionRef> m_clients;
    std::vector<OvConnectionRef> m_servers;
};

// A datastore record as a client would save it.
// Configuration elements that make ovserver mount a server volume on SQLite
// in its data directory and serve relay channels (for OvTestServer's
// extraConfig).
inline const char* const kOvRelayServerConfig =
    "  <volume_manager>\n"
    "    <local_volume mount_point=\"/\" id=\"1\" server=\"true\">\n"
    "      <database type=\"Sqlite\" path=\"@DATA_DIR@\" name=\"relay.sqlite\"/>\n"
    "    </local_volume>\n"
    "  </volume_manager>\n"
    "  <served_channels>\n"
    "    <channel type=\"OvVolumeRelayServer\" role=\"server\"/>\n"
    "  </served_channels>\n";

// An ovserver serving the relay from that volume, plain only, with user 7
// ("seven@orvantide.local") as its one account.
inline OvTestServer::Options ovRelayServerProcess()
{
    OvTestServer::Options options;
    options.ssl = false;
    options.accounts = {{"seven@orvantide.local", "pw-seven", "Seven", 7, 1}};
    options.extraConfig = kOvRelayServerConfig;
    return options;
}

inline OvRecord ovRelayNote(const wchar_t* path, const wchar_t* text = L"note")
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    object.setDn(L"note");
    OvRecord record = object.getRecord();
    record.setStringField("v", OvString(text));
    return record;
}
