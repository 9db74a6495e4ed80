// The file module as an embedding program uses it (ovembed, the API's
// headers alone) against a real service on loopback: a second computer of
// the account (ovtestclient) uploads the versions, the program fetches them
// through its files view.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestServer.h"

namespace {

constexpr int kFileEmbedWaitSeconds = 40;

std::string fileBytes(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i % 61);
    return bytes;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OvFileModuleEmbedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        ASSERT_TRUE(m_other.start()) << m_other.log();
        const std::vector<std::string> path = m_other.command("path");
        ASSERT_EQ(0u, path.back().compare(0, 3, "ok ")) << path.back();
        m_userPath = path.back().substr(3);
    }

    // Uploads a file of those bytes from the other computer; its file key.
    std::string upload(const std::string& name, const std::string& bytes)
    {
        const std::string local = m_dir.file(name + ".src");
        std::ofstream(local, std::ios::binary) << bytes;
        const std::vector<std::string> answer = m_other.command("pushfile " + name + " " + local + " 60", 90);
        const std::string& last = answer.back();
        return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
    }

    // The program signed in with a files view open.
    void startEmbed(OvTestEmbed& embed, const std::string& cacheSizes = "")
    {
        ASSERT_TRUE(embed.start()) << embed.log();
        if (!cacheSizes.empty())
            ASSERT_TRUE(embed.ok("cachesizes " + cacheSizes));
        ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
        ASSERT_TRUE(embed.ok("connect"));
        ASSERT_TRUE(heard(embed, "session created")) << seen() << embed.log();
        ASSERT_TRUE(embed.ok("filesview"));
    }

    std::string groupPath(const std::string& name) const { return m_userPath + "/" + name; }

    std::string answer(OvTestEmbed& embed, const std::string& command)
    {
        return embed.command(command).back();
    }

    // A fetch of a group the other computer saved: the group reaches this
    // computer's volume on its own time, so the lookup is repeated (each
    // time after a short wait on the program's loop) until it finds it.
    std::string fetch(OvTestEmbed& embed, const std::string& name, const std::string& key,
                      const std::string& rest)
    {
        std::string got;
        for (int i = 0; i < 200; ++i) {
            got = answer(embed, "fetch " + groupPath(name) + " " + key + " " + rest);
            if (got.compare(0, 8, "error no") != 0)
                break;
            embed.command("wait nothing-comes 0.1");
        }
        return got;
    }

    // The first event line that begins with prefix, waited for.
    std::string event(OvTestEmbed& embed, const std::string& prefix)
    {
        if (!heard(embed, prefix))
            return std::string();
        for (const std::string& line : m_seen)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        return std::string();
    }

    bool heard(OvTestEmbed& embed, const std::string& prefix)
    {
        auto has = [&] {
            return std::any_of(m_seen.begin(), m_seen.end(),
                               [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
        };
        if (has())
            return true;
        const std::vector<std::string> lines = embed.command("wait " + prefix + " " +
                                                             std::to_string(kFileEmbedWaitSeconds));
        m_seen.insert(m_seen.end(), lines.begin(), lines.end() - 1);
        return has();
    }

    // The value of "name=value" in an answer line; empty when absent.
    static std::string field(const std::string& line, const std::string& name)
    {
        const size_t at = line.find(" " + name + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + name.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    // The other computer's view of a stored group: "FIELD VALUE" per field
    // of the group, "KEY FIELD VALUE" per field of its versions.
    std::vector<std::string> storedFields(const std::string& path, const std::string& what)
    {
        std::vector<std::string> fields;
        for (const std::string& line : m_other.command("fileinfo " + path)) {
            if (line.compare(0, what.size() + 1, what + " ") == 0)
                fields.push_back(line.substr(what.size() + 1, line.rfind(' ') - what.size() - 1));
        }
        return fields;
    }

    std::string seen() const
    {
        std::string text;
        for (const std::string& line : m_seen)
            text += line + "\n";
        return text;
    }

    OvTempDir m_dir;
    OvTestServer m_server{OvTestServer::clientService()};
    OvTestClient m_other{m_server};
    std::string m_userPath;
    std::vector<std::string> m_seen;
};

TEST_F(OvFileModuleEmbedTest, FetchedVersionsReachTheCacheOrTheTargetAndDuplicatesAreRefused)
{
    const std::string bytes = fileBytes(200000, 'a');
    const std::string key = upload("fetched", bytes);
    ASSERT_FALSE(key.empty()) << m_other.log();
    const std::string path = groupPath("fetched");

    OvTestEmbed embed(m_server.host(), m_server.port());
    startEmbed(embed);

    // No target: the listener is told the cached file's own path. The same
    // version again while the download runs is refused without a status.
    ASSERT_EQ("ok 1", fetch(embed, "fetched", key, "- replace")) << embed.log();
    const std::string again = answer(embed, "fetch " + path + " " + key + " - replace");
    const std::string cached = event(embed, "fetched " + path + " " + key);
    ASSERT_FALSE(cached.empty()) << seen() << embed.log();
    const std::string cachedPath = cached.substr(cached.rfind(' ') + 1);
    EXPECT_EQ(bytes, readAll(cachedPath)) << cachedPath;
    // Only when the download beat the second command is that a new request.
    if (again != "ok 1") {
        EXPECT_EQ("ok 0 status=-1", again);
        EXPECT_NE(std::string::npos, embed.log().find("requestFile: " + path + key + " already downloading"))
            << embed.log();
    }

    // A target: the same bytes there.
    const std::string target = m_dir.file("out/copy.bin");
    ASSERT_EQ("ok 1", answer(embed, "fetch " + path + " " + key + " " + target + " replace"));
    ASSERT_FALSE(event(embed, "fetched " + path + " " + key + " " + target).empty()) << seen() << embed.log();
    EXPECT_EQ(bytes, readAll(target));

    // Keep-existing leaves a target that exists, and the request completes.
    const std::string kept = m_dir.file("kept.bin");
    std::ofstream(kept, std::ios::binary) << "mine";
    ASSERT_EQ("ok 1", answer(embed, "fetch " + path + " " + key + " " + kept + " keep"));
    EXPECT_FALSE(event(embed, "fetched " + path + " " + key + " " + kept).empty()) << seen();
    EXPECT_EQ("mine", readAll(kept));
    m_seen.clear();

    // A target the copy cannot make (its folder would be a file): an error,
    // not a completion.
    ASSERT_EQ("ok 1", answer(embed, "fetch " + path + " " + key + " " + kept + "/x.bin replace"));
    EXPECT_EQ("fetcherror " + path + " " + key + " 2", event(embed, "fetcherror")) << seen() << embed.log();
    EXPECT_NE(std::string::npos, embed.log().find("requestFile: copying ")) << embed.log();
    m_seen.clear();

    // Cancelling a request that already completed finds nothing.
    EXPECT_EQ("ok 0", answer(embed, "cancelfetch " + path + " " + key));
    EXPECT_NE(std::string::npos, embed.log().find("Couldn't find adapter for " + path + key))
        << embed.log();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

TEST_F(OvFileModuleEmbedTest, RefusalsReportTheirStatusAndAPendingRequestCanBeCancelled)
{
    const std::string large = upload("large", fileBytes(6000000, 'b'));
    ASSERT_FALSE(large.empty()) << m_other.log();
    const std::string slowBytes = fileBytes(3000000, 'c');
    const std::string slow = upload("slow", slowBytes);
    ASSERT_FALSE(slow.empty()) << m_other.log();
    // Described to the service, never uploaded: the cache cannot fetch it.
    const std::vector<std::string> saved = m_other.command("savefile absent 5000");
    ASSERT_EQ(0u, saved.back().compare(0, 3, "ok ")) << saved.back();
    const std::string absentKey = saved.back().substr(3);

    OvTestEmbed embed(m_server.host(), m_server.port());
    // Files from 64 KiB go to the large cache, which holds 5 MB here.
    startEmbed(embed, "131072 5000000 0");

    struct Refusal {
        const char* name;
        std::string key;
        const char* answer;
    };
    const std::vector<Refusal> refusals = {
        {"large", large, "ok 0 status=0"},
        {"absent", absentKey, "ok 0 status=1"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(refusal.answer, fetch(embed, refusal.name, refusal.key, "- replace")) << embed.log();
    }

    // Cancelled while its download runs: never answered. Should the
    // download win the race, the cancel finds nothing to cancel.
    ASSERT_EQ("ok 1", fetch(embed, "slow", slow, "- replace")) << embed.log();
    const bool cancelled = answer(embed, "cancelfetch " + groupPath("slow") + " " + slow) == "ok 1";
    // A second request of the version is a new one, and answered with the
    // whole file: the cancelled transfer's end or its partial file is never
    // its answer.
    ASSERT_EQ("ok 1", fetch(embed, "slow", slow, "- replace")) << embed.log();
    const std::string fetched = event(embed, "fetched " + groupPath("slow"));
    ASSERT_FALSE(fetched.empty()) << seen() << embed.log();
    EXPECT_EQ(slowBytes, readAll(fetched.substr(fetched.rfind(' ') + 1)));
    embed.command("events");
    const std::vector<std::string> rest = embed.command("events");
    m_seen.insert(m_seen.end(), rest.begin(), rest.end() - 1);
    const auto answered = std::count_if(m_seen.begin(), m_seen.end(), [&](const std::string& line) {
        return line.compare(0, 8, "fetched ") == 0 || line.compare(0, 11, "fetcherror ") == 0;
    });
    EXPECT_EQ(cancelled ? 1 : 2, answered) << seen();
    EXPECT_TRUE(std::none_of(m_seen.begin(), m_seen.end(),
                             [](const std::string& line) { return line.compare(0, 11, "fetcherror ") == 0; }))
        << seen();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

TEST_F(OvFileModuleEmbedTest, ReplicatedGroupsCopyALocalVersionElseReplicateEveryVersionByReference)
{
    const std::string copied = fileBytes(150000, 'd');
    const std::string copiedKey = upload("withcopy", copied);
    ASSERT_FALSE(copiedKey.empty()) << m_other.log();
    // Two versions, neither fetched here.
    const std::string firstKey = upload("byref", fileBytes(70000, 'e'));
    ASSERT_FALSE(firstKey.empty()) << m_other.log();
    const std::string latestKey = upload("byref", fileBytes(80000, 'f'));
    ASSERT_FALSE(latestKey.empty()) << m_other.log();
    ASSERT_NE(firstKey, latestKey);
    ASSERT_TRUE(m_other.ok("rootname dest Dest")) << m_other.log();
    const std::string dest = groupPath("dest");

    OvTestEmbed embed(m_server.host(), m_server.port());
    startEmbed(embed);
    ASSERT_TRUE(embed.ok("haverecord " + dest + " " + std::to_string(kFileEmbedWaitSeconds))) << embed.log();

    // Into a folder that has no path yet: nothing to replicate into.
    ASSERT_TRUE(embed.ok("haverecord " + groupPath("byref") + " " + std::to_string(kFileEmbedWaitSeconds)));
    EXPECT_EQ("ok null", answer(embed, "replicate " + groupPath("byref") + " new cache")) << embed.log();

    // A local copy: a new group in the user's bucket whose one new version
    // holds its own copy of the bytes, which reaches the service as a file
    // of its own.
    ASSERT_EQ("ok 1", fetch(embed, "withcopy", copiedKey, "- replace")) << embed.log();
    ASSERT_FALSE(event(embed, "fetched " + groupPath("withcopy")).empty()) << seen() << embed.log();
    std::string local;
    for (int i = 0; i < 200 && local != "ok 1"; ++i) {
        local = answer(embed, "haslocal " + groupPath("withcopy") + " " + copiedKey);
        if (local != "ok 1")
            embed.command("wait nothing-comes 0.05");
    }
    ASSERT_EQ("ok 1", local) << embed.log();
    const std::string copy = answer(embed, "replicate " + groupPath("withcopy") + " " + dest + " cache");
    const std::string copyPath = field(copy, "path");
    const std::string copyKey = field(copy, "latest");
    ASSERT_EQ("1", field(copy, "saved")) << copy << embed.log();
    EXPECT_NE(groupPath("withcopy"), copyPath);
    EXPECT_EQ(0u, copyPath.compare(0, m_userPath.size() + 1, m_userPath + "/")) << copyPath << " outside " << m_userPath;
    EXPECT_NE(copiedKey, copyKey) << copy;
    EXPECT_EQ("1", field(copy, "local")) << copy;
    EXPECT_TRUE(copied == readAll(field(copy, "cache"))) << copy;
    const std::string wait = " " + std::to_string(kFileEmbedWaitSeconds);
    ASSERT_TRUE(m_other.ok("waitupload " + copyPath + " " + copyKey + wait)) << embed.log() << m_other.log();
    ASSERT_TRUE(m_other.ok("download " + copyPath + " " + copyKey)) << m_other.log();
    ASSERT_TRUE(m_other.ok("waitdownload " + copyPath + " " + copyKey + wait)) << m_other.log();
    auto sha1Of = [&](const std::string& group, const std::string& key) {
        const std::string line = m_other.command("localcopy " + group + " " + key).back();
        return line.find("sha1=") == std::string::npos ? std::string() : line.substr(line.find("sha1="));
    };
    const std::string original = sha1Of("withcopy", copiedKey);
    EXPECT_FALSE(original.empty()) << m_other.log();
    EXPECT_EQ(original, sha1Of(copyPath, copyKey));

    // No local copy of the latest version: a group made through the
    // source's own class, its versions replicated under the new path,
    // naming their source, with no bytes of their own.
    const std::string replica = answer(embed, "replicate " + groupPath("byref") + " " + dest + " cache");
    const std::string replicaPath = field(replica, "path");
    ASSERT_EQ("1", field(replica, "saved")) << replica << embed.log();
    EXPECT_NE(groupPath("byref"), replicaPath);
    EXPECT_EQ(latestKey, field(replica, "latest")) << replica;
    EXPECT_EQ("0", field(replica, "local")) << replica;
    EXPECT_EQ("-", field(replica, "cache")) << replica;
    ASSERT_TRUE(m_other.ok("waitfield " + replicaPath + " global_map *" + wait)) << embed.log() << m_other.log();
    // Every version this computer holds of the source (it keeps no older
    // one of a file it never fetched) names the source and has no content
    // of its own.
    const std::vector<std::string> versions = storedFields(replicaPath, "version");
    const std::string source = "source_dsid '" + groupPath("byref") + "'";
    EXPECT_NE(versions.end(), std::find(versions.begin(), versions.end(), latestKey + " " + source)) << embed.log();
    for (const std::string& line : versions) {
        SCOPED_TRACE(line);
        if (line.find(" source_dsid ") != std::string::npos)
            EXPECT_NE(std::string::npos, line.find(source));
        EXPECT_EQ(std::string::npos, line.find(" present_on_server true"));
    }
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

} // namespace
