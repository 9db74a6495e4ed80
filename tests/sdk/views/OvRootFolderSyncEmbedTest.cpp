// Root folder sync completion as an embedding program registers for it
// (ovembed, the API's headers alone) against a real service on loopback:
// the first sign that the account's folder records are here tells the
// program once, on the core's thread, whenever the program registered:
// before the sign-in, while the first download runs, or after it ended.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestServer.h"

namespace {

constexpr int kRootSyncEmbedWaitSeconds = 40;

// What the other computer puts in the account, and when the program
// registers for the first time.
struct RootSyncCase {
    const char* name;
    enum Content { Nothing, AFile, PicturesRoot } content;
    bool registerBeforeSignIn;
    // The first report; null when either answer is right (both sources may
    // come first).
    const char* first;
    // The report of a registration made after the first report.
    const char* again;
};

class OvRootFolderSyncEmbedTest : public ::testing::TestWithParam<RootSyncCase> {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()) << m_server.output(); }

    // Waits for the event and keeps every line printed up to it.
    bool heard(OvTestEmbed& embed, const std::string& event)
    {
        const std::vector<std::string> answer =
            embed.command("wait " + event + " " + std::to_string(kRootSyncEmbedWaitSeconds));
        m_seen.insert(m_seen.end(), answer.begin(), answer.end() - 1);
        return answer.back() == "ok";
    }
    // Until count lines of the event have been printed; a wait that ended
    // on another event may have printed them already.
    bool heardCount(OvTestEmbed& embed, const std::string& event, size_t count)
    {
        while (lines(event).size() < count) {
            if (!heard(embed, event))
                return false;
        }
        return true;
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& line : m_seen) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        }
        return found;
    }
    std::string seen() const
    {
        std::string text;
        for (const std::string& line : m_seen)
            text += line + "\n";
        return text;
    }

    OvTestServer m_server{OvTestServer::clientService()};
    std::vector<std::string> m_seen;
};

TEST_P(OvRootFolderSyncEmbedTest, EachRegistrationIsToldOnceOnTheCoresThread)
{
    const RootSyncCase& c = GetParam();
    std::unique_ptr<OvTestClient> other;
    std::string recordPath;
    OvTempDir files;
    if (c.content != RootSyncCase::Nothing) {
        other = std::make_unique<OvTestClient>(m_server);
        ASSERT_TRUE(other->start()) << other->log();
    }
    if (c.content == RootSyncCase::PicturesRoot) {
        // There before this computer signs in; the stored type of the
        // account's pictures folder, linked to no computer.
        ASSERT_TRUE(other->ok("roottype pictures 6")) << other->log();
        const std::vector<std::string> path = other->command("path");
        ASSERT_EQ(0u, path.back().compare(0, 3, "ok ")) << path.back();
        recordPath = path.back().substr(3) + "/pictures";
    }

    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_TRUE(embed.start()) << embed.log();
    ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
    if (c.registerBeforeSignIn)
        ASSERT_TRUE(embed.ok("rootsync"));
    ASSERT_TRUE(embed.ok("connect"));
    ASSERT_TRUE(heard(embed, "session created")) << seen() << embed.log();
    if (!c.registerBeforeSignIn)
        ASSERT_TRUE(embed.ok("rootsync"));
    if (c.content == RootSyncCase::AFile) {
        ovTestWriteFile(files.file("note.txt"), "a note");
        ASSERT_TRUE(other->ok("addfile note " + files.file("note.txt"))) << other->log();
    }
    ASSERT_TRUE(heardCount(embed, "rootsync", 1)) << seen() << embed.log();
    const std::vector<std::string> first = lines("rootsync");
    ASSERT_EQ(first.size(), 1u) << seen();
    if (c.first)
        EXPECT_EQ(first[0], c.first) << seen();
    else
        EXPECT_EQ(first[0].substr(first[0].size() - 6), " other") << seen();

    // A registration after the report is a new one, told although the
    // folder records arrived before it (the first download may be over).
    if (!recordPath.empty())
        ASSERT_TRUE(embed.ok("haverecord " + recordPath + " " + std::to_string(kRootSyncEmbedWaitSeconds)))
            << embed.log();
    ASSERT_TRUE(embed.ok("rootsync"));
    ASSERT_TRUE(heardCount(embed, "rootsync", 2)) << seen() << embed.log();
    // After the unregistration nothing more comes.
    ASSERT_TRUE(embed.ok("unrootsync"));
    const std::vector<std::string> rest = embed.command("events");
    m_seen.insert(m_seen.end(), rest.begin(), rest.end() - 1);
    const std::vector<std::string> all = lines("rootsync");
    ASSERT_EQ(all.size(), 2u) << seen();
    EXPECT_EQ(all[1], c.again) << seen() << embed.log();
    EXPECT_EQ(0, embed.quit()) << embed.log();
}

const RootSyncCase kRootSyncCases[] = {
    // A file, not one of the account's standard folders, came first.
    {"AFileAfterSignIn", RootSyncCase::AFile, false, "rootsync 0 other", "rootsync 0 other"},
    // Registered before anyone signed in: the user's bucket is watched
    // from the sign-in on.
    {"AFileBeforeSignIn", RootSyncCase::AFile, true, "rootsync 0 other", "rootsync 0 other"},
    // Nothing to see: the end of the first download tells, and once it has
    // ended a new registration is told by what is here (nothing).
    {"AnEmptyAccount", RootSyncCase::Nothing, false, "rootsync 0 other", "rootsync 0 other"},
    {"AnEmptyAccountBeforeSignIn", RootSyncCase::Nothing, true, "rootsync 0 other", "rootsync 0 other"},
    // The first download or the root folder may come first; once here, the
    // root folder is the answer.
    {"AnUnlinkedPicturesRoot", RootSyncCase::PicturesRoot, false, nullptr, "rootsync 1 other"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OvRootFolderSyncEmbedTest, ::testing::ValuesIn(kRootSyncCases),
                         [](const ::testing::TestParamInfo<RootSyncCase>& info) { return info.param.name; });

} // namespace
