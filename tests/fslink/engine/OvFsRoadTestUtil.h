// What the folder sync end-to-end tests ask of a plain client reading the
// account: its groups by display name, a group's versions, and the logs to
// print when a step fails.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OvTestClient.h"
#include "OvTestPatience.h"
#include "OvTestServer.h"

// A sanitizer's run hashes and copies each byte at a fraction of the speed:
// there the large file is smaller, so a test stays well within a minute.
#if defined(OV_SANITIZER_BUILD)
constexpr size_t kRoadLargeSize = 8u << 20;
#else
constexpr size_t kRoadLargeSize = 100u << 20;
#endif

// size bytes that neither compress nor repeat (a shift-register sequence).
inline std::string roadNoise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < bytes.size(); i += sizeof(state)) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::memcpy(&bytes[i], &state, std::min(sizeof(state), bytes.size() - i));
    }
    return bytes;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

inline std::string roadDiagnostics(OvTestServer& server, OvTestClient& a, OvTestClient& b)
{
    return "--- server\n" + server.output() + "--- A\n" + a.log() + "--- B\n" + b.log();
}

// Waits until done holds, looking every 50 ms (another process's state is
// watched), within the tests' patience; on time-out, what and the
// diagnostics.
inline ::testing::AssertionResult roadEventually(const std::function<bool()>& done, const std::string& what,
                                                 const std::function<std::string()>& diagnostics)
{
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "never " << what << "\n" << diagnostics();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
}

// The live file groups the client sees, by display name: their paths.
inline std::map<std::string, std::string> roadGroups(OvTestClient& client)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : client.command("groups")) {
        std::istringstream in(line);
        std::string path;
        std::string name;
        if (line.compare(0, 3, "ok ") != 0 && (in >> path >> name))
            out[name] = path;
    }
    return out;
}

// The keys of the group's versions.
inline std::vector<std::string> roadVersions(OvTestClient& client, const std::string& path)
{
    std::vector<std::string> keys;
    for (const std::string& line : client.command("fileinfo " + path)) {
        std::istringstream in(line);
        std::string what;
        std::string key;
        std::string field;
        if ((in >> what >> key >> field) && what == "version" && field == "total_size")
            keys.push_back(key);
    }
    return keys;
}

// A client on the home, its workspace bound to this computer.
inline ::testing::AssertionResult startRoadClient(OvTestClient& client, const std::string& home,
                                                 const std::string& computer)
{
    std::filesystem::create_directories(home);
    client.setHome(home);
    client.setExtraConfig("<this_computer id=\"" + computer + "\"/>\n");
    if (!client.start() || !client.ok("fsworkspace ws_" + computer))
        return ::testing::AssertionFailure() << client.log();
    return ::testing::AssertionSuccess();
}

// The end of a test: each client still running quits (its log shown should
// it fail to), then the server stops.
inline void stopRoadClientsAndServer(OvTestServer& server, std::initializer_list<OvTestClient*> clients)
{
    for (OvTestClient* client : clients) {
        if (client->isRunning()) {
            EXPECT_EQ(0, client->quit()) << client->log();
        }
    }
    if (server.isRunning()) {
        EXPECT_EQ(0, server.stop()) << server.output();
    }
}

// Two computers, A and B, on their homes, with the root folder "sync" mapped
// to "<home>/sync" on each: A makes it, B maps it once A's record has
// arrived. Their engines are not started yet.
inline ::testing::AssertionResult mapRoadRootsOnTwoComputers(OvTestServer& server, OvTestClient& a,
                                                            const std::string& homeA, const std::string& computerA,
                                                            OvTestClient& b, const std::string& homeB,
                                                            const std::string& computerB)
{
    if (!server.start())
        return ::testing::AssertionFailure() << server.output();
    const std::string rootA = homeA + "/sync";
    const std::string rootB = homeB + "/sync";
    std::filesystem::create_directories(rootA);
    std::filesystem::create_directories(rootB);
    for (auto result : {startRoadClient(a, homeA, computerA), startRoadClient(b, homeB, computerB)})
        if (!result)
            return result;
    if (!a.ok("fsroot sync " + rootA) || !b.ok("rootinfo sync 1 60", 90) || !b.ok("fsroot sync " + rootB))
        return ::testing::AssertionFailure() << roadDiagnostics(server, a, b);
    return ::testing::AssertionSuccess();
}
