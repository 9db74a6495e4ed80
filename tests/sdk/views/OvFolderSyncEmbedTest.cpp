// A sync folder added the way a program adds one, through the API's headers
// alone (ovembed), against a real service on loopback: this computer's
// workspace is made, a root folder is mapped to a local folder and saved,
// and from then on what is written there reaches the account, and what
// another computer of the account puts in the folder reaches the disk and
// the program's open files view, until the program stops syncing it. The
// GUI's whole road runs here too: a file of the other computer fetched on
// request while the status events list its transfer, and the program told
// when the account's folders have arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OvTempDir.h"
#include "OvTestClient.h"
#include "OvTestEmbed.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"
#include "OvTestSha1.h"
#include "OvTestStorageService.h"

namespace {

constexpr int kFolderSyncWaitSeconds = 45;

// The bytes of the file; "<missing>" when it cannot be read.
std::string folderSyncRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text after "ok " of a command's last line; empty when it failed.
std::string folderSyncAnswer(const std::vector<std::string>& lines)
{
    return lines.back().compare(0, 3, "ok ") == 0 ? lines.back().substr(3) : std::string();
}

class OvFolderSyncEmbedTest : public ::testing::Test {
protected:
    OvFolderSyncEmbedTest() : m_server(OvTestServer::clientService()) {}
    explicit OvFolderSyncEmbedTest(OvTestServer::Options options) : m_server(std::move(options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.output();
        m_local = m_dir.file("Sync");
        std::filesystem::create_directories(m_local);
    }

    std::string diagnostics(OvTestEmbed& embed, OvTestClient& other)
    {
        return "--- events\n" + embed.seen() + "--- ovembed\n" + embed.log() + "--- other client\n" + other.log() +
               "--- server\n" + m_server.output();
    }

    // Signed in with a workspaces view, this computer's workspace made;
    // command (when not empty) sent once signed in, before the workspace.
    void signInWithLocalWorkspace(OvTestEmbed& embed, OvTestClient& other, const std::string& command)
    {
        ASSERT_TRUE(embed.start()) << embed.log();
        ASSERT_TRUE(embed.ok("workspaces"));
        ASSERT_TRUE(embed.ok(std::string("credentials ") + OvTestServer::kUserName + " " + OvTestServer::kPassword));
        ASSERT_TRUE(embed.ok("connect"));
        ASSERT_TRUE(embed.heard("workspaces needed 0", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
        if (!command.empty())
            ASSERT_TRUE(embed.ok(command));
        ASSERT_TRUE(embed.ok("createlocal Laptop"));
        ASSERT_TRUE(embed.heard("workspaces complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    }

    // The other client's group whose display name is name, and a version
    // key of it (the one a new file has), once both are there.
    static bool findGroup(OvTestClient& other, const std::string& name, std::string& group, std::string& key)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : other.command("groups")) {
                std::istringstream in(line);
                std::string path, display;
                if (line.compare(0, 3, "ok ") != 0 && (in >> path >> display) && display == name)
                    group = path;
            }
            if (!group.empty()) {
                for (const std::string& line : other.command("fileinfo " + group)) {
                    std::istringstream in(line);
                    std::string what, version, field;
                    if ((in >> what >> version >> field) && what == "version" && field == "total_size")
                        key = version;
                }
                if (!key.empty())
                    return true;
            }
            // Another process's records are polled, not a thread of this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    OvTestServer m_server;
    OvTempDir m_dir;
    std::string m_local;
};

// Started before the server, whose configuration names its address.
struct OvRoadStorageHolder {
    OvTestStorageService m_service;
};

// The service keeps file content in the storage service stand-in, whose
// downloads the test can hold: a transfer then runs for as long as the test
// needs to see it listed.
class OvGuiRoadEmbedTest : public OvRoadStorageHolder, public OvFolderSyncEmbedTest {
protected:
    OvGuiRoadEmbedTest() : OvFolderSyncEmbedTest(options(m_service)) {}

    static OvTestServer::Options options(const OvTestStorageService& service)
    {
        OvTestServer::Options options = OvTestServer::clientService();
        // A held download waits on the stand-in far longer than it is held.
        options.extraConfig += "  <http_device read_wait_ms=\"60000\"/>\n"
                               "  <storage exceptions=\"true\">\n"
                               "    <provider type=\"orvantide-storage-service\">\n"
                               "      <class name=\"basic-file\" href=\"" +
                               service.url("/class/basic-file") +
                               "\"/>\n"
                               "    </provider>\n"
                               "  </storage>\n";
        return options;
    }
};

} // namespace

TEST_F(OvFolderSyncEmbedTest, AFolderAddedThroughTheApiSyncsBothWaysUntilItsSyncIsStopped)
{
    // The account's other computer: it reads what this one uploads and puts
    // a file into the folder.
    OvTestClient other(m_server);
    ASSERT_TRUE(other.start()) << other.log();

    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_NO_FATAL_FAILURE(signInWithLocalWorkspace(embed, other, ""));

    // Both views hear the new root folder while open.
    ASSERT_TRUE(embed.ok("rootfolders"));
    ASSERT_TRUE(embed.ok("foldersview"));
    ASSERT_TRUE(embed.heard("rootfolders complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    ASSERT_TRUE(embed.heard("folders complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    const std::string root = folderSyncAnswer(embed.command("addroot Sync " + m_local));
    ASSERT_FALSE(root.empty()) << diagnostics(embed, other);
    EXPECT_TRUE(embed.heard("rootfolder 0 Sync", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    EXPECT_TRUE(embed.heard("folder 0 Sync", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    EXPECT_EQ("ok " + m_local, embed.command("rootlocal " + root).back());
    // Given back while the program still drains its callbacks: a folders
    // view's one-time queries deliver to that thread, and one still running
    // when the program stops draining to delete the client holds the
    // client's shutdown.
    ASSERT_TRUE(embed.ok("closefolders"));
    ASSERT_TRUE(embed.ok("openfolder " + root + " 1"));
    ASSERT_TRUE(embed.heard("files complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);

    // Written here: the engine makes its file record in the folder, and the
    // other computer reads the same bytes from the service.
    const std::string written = "written on this computer\n";
    ovTestWriteFile(m_local + "/here.txt", written);
    EXPECT_TRUE(embed.heard("filemember 3 Sync here.txt", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    std::string group, key;
    ASSERT_TRUE(findGroup(other, "here.txt", group, key)) << diagnostics(embed, other);
    const std::string wait = " " + std::to_string(kFolderSyncWaitSeconds);
    ASSERT_TRUE(other.ok("waitupload " + group + " " + key + wait)) << diagnostics(embed, other);
    ASSERT_TRUE(other.ok("download " + group + " " + key)) << diagnostics(embed, other);
    ASSERT_TRUE(other.ok("waitdownload " + group + " " + key + wait)) << diagnostics(embed, other);
    EXPECT_NE(other.command("localcopy " + group + " " + key).back().find("sha1=" + OvTestSha1::of(written)),
              std::string::npos);

    // Put there by the other computer: the open view hears the new member,
    // and the engine places the bytes on this disk.
    const std::string put = "put there by the other computer\n";
    ovTestWriteFile(m_dir.file("there.txt"), put);
    const std::string putKey = folderSyncAnswer(other.command("putfile there " + root + " " + m_dir.file("there.txt")));
    ASSERT_FALSE(putKey.empty()) << diagnostics(embed, other);
    ASSERT_TRUE(other.ok("waitupload there " + putKey + wait)) << diagnostics(embed, other);
    EXPECT_TRUE(embed.heard("filemember 3 Sync there.txt", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    while (folderSyncRead(m_local + "/there.txt") != put && std::chrono::steady_clock::now() < deadline) {
        // Another process's disk is watched, not a thread of this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(put, folderSyncRead(m_local + "/there.txt")) << diagnostics(embed, other);

    // The stop reports its progress down to 0, done.
    ASSERT_TRUE(embed.ok("stopsync " + root + " " + m_local));
    EXPECT_TRUE(embed.heard("syncstatus 0", kFolderSyncWaitSeconds)) << diagnostics(embed, other);

    EXPECT_EQ(0, embed.quit()) << embed.log();
    EXPECT_EQ(0, other.quit()) << other.log();
}

TEST_F(OvGuiRoadEmbedTest, SignedInWithASyncFolderTheProgramFetchesAnotherComputersFileWhileItsTransferIsListed)
{
    ASSERT_TRUE(m_service.isRunning()) << m_service.log();
    OvTestClient other(m_server);
    ASSERT_TRUE(other.start()) << other.log();

    // Signed in, with live views, this computer's workspace and a sync
    // folder, as the GUI sets itself up; told once when the account's
    // folders have arrived.
    OvTestEmbed embed(m_server.host(), m_server.port());
    ASSERT_NO_FATAL_FAILURE(signInWithLocalWorkspace(embed, other, "rootsync"));
    ASSERT_TRUE(embed.ok("rootfolders"));
    ASSERT_TRUE(embed.heard("rootfolders complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    const std::string root = folderSyncAnswer(embed.command("addroot Sync " + m_local));
    ASSERT_FALSE(root.empty()) << diagnostics(embed, other);
    ASSERT_TRUE(embed.ok("openfolder " + root + " 1"));
    ASSERT_TRUE(embed.heard("files complete", kFolderSyncWaitSeconds)) << diagnostics(embed, other);

    // A file up from the folder.
    ovTestWriteFile(m_local + "/up.txt", "up from this computer\n");
    EXPECT_TRUE(embed.heard("filemember 3 Sync up.txt", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    std::string group, key;
    ASSERT_TRUE(findGroup(other, "up.txt", group, key)) << diagnostics(embed, other);
    const std::string wait = " " + std::to_string(kFolderSyncWaitSeconds);
    ASSERT_TRUE(other.ok("waitupload " + group + " " + key + wait)) << diagnostics(embed, other);

    // A file of the other computer, fetched on request: its download is held
    // at the storage service while the status events list it.
    const std::string bytes(300 * 1024, 'r');
    ovTestWriteFile(m_dir.file("road.bin"), bytes);
    const std::string pushed = folderSyncAnswer(other.command("pushfile road " + m_dir.file("road.bin") + wait));
    ASSERT_FALSE(pushed.empty()) << diagnostics(embed, other);
    const std::string userPath = folderSyncAnswer(other.command("path"));
    const std::string road = userPath + "/road";
    ASSERT_TRUE(embed.ok("haverecord " + road + wait)) << diagnostics(embed, other);
    ASSERT_TRUE(embed.ok("filesview"));
    m_service.hold("get");
    ASSERT_EQ("ok 1", embed.command("fetch " + road + " " + pushed + " - replace").back())
        << diagnostics(embed, other);
    ASSERT_TRUE(m_service.waitHeld("get")) << diagnostics(embed, other) << m_service.log();
    // The event lines these waits print are kept: the rest of the test
    // reads them too.
    std::string printed;
    bool listed = false;
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> lines = embed.command("wait status 5");
        for (auto line = lines.begin(); line + 1 < lines.end(); ++line) {
            printed += *line + "\n";
            listed = listed || (line->compare(0, 7, "status ") == 0 && line->find(" downloads=1") != std::string::npos);
        }
    }
    EXPECT_TRUE(listed) << diagnostics(embed, other);
    const std::string heard = folderSyncAnswer(embed.command("transfers"));
    EXPECT_NE("0", heard) << "the transfer listener heard no status event";
    m_service.release("get");
    ASSERT_TRUE(embed.heard("fetched " + road + " " + pushed, kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    const std::string seen = embed.seen();
    const size_t fetched = seen.find("fetched " + road + " " + pushed + " ");
    ASSERT_NE(std::string::npos, fetched);
    const size_t from = fetched + ("fetched " + road + " " + pushed + " ").size();
    EXPECT_TRUE(bytes == folderSyncRead(seen.substr(from, seen.find('\n', from) - from)));

    // The account's folders arrived: told once, on the core's thread.
    if (printed.find("rootsync ") == std::string::npos)
        ASSERT_TRUE(embed.heard("rootsync", kFolderSyncWaitSeconds)) << diagnostics(embed, other);
    std::string told = printed + embed.seen();
    const std::vector<std::string> rest = embed.command("events");
    for (auto line = rest.begin(); line + 1 < rest.end(); ++line)
        told += *line + "\n";
    const size_t first = told.find("rootsync ");
    ASSERT_NE(std::string::npos, first) << told;
    EXPECT_EQ("other", told.substr(first + 11, told.find('\n', first) - first - 11)) << told;
    EXPECT_EQ(std::string::npos, told.find("rootsync ", first + 1)) << told;

    EXPECT_EQ(0, embed.quit()) << embed.log();
    EXPECT_EQ(0, other.quit()) << other.log();
}
