// Two client computers on one account, each an ovtestclient process, synced
// through an ovserver over loopback: records and removals travel from one
// client through the service to the other, and the sync survives the loss of
// the server and of a client in the middle of a download or of applying a
// stream of changes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "OvTestClient.h"
#include "OvTestServer.h"

namespace {

using Records = std::map<std::string, std::string>;

// A restart waits one second instead of ten, so that a lost server costs the
// test little time. A restart that finds no server is one more loss in a
// row, and the server is kept away for several of them.
// The waits below only bound a hang: a slow machine under the sanitizers
// needs minutes for what takes seconds elsewhere. The one timed bound is the
// catch-up after the server is back, which a restart delay grown while it
// was away would break.
constexpr int kRestartDelayMs = 1000;
// Restarts that find the server away before it comes back: without a cap on
// the growth, the next would wait eight times the first delay.
constexpr unsigned kRestartsWhileAway = 4;

// Records of the download a client is killed in: three pages of them, so
// that the kill lands after the first page and before the last. The sanitizer
// builds, many times slower per record, take the same three pages at a fifth
// of the sync manager's thousand records a page; the others its own pages.
#if defined(OV_SANITIZER_BUILD)
constexpr int kDownloadPageSize = 200;
#else
constexpr int kDownloadPageSize = 0;
#endif
constexpr size_t kDownloadRecords = 3 * (kDownloadPageSize > 0 ? kDownloadPageSize : 1000);

// The service with the channels a client opens: the volume relay and new
// volume ids.
OvTestServer::Options syncServer()
{
    return OvTestServer::clientService();
}

std::string tail(const std::string& text)
{
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

std::string diagnostics(OvTestServer& server, OvTestClient& a, OvTestClient& b)
{
    return "--- server\n" + server.output() + "--- client A\n" + a.log() + "--- client B\n" + b.log();
}

// What the service holds under the user's path: everything a fresh client
// downloads.
Records serverRecords(OvTestServer& server, size_t expected)
{
    OvTestClient fresh(server);
    if (!fresh.start())
        return {{"fresh client did not start", fresh.log()}};
    const std::string waited = fresh.command("waitcount " + std::to_string(expected) + " 120", 180).back();
    if (waited.compare(0, 2, "ok") != 0)
        return {{"fresh client: " + waited, fresh.log()}};
    Records records = fresh.records();
    fresh.quit();
    return records;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

class OvSyncEndToEndTest : public ::testing::Test {
protected:
    // The server, then the clients asked for.
    void startAll(bool withB = true)
    {
        ASSERT_TRUE(server.start()) << server.output();
        ASSERT_TRUE(a.start()) << a.log();
        if (withB) {
            ASSERT_TRUE(b.start()) << b.log();
        }
    }
    // Every process ends cleanly.
    void stopAll()
    {
        EXPECT_EQ(0, a.quit()) << a.log();
        EXPECT_EQ(0, b.quit()) << b.log();
        EXPECT_EQ(0, server.stop()) << tail(server.output());
    }

    OvTestServer server{syncServer()};
    OvTestClient a{server, kRestartDelayMs};
    OvTestClient b{server, kRestartDelayMs};
};

TEST_F(OvSyncEndToEndTest, RecordsAndRemovalsTravelBetweenTwoClientsThroughTheServer)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    // One account: both clients work in the same path.
    EXPECT_EQ(a.command("path"), b.command("path"));

    // Flags 12: kept on A. Saved first, so that the record after it, once on
    // B, shows it was passed over rather than late.
    ASSERT_TRUE(a.ok("savelocal secret s"));
    ASSERT_TRUE(a.ok("save from_a first"));
    ASSERT_TRUE(b.ok("waitvalue from_a first 120", 180)) << diagnostics(server, a, b);
    EXPECT_EQ("ok restarts=0 connected=1 sets=1", a.command("status").back());
    ASSERT_TRUE(b.ok("save from_b second"));
    ASSERT_TRUE(a.ok("waitvalue from_b second 120", 180)) << diagnostics(server, a, b);
    // An edit travels as the new value, not as a second record.
    ASSERT_TRUE(b.ok("save from_a edited"));
    ASSERT_TRUE(a.ok("waitvalue from_a edited 120", 180)) << diagnostics(server, a, b);

    // A removal on B reaches A.
    ASSERT_TRUE(b.ok("remove from_b"));
    ASSERT_TRUE(a.ok("waitgone from_b 120", 180)) << diagnostics(server, a, b);

    const Records expected{{"from_a", "edited"}};
    EXPECT_EQ((Records{{"from_a", "edited"}, {"secret", "s"}}), a.records());
    EXPECT_EQ(expected, b.records());
    EXPECT_EQ(expected, serverRecords(server, 1));
    stopAll();
}

TEST_F(OvSyncEndToEndTest, ServerKilledMidSyncRestartsEachClientOnceAndNothingIsLostOrDuplicated)
{
    ASSERT_NO_FATAL_FAILURE(startAll());

    // A stream of changes from A, the server lost while it is on its way.
    ASSERT_TRUE(a.ok("savemany before_ 200 x", 600));
    ASSERT_TRUE(b.ok("wait before_0 120", 180)) << diagnostics(server, a, b);
    server.stop(SIGKILL);
    // Both sides change while the server is away, and each tries to reach
    // it again several times.
    ASSERT_TRUE(a.ok("save during_a a"));
    ASSERT_TRUE(b.ok("save during_b b"));
    const std::string awayRestarts = "waitrestarts " + std::to_string(kRestartsWhileAway) + " 120";
    ASSERT_TRUE(a.ok(awayRestarts, 180)) << a.log();
    ASSERT_TRUE(b.ok(awayRestarts, 180)) << b.log();
    ASSERT_TRUE(server.start()) << server.output();

    // Each client resumes within its first restart delay of the server's
    // return, however long it was away: every attempt that found the server
    // away was followed by the first delay, never by one grown while it was
    // away (read from the client's own account of its delays, not from the
    // machine's pace).
    const std::string firstDelay = "reconnecting in " + std::to_string((kRestartDelayMs + 999) / 1000) + " s";
    for (OvTestClient* client : {&b, &a}) {
        ASSERT_TRUE(client->ok("waitcount 202 120", 180)) << diagnostics(server, a, b);
        const std::string log = client->log();
        EXPECT_EQ(count(log, "reconnecting in "), count(log, firstDelay)) << log;
        EXPECT_LE(kRestartsWhileAway - 1, count(log, firstDelay)) << log;
    }
    const Records onA = a.records();
    EXPECT_EQ(202u, onA.size());
    EXPECT_EQ(onA, b.records());
    EXPECT_EQ(onA, serverRecords(server, 202));

    // Connected again, its one sync set kept. Each restart that found the
    // server away is logged as one more loss in a row. Nothing else restarts
    // the sync.
    for (OvTestClient* client : {&a, &b}) {
        const std::string status = client->command("status").back();
        unsigned restarts = 0;
        ASSERT_EQ(1, std::sscanf(status.c_str(), "ok restarts=%u connected=1 sets=1", &restarts))
            << status << "\n" << client->log();
        EXPECT_EQ(status, "ok restarts=" + std::to_string(restarts) + " connected=1 sets=1");
        EXPECT_LE(kRestartsWhileAway, restarts) << client->log();
        EXPECT_EQ(restarts - 1, count(client->log(), "times in a row")) << client->log();
    }
    stopAll();
}

TEST_F(OvSyncEndToEndTest, ClientKilledDuringItsDownloadConvergesAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(startAll(false));
    const std::string n = std::to_string(kDownloadRecords);
    // Saved a hundred to a transaction: what is tested is B's download, and
    // thousands of single commits took A longer than its upload of them.
    ASSERT_TRUE(a.ok("savemany r " + n + " v 100", 600));
    // All of A's records are on the server once a fresh client sees them all.
    ASSERT_EQ(kDownloadRecords, serverRecords(server, kDownloadRecords).size()) << server.output() << a.log();

    b.setDownloadPageSize(kDownloadPageSize);
    ASSERT_TRUE(b.start()) << b.log();
    // Killed once the first page has arrived and before the last.
    ASSERT_TRUE(b.ok("waitcount 1 120", 180)) << b.log();
    b.kill();
    ASSERT_TRUE(b.start()) << b.log();
    ASSERT_TRUE(b.ok("waitcount " + n + " 300", 360)) << diagnostics(server, a, b);
    const Records onB = b.records();
    EXPECT_EQ(kDownloadRecords, onB.size());
    EXPECT_EQ(a.records(), onB);
    stopAll();
}

// B has finished its initial sync and applies A's changes as they stream in,
// many to a local transaction, when it is killed: what it recorded as
// applied must be stored, or the restart, which asks only for changes after
// it, would never bring those records.
TEST_F(OvSyncEndToEndTest, ClientKilledWhileApplyingChangesConvergesAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_TRUE(a.ok("save seed s"));
    ASSERT_TRUE(b.ok("wait seed 120", 180)) << diagnostics(server, a, b);

    const size_t changes = kDownloadRecords;
    ASSERT_TRUE(a.ok("savemany c " + std::to_string(changes) + " v 100", 600));
    ASSERT_TRUE(b.ok("wait c0 120", 180)) << diagnostics(server, a, b);
    b.kill();
    ASSERT_TRUE(b.start()) << b.log();
    const std::string all = std::to_string(changes + 1);
    ASSERT_TRUE(b.ok("waitcount " + all + " 300", 360)) << diagnostics(server, a, b);
    const Records onB = b.records();
    EXPECT_EQ(changes + 1, onB.size());
    EXPECT_EQ(a.records(), onB);
    stopAll();
}
