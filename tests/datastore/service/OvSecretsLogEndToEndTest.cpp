// No secret reaches a log at the most detailed level: the service creates its
// users from the configuration, a client process logs in (and saves the
// login), then starts again and logs in with the saved login, while both
// sides log everything. The salt and hash are read back from the client's
// saved login afterwards and searched for in every form a log could carry
// them, the password too. The client's data folder keeps them to its owner.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreLoginInfo.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvRecord.h"
#include "OvSqliteDatabase.h"
#include "OvTestClient.h"
#include "OvTestSecretForms.h"
#include "OvTestServer.h"

namespace {

constexpr const char* kMostDetail = "debug3";

// Polls the client's status until it reports a connection; the command's
// own time-out bounds a hang.
bool waitConnected(OvTestClient& client)
{
    for (int i = 0; i < 600; ++i) {
        const std::vector<std::string> answer = client.command("status", 60);
        if (answer.back().find("connected=1") != std::string::npos)
            return true;
        if (answer.back().compare(0, 2, "ok") != 0)
            return false;
        client.command("wait nothing-here 0.1", 60);
    }
    return false;
}

// The login the client saved in its data directory, read from the database
// file once the client has ended.
bool savedLogin(const OvTestClient& client, OvLoginInfo& out)
{
    OvSqliteDatabase db(OvPath(ovFromOsString(client.dataDirectory())), L"client.sqlite");
    db.open();
    OvDsId path;
    OvDsIdManager::instance().getLoginInfoDsId(path);
    OvRecord record;
    const bool found = db.getRecord(path, record, nullptr) == 0;
    db.close();
    if (!found)
        return false;
    OvDatastoreLoginInfo saved;
    saved.load(record);
    out = saved.getLoginInfo();
    return true;
}

} // namespace

TEST(OvSecretsLogEndToEndTest, NoSecretOfUserCreationLoginOrSavedLoginRestartIsLogged)
{
    OvTestServer::Options options = OvTestServer::clientService();
    options.logLevel = kMostDetail;
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();

    OvTestClient client(server, 0, kMostDetail);
    ASSERT_TRUE(client.start()) << client.log();
    ASSERT_TRUE(waitConnected(client)) << client.log();
    ASSERT_EQ(0, client.quit()) << client.log();
    const std::string firstRun = client.log();
    // The first start asks the configured login handler for the password.
    ASSERT_NE(std::string::npos, firstRun.find("getLogin() called")) << firstRun;

    ASSERT_TRUE(client.start()) << client.log();
    ASSERT_TRUE(waitConnected(client)) << client.log();
    ASSERT_EQ(0, client.quit()) << client.log();
    const std::string bothRuns = client.log();
    // The restart logs in with the saved login, asking nobody.
    const std::string restart = bothRuns.substr(firstRun.size());
    ASSERT_NE(std::string::npos, restart.find("Login success")) << restart;
    EXPECT_EQ(std::string::npos, restart.find("getLogin() called")) << restart;
    EXPECT_EQ(0, server.stop()) << server.output();

    // The data folder holds the saved login: it and every file in it (the
    // database's log and shared-memory files too) are the owner's alone.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::perms::owner_all, fs::status(client.dataDirectory()).permissions() & fs::perms::all);
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(client.dataDirectory())) {
        if (!entry.is_regular_file())
            continue;
        files.push_back(entry.path().filename().string());
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, entry.status().permissions() & fs::perms::all)
            << entry.path();
    }
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "client.sqlite"));

    OvLoginInfo login;
    ASSERT_TRUE(savedLogin(client, login));
    ASSERT_FALSE(login.getPasswordSalt().empty());
    ASSERT_FALSE(login.getPasswordHash().empty());
    const std::string password = OvTestServer::kPassword;
    const std::vector<std::vector<uint8_t>> secrets = {login.getPasswordSalt(), login.getPasswordHash(),
                                                       std::vector<uint8_t>(password.begin(), password.end())};
    // The logs are full ones: the records holding the secrets were logged,
    // with their secrets hidden.
    EXPECT_NE(std::string::npos, bothRuns.find("<hidden>"));
    EXPECT_NE(std::string::npos, server.output().find("<hidden>"));
    EXPECT_EQ("", ovFindSecret(bothRuns, secrets)) << "client log";
    EXPECT_EQ("", ovFindSecret(server.output(), secrets)) << "server log";
}
