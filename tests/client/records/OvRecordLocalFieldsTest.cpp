// What one computer keeps to itself never comes from another: every field a
// record type's exchange writes local is in the local-field table, and a
// peer's value of it is neither stored by the service nor kept by a client
// (two ovtestclient computers and an ovserver over loopback).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OvAuthToken.h"
#include "OvDsId.h"
#include "OvLocalFields.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvRemoteVolume.h"
#include "OvTestClient.h"
#include "OvTestLocalFieldRecords.h"
#include "OvTestOpenWatch.h"
#include "OvTestRelayConnector.h"
#include "OvTestServer.h"
#include "OvTestWireRecord.h"
#include "OvVolumeRelayClient.h"

namespace {

// The datastore object's bookkeeping: each store keeps them by its own
// rules, whoever sends them.
const std::set<std::string> kStoreBookkeeping = {"rsch", "clch", "tc", "fs"};

// The top-level fields the record's exchange wrote local.
std::set<std::string> writtenLocal(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        const OvRecordField field = record.getFieldAt(i);
        if ((field.getFlags() & OvRecordField::FLAG_LOCAL) && !kStoreBookkeeping.count(field.getName()))
            names.insert(field.getName());
    }
    return names;
}

// Of names, those the record holds (null: all of them, nothing to look in).
std::set<std::string> heldOf(const OvRecord* record, const std::set<std::string>& names)
{
    if (!record)
        return {"<no record>"};
    std::set<std::string> held;
    for (const std::string& name : names)
        if (record->findField(name.c_str()).isValid())
            held.insert(name);
    return held;
}

// Of names, those the client's copy of the record holds, from "fileinfo".
std::set<std::string> heldOn(OvTestClient& client, const std::string& record, const std::set<std::string>& names)
{
    const std::vector<std::string> info = client.command("fileinfo " + record);
    if (info.empty() || info.back() != "ok")
        return {"<no record>"};
    std::set<std::string> held;
    for (const std::string& line : info)
        for (const std::string& name : names)
            if (line.rfind("group " + name + " ", 0) == 0)
                held.insert(name);
    return held;
}

// An identifier's unique part is lower case.
std::string recordName(const char* prefix, const OvTestLocalFieldRecord& entry)
{
    std::string name = std::string(prefix) + entry.type;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

} // namespace

TEST(OvRecordLocalFieldsTest, EveryFieldATypeWritesLocalIsInTheTable)
{
    // Every type of the table is tried, and whatever its exchange writes
    // local is declared for it: a field written local but not declared
    // would travel from a peer and be kept.
    std::set<std::string> tried;
    for (const OvTestLocalFieldRecord& entry : ovTestLocalFieldRecords()) {
        SCOPED_TRACE(entry.type);
        const OvRecord record = ovThroughBytes(entry.make(OvPath(L"/ov/1/x"), L"x"));
        const std::set<std::string> written = writtenLocal(record);
        EXPECT_FALSE(written.empty());
        const std::vector<std::string>& declared = OvObjectManager::instance().localFields(record.getObjectType());
        std::set<std::string> undeclared;
        for (const std::string& name : written)
            if (std::find(declared.begin(), declared.end(), name) == declared.end())
                undeclared.insert(name);
        EXPECT_EQ(std::set<std::string>(), undeclared);
        for (const OvString& name : record.getObjectType().getChain())
            tried.insert(ovToOsString(name));
    }
    for (const OvLocalFieldRow& row : ovLocalFieldTable()) {
        // A version is a sub-record, tried through its group elsewhere.
        if (std::wstring(row.type) != L"OvFileInfo")
            EXPECT_EQ(1u, tried.count(ovToOsString(row.type))) << ovToOsString(row.type) << " is never tried";
        EXPECT_FALSE(row.fields.empty());
    }
}

