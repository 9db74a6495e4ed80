// "GetFile" served by ovserver from its storage: a test channel logs in as
// the demo account, asks for versions of groups the test seeded into the
// server's volume and storage folder while the server was stopped, and reads
// the replies as they come off the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include "OvBufCursor.h"
#include "OvCountdown.h"
#include "OvFileChanStatus.h"
#include "OvFileChannel.h"
#include "OvFileChannelTestServer.h"
#include "OvFileMsg.h"
#include "OvMessage.h"
#include "OvMessageChannel.h"
#include "OvMessageHeader.h"
#include "OvObjectManager.h"
#include "OvResponseHandler.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvTestStorageService.h"

namespace {

// The client end of a file channel: every reply by message id, a file
// reply's payload gathered until its announced end.
class FileRequester : public OvMessageChannel {
public:
    struct Reply {
        uint32_t status = UINT32_MAX;
        OvString text;
        bool file = false;
        std::string bytes;
    };

    ~FileRequester() override { close(nullptr, false); }
    OvString getPeerObjectType() const override { return L"OvFileChannel"; }
    void handleOpened(OvConnection& connection) override
    {
        OvMessageChannel::handleOpened(connection);
        opened.countDown();
    }
    void recvMessage(OvMessage& message, OvConnection&) override
    {
        Reply reply = decode(message);
        std::lock_guard<std::mutex> guard(m_lock);
        m_replies[message.getHeader().m_msgID] = reply;
        m_changed.notify_all();
    }
    void handleFileChunk(OvMessage& message, OvConnection&, OvBufCursor& cursor, uint64_t offset,
                         uint64_t length) override
    {
        std::string bytes(length, '\0');
        cursor.readExact(bytes.data(), static_cast<uint32_t>(length));
        std::lock_guard<std::mutex> guard(m_lock);
        if (offset == 0) {
            m_partial = decode(message);
            m_partial.file = true;
        }
        m_partial.bytes += bytes;
        if (offset + length == message.getHeader().m_cbFile) {
            m_replies[message.getHeader().m_msgID] = m_partial;
            m_changed.notify_all();
        }
    }

    // Sends the request and waits for its whole reply.
    Reply get(const OvFileMsg& request)
    {
        const uint32_t id = sendRequest(makeMessage(request, L"GetFile", 0, 0), nullptr, nullptr, true);
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_replies.count(id) != 0; }))
            return Reply();
        return m_replies[id];
    }

    OvCountdown opened{1};

private:
    static Reply decode(const OvMessage& message)
    {
        Reply reply;
        if (!message.getBody())
            return reply;
        std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(*message.getBody()));
        if (const auto* status = dynamic_cast<const OvFileChanStatus*>(object.get())) {
            reply.status = status->getStatus();
            reply.text = status->getText();
        }
        return reply;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, Reply> m_replies;
    Reply m_partial;
};

class FileChannelServerTest : public ::testing::Test, public OvFileChannelTestServer {
protected:
    FileChannelServerTest() = default;
    explicit FileChannelServerTest(OvTestServer::Options options) : OvFileChannelTestServer(std::move(options)) {}

    // Opens the requester on the running server as the demo account.
    bool open()
    {
        m_connection = m_client.openChannel(m_server, m_login, m_requester);
        return m_connection && m_requester.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60));
    }

    OvTestServer& m_server = server();
    OvTestServerClient m_client;
    OvTestServerClient::Login m_login{m_server.login()};
    FileRequester m_requester;
    OvConnectionRef m_connection;
};

struct RequestCase {
    const char* name;
    const wchar_t* group;
    const wchar_t* key;
    int64_t offset;
    int64_t count;
    uint32_t status;
    const wchar_t* text;
    std::string bytes; // of a served request
};

