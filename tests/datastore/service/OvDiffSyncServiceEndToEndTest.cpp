// The server's differential sync role against a client computer
// (ovtestclient) that plays the client's side of the exchange by hand: it
// stores a request, takes the signature the role answers with, makes the
// delta with the rdiff command and links it. The role must rebuild the new
// version from the delta, and fail every request it cannot answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OvDiffSyncTestServer.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestSha1.h"

namespace {

#if defined(OV_SANITIZER_BUILD)
constexpr int64_t kDiffServiceFileSize = 2 * 1024 * 1024;
#else
constexpr int64_t kDiffServiceFileSize = 16 * 1024 * 1024;
#endif

constexpr int kDiffServiceRestartDelayMs = 5000;

std::string diffServiceReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pattern with 64 runs of 64 changed bytes spread over the file.
std::string diffServiceChangedBytes(int64_t size)
{
    std::string bytes = ovFilePatternBytes(size);
    const size_t step = bytes.size() / 64;
    for (size_t run = 0; run < 64; ++run)
        for (size_t i = 0; i < 64; ++i)
            bytes[run * step + 1000 + i] ^= 0x5a;
    return bytes;
}

class OvDiffSyncServiceEndToEndTest : public ::testing::Test, public OvDiffSyncTestServer {
protected:
    static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    // A group "f" whose first version (the old bytes) is on the server and
    // whose second describes the new bytes without being uploaded; its key.
    std::string stageChange(OvTestClient& client, const std::string& oldBytes, const std::string& newBytes)
    {
        m_firstKey = keyOf(client.command("pushfile f " + writeFile("old", oldBytes) + " 60"));
        EXPECT_FALSE(m_firstKey.empty()) << diagnostics(client);
        const std::string second = keyOf(client.command("stageversion f " + writeFile("new", newBytes)));
        EXPECT_FALSE(second.empty()) << diagnostics(client);
        return second;
    }

    // The role's signature of the request, fetched to the client: its file.
    std::string fetchSignature(OvTestClient& client, const std::string& request)
    {
        EXPECT_TRUE(client.ok("waitstate " + request + " 2 60")) << diagnostics(client);
        EXPECT_TRUE(client.ok("download " + request + " signature")) << diagnostics(client);
        EXPECT_TRUE(client.ok("waitdownload " + request + " signature 60")) << diagnostics(client);
        const std::string path = keyOf(client.command("filepath " + request + " signature"));
        EXPECT_FALSE(path.empty()) << diagnostics(client);
        return path;
    }

    // The server started, and a client on it (in client) with the change
    // of stageChange from the pattern of size bytes (m_oldBytes) to its
    // changed form (m_newBytes): its key, empty (the test failed) when a
    // step failed.
    std::string startWithChange(std::unique_ptr<OvTestClient>& client, int64_t size)
    {
        m_oldBytes = ovFilePatternBytes(size);
        m_newBytes = diffServiceChangedBytes(size);
        seed({});
        if (!server().start()) {
            ADD_FAILURE() << server().output();
            return std::string();
        }
        client = std::make_unique<OvTestClient>(server(), kDiffServiceRestartDelayMs);
        if (!client->start()) {
            ADD_FAILURE() << client->log();
            return std::string();
        }
        const std::string key = stageChange(*client, m_oldBytes, m_newBytes);
        EXPECT_FALSE(key.empty());
        return key;
    }

    // The rdiff delta that turns oldBytes into newBytes, made here against a
    // signature of its own: its bytes.
    std::string localDelta(const std::string& name, const std::string& oldBytes, const std::string& newBytes)
    {
        const std::string signature = m_files.file(name + "-sig");
        const std::string delta = m_files.file(name + "-delta");
        EXPECT_EQ(0, run("rdiff signature " + writeFile(name + "-old", oldBytes) + " " + signature));
        EXPECT_EQ(0, run("rdiff delta " + signature + " " + writeFile(name + "-new", newBytes) + " " + delta));
        return diffServiceReadFile(delta);
    }

    // Takes the role's signature of the request, then links the delta.
    void answerWithDelta(OvTestClient& client, const std::string& request, const std::string& delta)
    {
        fetchSignature(client, request);
        ASSERT_TRUE(client.ok("linkdelta " + request + " " + writeFile("delta" + request, delta)))
            << diagnostics(client);
    }

