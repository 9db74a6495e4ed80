// A change made alone does not wait behind a whole tree: the folders the
// files lie in take turns in A's upload queue, so a file written in another
// folder after every file of a tree was queued goes up among the tree's
// first files, not after its last, and the tree still arrives whole on B.
// A and B run the folder sync engine on one root of one account through an
// ovserver over loopback, each on the desktop program's volume (on the
// tests' own, which syncs every commit, B would take minutes over the tree);
// A reaches the service through a relay that can hold the connections A's
// upload lanes open, while its records keep flowing on the one it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OvFsRoadTestUtil.h"
#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestServer.h"
#include "OvTestTcpRelay.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTurnFolders = 3;
// Under a sanitizer every file costs several times as much: a smaller tree
// keeps the case well within a minute and still far longer than a round.
#if defined(OV_SANITIZER_BUILD)
constexpr int kTurnFilesPerFolder = 40;
#else
constexpr int kTurnFilesPerFolder = 100;
#endif
constexpr int kTurnTreeFiles = kTurnFolders * kTurnFilesPerFolder;

std::string turnsRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : "<missing>";
}

int turnsFilesBelow(const std::string& root)
{
    int files = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            ++files;
    return files;
}

class OvFsTurnsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rootA = m_homes.file("a") + "/sync";
        m_rootB = m_homes.file("b") + "/sync";
        fs::create_directories(m_rootA);
        fs::create_directories(m_rootB);
        ASSERT_TRUE(m_server.start()) << m_server.output();
        m_relay = std::make_unique<OvTestTcpRelay>(m_server.port());
        m_a.setServerPort(m_relay->port());
        for (OvTestClient* client : {&m_a, &m_b})
            client->setDesktopVolume(true);
        ASSERT_TRUE(startRoadClient(m_a, m_homes.file("a"), "5301"));
        ASSERT_TRUE(startRoadClient(m_b, m_homes.file("b"), "5302"));
        ASSERT_TRUE(m_a.ok("fsroot sync " + m_rootA) && m_b.ok("rootinfo sync 1 60", 90) &&
                    m_b.ok("fsroot sync " + m_rootB))
            << diagnostics();
        for (OvTestClient* client : {&m_a, &m_b}) {
            ASSERT_TRUE(client->ok("fsstart 30", 60)) << diagnostics();
            ASSERT_EQ("ok", client->command("fsroots 1 30", 60).back()) << diagnostics();
        }
    }
    void TearDown() override { stopRoadClientsAndServer(m_server, {&m_a, &m_b}); }

    std::string diagnostics() { return roadDiagnostics(m_server, m_a, m_b); }

    ::testing::AssertionResult eventually(const std::function<bool()>& done, const std::string& what)
    {
        return roadEventually(done, what, [this] { return diagnostics(); });
    }

    // The file groups whose uploads A completed, in the order it completed
    // them (its log's account of each).
    std::vector<std::string> uploadsCompletedOnA()
    {
        static const std::string kCompleted = "Completed upload of ";
        std::vector<std::string> groups;
        std::istringstream log(m_a.log());
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find(kCompleted);
            if (at == std::string::npos)
                continue;
            const std::string key = line.substr(at + kCompleted.size(), line.find(' ', at + kCompleted.size()) -
                                                                            at - kCompleted.size());
            groups.push_back(key.substr(0, key.rfind('/')));
        }
        return groups;
    }

    OvTempDir m_homes;
    OvTestServer m_server{OvTestServer::clientService()};
    std::unique_ptr<OvTestTcpRelay> m_relay;
    OvTestClient m_a{m_server};
    OvTestClient m_b{m_server};
    std::string m_rootA;
    std::string m_rootB;
};

} // namespace

// Every file of a tree in three folders is queued for upload on A while its
// upload lanes cannot reach the service; then one file is written in another
// folder. Once the lanes pass, the lone file goes up within the first round
// of the folders' turns, so most of the tree goes up after it; B ends with
// all of it.
TEST_F(OvFsTurnsEndToEndTest, AFileAloneInAnotherFolderGoesUpAheadOfMostOfATreeQueuedBeforeIt)
{
    fs::create_directories(m_rootA + "/other");
    ASSERT_TRUE(eventually([&] { return fs::is_directory(m_rootB + "/other"); }, "other/ on B"));

    // A has uploaded nothing yet: its lanes connect with the first upload.
    m_relay->holdNewConnections();
    for (int folder = 0; folder < kTurnFolders; ++folder) {
        const std::string path = m_rootA + "/tree/d" + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < kTurnFilesPerFolder; ++file)
            ovTestWriteFile(path + "/f" + std::to_string(file) + ".txt", "tree file " + std::to_string(file));
    }
    // No content leaves A meanwhile: the whole tree waits in its queue (the
    // first files on the held lanes) before the lone file joins it.
    bool queued = m_a.ok("waitqueueduploads " + std::to_string(kTurnTreeFiles) + " 60", 90);
    if (queued)
        ovTestWriteFile(m_rootA + "/other/alone.txt", "alone");
    queued = queued && m_a.ok("waitqueueduploads " + std::to_string(kTurnTreeFiles + 1) + " 60", 90);
    m_relay->releaseHeldConnections();
    ASSERT_TRUE(queued) << diagnostics();

    ASSERT_TRUE(eventually([&] { return turnsRead(m_rootB + "/other/alone.txt") == "alone"; }, "alone.txt on B"));
    ASSERT_TRUE(eventually([&] { return turnsFilesBelow(m_rootB + "/tree") == kTurnTreeFiles; }, "the tree on B"));

    std::string alone;
    for (const std::string& line : m_a.command("fsrecord " + m_rootA + "/other/alone.txt"))
        if (line.compare(0, 7, "record ") == 0)
            alone = line.substr(7, line.find(' ', 7) - 7);
    ASSERT_FALSE(alone.empty()) << diagnostics();
    const std::vector<std::string> completed = uploadsCompletedOnA();
    ASSERT_EQ(static_cast<size_t>(kTurnTreeFiles + 1), completed.size()) << diagnostics();
    const size_t position = static_cast<size_t>(std::find(completed.begin(), completed.end(), alone) - completed.begin());
    ASSERT_LT(position, completed.size()) << alone << " not among " << ::testing::PrintToString(completed);
    // Served once the folders have had a turn or two each (plus what the
    // lanes carried when it came), not after the tree.
    EXPECT_LT(position, static_cast<size_t>(kTurnTreeFiles / 2))
        << "the lone file went up as upload " << position + 1 << " of " << completed.size();
}
