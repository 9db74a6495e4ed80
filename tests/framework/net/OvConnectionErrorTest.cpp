/*
 * Checks how a connection ends when something goes wrong: a bad header, a peer that stops sending,
 * a record of another version, a file shorter than announced, or output that makes no progress. A
 * raw socket plays the peer where wrong bytes must be sent or the answer seen as it arrives; the
 * other tests use a connected pair or a connection made by hand. The tests wait up to 60 seconds
 * for the protocol channel's lost signal before they look at what the login handler recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <sys/socket.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvCapability.h"
#include "OvConnection.h"
#include "OvConnectionT.h"
#include "OvContigBuf.h"
#include "OvLoginHandler.h"
#include "OvLoginManager.h"
#include "OvMessage.h"
#include "OvProtocolCore.h"
#include "OvRecord.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"
#include "OvVersion.h"

namespace {

// A peer that is not a connection of ours: a blocking socket that sends what
// a test gives it and reads everything until the other side closes.
class RawSocketPeer {
public:
    explicit RawSocketPeer(uint16_t port)
    {
        ACE_SOCK_Connector connector;
        ACE_Time_Value timeout(60);
        EXPECT_EQ(connector.connect(m_stream, ACE_INET_Addr(port, "127.0.0.1"), &timeout), 0);
    }
    ~RawSocketPeer() { m_stream.close(); }

    // A failed ASSERT leaves only this function, not the calling test.
    void send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(m_stream.send_n(bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Only the sending half is closed, so the other side sees the end of the stream while its
    // answer can still be read here.
    void shutdownWrite() { m_stream.close_writer(); }

    // Every byte until the connection closes.
    std::vector<uint8_t> readToEnd()
    {
        std::vector<uint8_t> out;
        uint8_t chunk[4096];
        ACE_Time_Value timeout(60);
        // A close, an error and 60 seconds of silence all end the loop alike; what came until then
        // is returned, so a time-out shows up only in the caller's checks.
        for (;;) {
            const ssize_t n = m_stream.recv(chunk, sizeof chunk, &timeout);
            if (n <= 0)
                break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

private:
    ACE_SOCK_Stream m_stream;
};

// Parses the bytes as one message through two cursors on the same buffer, one filling it and one
// reading. Nothing may be left unread, so a second answer or stray bytes fail the check; with no
// bytes at all the message stays incomplete and fails too.
OvMessageHeader onlyMessage(const std::vector<uint8_t>& bytes)
{
    OvBuf buf(false, 4096);
    OvBufCursor writer(buf), reader(buf);
    writer.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    OvMessage message;
    message.read(reader);
    EXPECT_TRUE(message.isComplete());
    EXPECT_EQ(reader.getAvailable(), 0u);
    return message.getHeader();
}

class RecordingLoginHandler : public OvLoginHandler {
public:
    // Registers itself for its lifetime. The removal in the destructor names no handler, so two of
    // these should not overlap.
    RecordingLoginHandler() { OvLoginManager::instance().setLoginHandler(this); }
    ~RecordingLoginHandler() override { OvLoginManager::instance().removeLoginHandler(); }
    bool getLogin(OvLoginInfo&, int32_t, const OvString&) override { return false; }
    void loginResult(const OvLoginInfo&, int32_t) override {}
    void versionIncompatible(const OvCapability& capability) override
    {
        m_keys.push_back(capability.getKey());
        m_statuses.push_back(capability.getUpdateStatus());
    }
    std::vector<OvString> m_keys;
    std::vector<uint8_t> m_statuses;
};

// Builds 58 bytes with the tag stored high byte first: 0x5858 is 88 * 256 + 88 = 22616, the number
// in the expected text. The minor version is the current one, so a caller varies only the tag and
// the major version.
std::vector<uint8_t> headerBytes(uint16_t tag, uint8_t major)
{
    const OvVersion v = OvProtocolCore::getVersion();
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag & 0xFF), major,
                                  v.getMinor(), 0, 40};
    bytes.resize(58, 0);
    return bytes;
}

TEST(OvConnectionErrorTest, AcceptingSideAnswersProtocolErrorsBeforeClosing)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty: the peer shuts its side down
        uint32_t status;
        std::wstring text;
        bool incompatible;
    };
    const OvVersion v = OvProtocolCore::getVersion();
    const std::vector<Case> cases = {
        {"bad tag", headerBytes(0x5858, v.getMajor()), 2, L"Message header tag mismatch; received 22616, expected 20310",
         true},
        {"major version", headerBytes(OvMessageHeader::kTag, v.getMajor() + 1), 2,
         L"Received message header version " + std::to_wstring(v.getMajor() + 1) + L"." +
             std::to_wstring(v.getMinor()) + L" is incompatible with required version " +
             std::to_wstring(v.getMajor()) + L"." + std::to_wstring(v.getMinor()),
         true},
        {"peer closed", {}, 9, L"The connection was closed when reading.", false},
    };
    OvTestLoopback loop(false, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Installed before the peer connects, so no report is missed, and new for each case, so
        // the lists start empty.
        RecordingLoginHandler login;
        RawSocketPeer peer(loop.port());
        OvConnectionRef server = loop.accept();
        ASSERT_TRUE(server);
        if (c.bytes.empty())
            peer.shutdownWrite();
        else
            peer.send(c.bytes);
        // The answer has to be read before the close ends the stream, and it has to be the only
        // message sent.
        const OvMessageHeader h = onlyMessage(peer.readToEnd());
        EXPECT_EQ(h.m_strType, L"ov_proto_error");
        EXPECT_EQ(h.m_msgID, 666u);
        EXPECT_EQ(h.m_channelID, 0u);
        EXPECT_EQ(h.m_flags, 0u);
        EXPECT_EQ(h.m_iStatus, c.status);
        EXPECT_EQ(h.m_strStatus, c.text);
        // timedWait is given a point in time, not a duration, hence the current time plus the
        // limit.
        EXPECT_TRUE(OvTestLoopback::proto(server).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
        if (c.incompatible) {
            EXPECT_EQ(login.m_keys, std::vector<OvString>{L"orvantide.protocol"});
            EXPECT_EQ(login.m_statuses, std::vector<uint8_t>{OvCapability::MANDATORY});
        } else {
            EXPECT_TRUE(login.m_keys.empty());
        }
    }
}

TEST(OvConnectionErrorTest, InitiatingSideClosesOnARecordOfAnotherVersion)
{
    OvTestLoopback loop(false, 1);
    auto [client, server] = loop.connectPair();
    ASSERT_TRUE(client && server);
    RecordingLoginHandler login;
    OvTestChannel channel(0);
    // The message is built normally and then changed in place, before queueMessage takes it over.
    // The exclusive or with 0x40 flips one bit, so the byte differs from its former value whatever
    // that was; 1 would become 65.
    auto message = channel.makeMessage(OvVersion(1, 2), L"ov.test", 0, 3);
    // The body's own protocol major version (byte 7 of the record form).
    const_cast<uint8_t*>(message->getBody()->getBuffer()->getData())[7] ^= 0x40;
    server->queueMessage(std::move(message), true);
    EXPECT_TRUE(OvTestLoopback::proto(client).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    EXPECT_TRUE(loop.supervisor().versionIncompatible());
    EXPECT_EQ(login.m_keys, std::vector<OvString>{L"orvantide.protocol"});
    // The client tells the server nothing; the server sees the close.
    EXPECT_TRUE(OvTestProtoChannel::createdCount() > 0);
    EXPECT_TRUE(OvTestLoopback::proto(server).inbox().headers().empty());
}

// The file holds 50000 bytes and the header is changed to announce 80000, so the sender runs out
// with 30000 still owed.
TEST(OvConnectionErrorTest, FileEndingBeforeItsAnnouncedSizeFailsThePayload)
{
    OvTestLoopback loop(false, 1);
    auto [client, server] = loop.connectPair();
    ASSERT_TRUE(client && server);
    OvTempDir dir;
    ovTestWriteFile(dir.file("f"), std::string(50000, 'a'));
    OvTestFileStorage storage;
    storage.add(L"k", dir.file("f"));
    OvTestChannel channel(4);
    auto message = channel.makeFileMessage(OvVersion(), L"k", 0, 50000, 1);
    message->getHeader().m_cbFile = 80000; // the file is shorter than announced
    client->queueMessage(std::move(message), true);
    // The output fails and the connection ends instead of stalling for good.
    EXPECT_TRUE(OvTestLoopback::proto(client).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
}

} // namespace

namespace {

// A peer that accepts and then never reads: the writer's output stops making
// progress and its watchdog ends the connection.
TEST(OvConnectionErrorTest, OutputWithoutProgressTimesOut)
{
    OvTestLoopback loop(false, 1);
    ACE_SOCK_Acceptor silent(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), 1);
    ACE_INET_Addr address;
    silent.get_local_addr(address);
    ACE_Connector<OvConnectionT<ACE_SOCK_Stream>, ACE_SOCK_Connector> connector;
    auto* connection = new OvConnectionT<ACE_SOCK_Stream>(std::make_unique<OvTestProtoChannel>());
    OvConnectionRef client(connection);
    connection->setPeer(L"127.0.0.1", address.get_port_number());
    ASSERT_EQ(connector.connect(connection, ACE_INET_Addr(address.get_port_number(), "127.0.0.1")), 0);
    ACE_SOCK_Stream peer;
    ASSERT_EQ(silent.accept(peer), 0);
    // 200 ms, far below the 60 second wait for the loss.
    client->setWriteTimeout(ACE_Time_Value(0, 200000));

    OvTempDir dir;
    // The 16 MiB must exceed what the socket buffers of both ends can hold; a smaller file could
    // be taken whole by the system and leave no stalled output.
    ovTestWriteFile(dir.file("big"), std::string(16 << 20, 'b'));
    OvTestFileStorage storage;
    storage.add(L"big", dir.file("big"));
    OvTestChannel channel(3);
    client->queueMessage(channel.makeFileMessage(OvVersion(), L"big", 0, 16 << 20, 1), true);
    // The peer socket is still open here, so the loss cannot come from a close by the peer.
    EXPECT_TRUE(OvTestLoopback::proto(client).lost().timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)));
    client.reset();
    peer.close();
    silent.close();
}

} // namespace