    std::string m_firstKey;
    std::string m_oldBytes;
    std::string m_newBytes;
};

TEST_F(OvDiffSyncServiceEndToEndTest, AnRdiffDeltaAgainstTheRoleSignatureRebuildsTheNewVersion)
{
    const std::string oldBytes = ovFilePatternBytes(kDiffServiceFileSize);
    const std::string newBytes = diffServiceChangedBytes(kDiffServiceFileSize);
    seed({});
    ASSERT_TRUE(server().start()) << server().output();
    OvTestClient a(server(), kDiffServiceRestartDelayMs);
    ASSERT_TRUE(a.start()) << a.log();
    const std::string key = stageChange(a, oldBytes, newBytes);
    ASSERT_TRUE(a.ok("diffrequest req f " + key)) << diagnostics(a);
    const std::string signature = fetchSignature(a, "req");
    ASSERT_FALSE(signature.empty());
    // A BLAKE2 signature, which the command-line tool reads as its own.
    const std::string sigBytes = diffServiceReadFile(signature);
    ASSERT_GE(sigBytes.size(), 4u);
    EXPECT_EQ(std::string("\x72\x73\x01\x37", 4), sigBytes.substr(0, 4));
    ASSERT_EQ(0, run("rdiff delta " + signature + " " + m_files.file("new") + " " + m_files.file("delta")));
    EXPECT_LT(diffServiceReadFile(m_files.file("delta")).size(), newBytes.size() / 10);

    ASSERT_TRUE(a.ok("linkdelta req " + m_files.file("delta"))) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitstate req 4 60")) << diagnostics(a);
    ASSERT_TRUE(a.ok("waitupload f " + key + " 60")) << diagnostics(a);
    EXPECT_EQ(0, a.quit()) << a.log();

    // Another computer downloads the rebuilt version like any other.
    OvTestClient b(server(), kDiffServiceRestartDelayMs);
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitupload f " + key + " 60")) << diagnostics(b);
    ASSERT_TRUE(b.ok("download f " + key)) << diagnostics(b);
    ASSERT_TRUE(b.ok("waitdownload f " + key + " 60")) << diagnostics(b);
    EXPECT_EQ("ok local_size=" + std::to_string(newBytes.size()) + " have_local_copy=true sha1=" +
                  OvTestSha1::of(newBytes),
              b.command("localcopy f " + key).back());
    EXPECT_EQ(0, b.quit()) << b.log();

    ASSERT_NO_FATAL_FAILURE(stopServer());
    OvFileGroup stored = storedGroup(L"/ov/40/f");
    const OvFileInfo* version = stored.getFileInfo(ovFromOsString(key));
    ASSERT_NE(nullptr, version);
    EXPECT_TRUE(version->isPresentOnServer());
    EXPECT_EQ(OvTestSha1::of(newBytes), OvTestSha1::of(serverBytes(*version)));
}

// "present_on_server" is a field any client can set on its records: a
// target that carries it but is not stored here is patched from the delta's
// bytes, or fails, and never completes on the flag alone.
TEST_F(OvDiffSyncServiceEndToEndTest, ATargetClaimedPresentIsPatchedFromRealBytesOrFails)
{
    std::unique_ptr<OvTestClient> client;
    const std::string key = startWithChange(client, 256 * 1024);
    ASSERT_FALSE(key.empty());
    OvTestClient& a = *client;
    ASSERT_TRUE(a.ok("claimpresent f " + key)) << diagnostics(a);
    struct Case {
        const char* name;
        std::string delta;
        int state;
    };
    // The failing one first: nothing has stored the target yet.
    const std::vector<Case> cases = {
        {"garbage", std::string(4096, 'x'), 5},
        {"real", localDelta("new", m_oldBytes, m_newBytes), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = std::string("req") + c.name;
        ASSERT_TRUE(a.ok("diffrequest " + request + " f " + key)) << diagnostics(a);
        ASSERT_NO_FATAL_FAILURE(answerWithDelta(a, request, c.delta));
        EXPECT_TRUE(a.ok("waitstate " + request + " " + std::to_string(c.state) + " 60")) << diagnostics(a);
    }
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    OvFileGroup stored = storedGroup(L"/ov/40/f");
    const OvFileInfo* version = stored.getFileInfo(ovFromOsString(key));
    ASSERT_NE(nullptr, version);
    EXPECT_TRUE(version->isPresentOnServer());
    EXPECT_EQ(OvTestSha1::of(m_newBytes), OvTestSha1::of(serverBytes(*version)));
}

// Each request the role cannot answer ends failed with its reason logged,
// and the role goes on answering the next one.
TEST_F(OvDiffSyncServiceEndToEndTest, RequestsTheRoleCannotAnswerFailWithTheReasonLogged)
{
    std::unique_ptr<OvTestClient> client;
    const std::string key = startWithChange(client, 256 * 1024);
    ASSERT_FALSE(key.empty());
    OvTestClient& a = *client;

    struct Case {
        const char* name;
        std::string request; // the diffrequest arguments after the name
        std::string delta;   // bytes of the delta to link after the signature; empty: none
        const char* reason;
    };
    std::string otherBytes = m_newBytes;
    otherBytes[10] ^= 1;
    const std::vector<Case> cases = {
        {"nogroup", "missing " + key, "", "target file group"},
        // Another account's group, named by its whole path: refused before
        // it is read, whatever it holds.
        {"otheraccount", "/ov/41/f " + key, "", "is outside the request's account"},
        {"noversion", "f !9_9", "", "target version"},
        {"nobase", "f " + m_firstKey, "", "not on the server"},
        {"outofrange", "f " + key + " 9", "", "state 9 is out of range"},
        {"garbage", "f " + key, std::string(4096, 'x'), "the patch failed"},
        {"otherfile", "f " + key, localDelta("other", m_oldBytes, otherBytes), "does not match the hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = std::string("req") + c.name;
        ASSERT_TRUE(a.ok("diffrequest " + request + " " + c.request)) << diagnostics(a);
        if (!c.delta.empty())
            ASSERT_NO_FATAL_FAILURE(answerWithDelta(a, request, c.delta));
        EXPECT_TRUE(a.ok("waitstate " + request + " 5 60")) << diagnostics(a);
        EXPECT_TRUE(server().waitForOutput("request at /ov/40/" + request + " failed: ")) << diagnostics(a);
        EXPECT_NE(std::string::npos, server().output().find(c.reason)) << diagnostics(a);
    }
    // The new version never became present through any of them.
    EXPECT_NE("ok", a.command("waitupload f " + key + " 0").back());
    EXPECT_EQ(0, a.quit()) << a.log();
    ASSERT_NO_FATAL_FAILURE(stopServer());
}

} // namespace