TEST(OvRecordLocalFieldsTest, APeersLocalFieldsAreNeitherStoredByTheServiceNorKeptByAClient)
{
    OvTestServer::Options options = OvTestServer::clientService();
    options.accounts.push_back({OvTestServer::kUserName, OvTestServer::kPassword, OvTestServer::kDisplayName});
    options.accounts.push_back({"service@orvantide.com", "service-password", "Service",
                                OvTestRelayConnector::kServiceUserId,
                                OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER});
    OvTestServer server(options);
    ASSERT_TRUE(server.start()) << server.output();
    OvTestClient peer{server};
    OvTestClient home{server};
    peer.setExtraConfig("<this_computer id=\"2001\"/>\n");
    home.setExtraConfig("<this_computer id=\"2002\"/>\n");
    ASSERT_TRUE(peer.start()) << peer.log();
    ASSERT_TRUE(home.start()) << home.log();
    const auto diagnostics = [&] {
        return "--- server\n" + server.output() + "--- peer\n" + peer.log() + "--- home\n" + home.log();
    };
    const std::string working = peer.command("path").back().substr(3);

    // The peer saves every type with every local field set, none flagged.
    for (const OvTestLocalFieldRecord& entry : ovTestLocalFieldRecords())
        ASSERT_TRUE(peer.ok(std::string("savepeer ") + recordName("peer_", entry) + " " + entry.type))
            << entry.type << "\n" << peer.log();

    // The service as its own storage role reads it: what it holds, whole.
    OvTestRelayConnector connector(server, server.login(1));
    OvRemoteVolume service(1);
    service.setServerAddr(server.address());
    service.setSharesLocalFields(true);
    OvTestOpenWatch watch;
    service.getChannel(0).registerStatusListener(&watch);
    service.connect(true, true, 0);
    ASSERT_TRUE(watch.wait()) << diagnostics();
    service.getChannel(0).removeStatusListener(&watch);
    const OvAuthToken token = OvTestRelayConnector::serviceToken();

    for (const OvTestLocalFieldRecord& entry : ovTestLocalFieldRecords()) {
        SCOPED_TRACE(entry.type);
        const std::string name = recordName("peer_", entry);
        const std::set<std::string> local = writtenLocal(entry.make(OvPath(L"/ov/1/x"), L"x"));
        ASSERT_TRUE(home.ok("waitfield " + name + " dn * 120", 180)) << diagnostics();
        EXPECT_EQ(std::set<std::string>(), heldOn(home, name, local)) << "kept by the other computer";
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(0, service.getRecord(token, OvDsId(ovFromOsString(working + "/" + name)), stored)) << diagnostics();
        EXPECT_EQ(std::set<std::string>(), heldOf(stored.get(), local)) << "stored by the service";
    }

    // A record that holds them on the service (its own storage role saved
    // it): a client's own rule leaves them out of what it reads and keeps.
    for (const OvTestLocalFieldRecord& entry : ovTestLocalFieldRecords()) {
        SCOPED_TRACE(entry.type);
        const std::string name = recordName("service_", entry);
        const OvPath path(ovFromOsString(working + "/" + name));
        OvRecord record = entry.make(path, ovFromOsString(name));
        const std::set<std::string> local = writtenLocal(record);
        ovTestUnflagged(record);
        service.setSharesLocalFields(true);
        ASSERT_EQ(0, service.saveRecord(token, record, 0)) << diagnostics();
        std::unique_ptr<OvRecord> stored;
        ASSERT_EQ(0, service.getRecord(token, OvDsId(path), stored)) << diagnostics();
        ASSERT_EQ(local, heldOf(stored.get(), local)) << "the service keeps its own storage role's fields";

        service.setSharesLocalFields(false);
        std::unique_ptr<OvRecord> read;
        ASSERT_EQ(0, service.getRecord(token, OvDsId(path), read)) << diagnostics();
        EXPECT_EQ(std::set<std::string>(), heldOf(read.get(), local)) << "read by a client";
        ASSERT_TRUE(home.ok("waitfield " + name + " dn * 120", 180)) << diagnostics();
        EXPECT_EQ(std::set<std::string>(), heldOn(home, name, local)) << "kept by a client";
    }
    service.closeChannels();
    EXPECT_EQ(0, peer.quit()) << peer.log();
    EXPECT_EQ(0, home.quit()) << home.log();
}