TEST_F(FileChannelServerTest, ServesStoredBytesAndRefusesWhatDoesNotFit)
{
    seed({{L"/ov/40/a",
           {{L"!1_1", 10, 10, true}, {L"!1_2", 0, 0, true}, {L"!1_3", 10, 10, false}}},
          {L"/ov/41/b", {{L"!1_1", 10, 10, true}}}});
    ASSERT_TRUE(m_server.start()) << m_server.output();
    ASSERT_TRUE(open()) << m_server.output();
    const std::string ten = ovFilePatternBytes(10);
    const std::vector<RequestCase> cases = {
        {"whole file", L"/ov/40/a", L"!1_1", 0, 10, 0, L"", ten},
        {"to the end from 4", L"/ov/40/a", L"!1_1", 4, -1, 0, L"", ten.substr(4)},
        {"last byte", L"/ov/40/a", L"!1_1", 9, 1, 0, L"", ten.substr(9)},
        {"last byte to the end", L"/ov/40/a", L"!1_1", 9, -1, 0, L"", ten.substr(9)},
        {"offset at the size", L"/ov/40/a", L"!1_1", 10, 1, 3, L"invalid offset", ""},
        {"past the end", L"/ov/40/a", L"!1_1", 9, 2, 3, L"invalid request length/offset", ""},
        {"offset -1", L"/ov/40/a", L"!1_1", -1, 5, 3, L"invalid offset -1", ""},
        {"offset -2", L"/ov/40/a", L"!1_1", -2, 5, 3, L"invalid offset", ""},
        {"count -5", L"/ov/40/a", L"!1_1", 0, -5, 3, L"invalid request length/offset", ""},
        {"empty file to the end", L"/ov/40/a", L"!1_2", 0, -1, 0, L"", ""},
        {"empty file from 5", L"/ov/40/a", L"!1_2", 5, -1, 3, L"invalid request length/offset", ""},
        {"no local copy", L"/ov/40/a", L"!1_3", 0, 10, 3, L"file not available", ""},
        {"no such version", L"/ov/40/a", L"!1_9", 0, 10, 3, L"invalid group key", ""},
        {"empty key", L"/ov/40/a", L"", 0, 10, 3, L"invalid group key", ""},
        {"not a group", L"/ov/40/contact", L"!1_1", 0, 10, 3, L"invalid or corrupt FileGroup", ""},
        {"no such group", L"/ov/40/none", L"!1_1", 0, 10, 3, L"FileInfo not found", ""},
        {"another account's group", L"/ov/41/b", L"!1_1", 0, 10, 2, L"access denied", ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRequester::Reply reply =
            m_requester.get(OvFileMsg(OvPath(c.group), c.key, c.offset, c.count, nullptr));
        EXPECT_EQ(c.status, reply.status) << ovToOsString(reply.text);
        EXPECT_EQ(OvString(c.text), reply.text);
        EXPECT_EQ(c.status == 0, reply.file);
        EXPECT_EQ(c.bytes, reply.bytes);
    }
}

// bob's records name stored files of the demo account, files outside the
// data directory and keys no storage made: none is read or served, and the
// service goes on serving.
TEST_F(FileChannelServerTest, AVersionsKeyServesOnlyAStoredFileOfTheGroupsOwner)
{
    const std::vector<OvForeignKey> keys = seedForeignKeys({{L"/ov/41/b", {{L"!1_1", 10, 10, true}}}}, true, 10);
    ASSERT_TRUE(m_server.start()) << m_server.output();
    FileRequester bob;
    OvTestServerClient::Login& bobLoginHandler = m_client.makeLogin(bobLogin());
    const OvConnectionRef bobConnection = m_client.openChannel(m_server, bobLoginHandler, bob);
    ASSERT_TRUE(bobConnection && bob.opened.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(60)))
        << m_server.output();
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].name);
        const FileRequester::Reply reply =
            bob.get(OvFileMsg(OvPath(L"/ov/41/evil"), L"!1_" + std::to_wstring(i + 1), 0, 10, nullptr));
        EXPECT_EQ(3u, reply.status);
        EXPECT_EQ(L"file not available", reply.text);
        EXPECT_FALSE(reply.file);
    }
    // Each refusal logged once (the line may follow its reply).
    EXPECT_TRUE(m_server.waitForOutputTimes("is not the group owner's", keys.size())) << m_server.output();
    const std::string output = m_server.output();
    size_t refusals = 0;
    for (size_t at = output.find("is not the group owner's"); at != std::string::npos;
         at = output.find("is not the group owner's", at + 1))
        ++refusals;
    EXPECT_EQ(keys.size(), refusals) << output;
    expectNotReadNorChanged();
    // Still serving, each account its own.
    EXPECT_EQ(ovFilePatternBytes(10), bob.get(OvFileMsg(OvPath(L"/ov/41/b"), L"!1_1", 0, 10, nullptr)).bytes);
    ASSERT_TRUE(open()) << m_server.output();
    EXPECT_EQ(ovFilePatternBytes(10), m_requester.get(OvFileMsg(OvPath(L"/ov/40/a"), L"!1_1", 0, 10, nullptr)).bytes);
    ASSERT_NO_FATAL_FAILURE(stopServer());
}

TEST_F(FileChannelServerTest, TransformRequestsGetASystemErrorAndLeaveKeyAndQueryOutOfTheLog)
{
    seed({{L"/ov/40/a", {{L"!1_1", 10, 10, true}}}});
    ASSERT_TRUE(m_server.start()) << m_server.output();
    ASSERT_TRUE(open()) << m_server.output();
    struct TransformCase {
        const char* name;
        uint32_t type;
        const wchar_t* query;
        int64_t offset;
        int64_t count;
        uint32_t status;
        const wchar_t* text;
    };
    const std::vector<TransformCase> cases = {
        {"no service to fetch from", 1, L"w=64&sk=secret-query", 0, -1, 4, L"system error"},
        {"empty query", 1, L"", 0, -1, 3, L"Invalid transform type for Get File request"},
        {"a byte range", 1, L"w=64", 0, 10, 3, L"Incompatible size/offset for Trezz request"},
        {"unknown type", 2, L"w=64", 0, -1, 3, L"Invalid transform type for Get File request"},
        {"type past one byte", 257, L"w=64", 0, -1, 3, L"Invalid transform type for Get File request"},
    };
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvFileMsg request(OvPath(L"/ov/40/a"), L"!1_1", c.offset, c.count, nullptr);
        request.setTransformType(c.type);
        request.setTransformQuery(c.query);
        const FileRequester::Reply reply = m_requester.get(request);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(OvString(c.text), reply.text);
    }
    EXPECT_EQ(std::string::npos, m_server.output().find("secret-query"));
    EXPECT_EQ(std::string::npos, m_server.output().find("/files/ov/40/a."));
}

// The stand-in plays the image transform service; it runs before the server,
// whose configuration names it.
struct TransformServiceHolder {
    OvTestStorageService m_transformService;
};

OvTestServer::Options transformServerOptions(const OvTestStorageService& service)
{
    OvTestServer::Options options = OvFileChannelTestServer::options();
    options.extraConfig += "  <trezzle base_url=\"" + service.url("/transform/img") + "\"/>\n";
    return options;
}

class FileChannelTransformTest : public TransformServiceHolder, public FileChannelServerTest {
protected:
    FileChannelTransformTest() : FileChannelServerTest(transformServerOptions(m_transformService)) {}
};

TEST_F(FileChannelTransformTest, TheServicesRenderingIsTheReplyAndNeitherKeyNorQueryIsLogged)
{
    ASSERT_TRUE(m_transformService.isRunning()) << m_transformService.log();
    seed({{L"/ov/40/a", {{L"!1_1", 10, 10, true}}}});
    const std::string storageKey = ovToOsString(storedGroup(L"/ov/40/a").getFileInfo(L"!1_1")->getStorageKey());
    ASSERT_TRUE(m_server.start()) << m_server.output();
    ASSERT_TRUE(open()) << m_server.output();

    OvFileMsg request(OvPath(L"/ov/40/a"), L"!1_1", 0, -1, nullptr);
    request.setTransformType(OvFileMsg::kTransformTrezzle);
    request.setTransformQuery(L"w=64&sk=x");
    const FileRequester::Reply reply = m_requester.get(request);
    EXPECT_EQ(0u, reply.status) << ovToOsString(reply.text) << m_server.output();
    ASSERT_TRUE(reply.file);
    // The service decoded one key and one query: the peer's "&sk=x" stayed
    // inside the query's value.
    std::string rendering = "sk=" + storageKey + "\nq=w=64&sk=x\n";
    for (int i = 0; i < 5000; ++i)
        for (int b = 0; b < 256; ++b)
            rendering += static_cast<char>(b);
    EXPECT_EQ(rendering.size(), reply.bytes.size());
    EXPECT_TRUE(rendering == reply.bytes);
    const auto requests = m_transformService.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ(std::string::npos, requests[0].target.find("&sk=")) << requests[0].target;
    EXPECT_NE(std::string::npos, requests[0].target.find("&q=w%3D64%26sk%3Dx")) << requests[0].target;

    const std::string output = m_server.output();
    EXPECT_NE(std::string::npos, output.find("Sending transformed file to client")) << output;
    EXPECT_EQ(std::string::npos, output.find(storageKey)) << output;
    EXPECT_EQ(std::string::npos, output.find("sk=")) << output;
}

TEST(OvFileChannelUrlTest, TheQueryCannotAddOrReplaceParameters)
{
    const OvString url =
        OvFileChannel::assembleTRZUrl(L"https://img.example/t", L"file:///srv/files/a b&c", L"w=64&sk=x#frag");
    EXPECT_EQ(L"https://img.example/t?sk=file%3A%2F%2F%2Fsrv%2Ffiles%2Fa%20b%26c&q=w%3D64%26sk%3Dx%23frag", url);
    EXPECT_EQ(OvString::npos, url.find(L"&sk="));
    EXPECT_EQ(L"?sk=k&q=%C3%A9", OvFileChannel::assembleTRZUrl(L"", L"k", L"\u00e9"));
}

} // namespace
