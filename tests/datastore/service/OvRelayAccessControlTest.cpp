// What one account may do to another's records through the relay of the
// server host program: ovserver with accounts 7 and 8 (and a superuser), raw
// relay clients logged in as each, every request answered as the access
// rules say whatever the peer's bodies claim.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OvAcl.h"
#include "OvBucketChidMsg.h"
#include "OvCompOp.h"
#include "OvDatastoreMsg.h"
#include "OvDatastoreObject.h"
#include "OvDsIdManager.h"
#include "OvPathMsg.h"
#include "OvProtoChannel.h"
#include "OvQuery.h"
#include "OvQueryMsg.h"
#include "OvRelayServerTestUtil.h"
#include "OvRemoteQueryResult.h"
#include "OvTestServer.h"
#include "OvTestServerClient.h"
#include "OvValue.h"
#include "OvVolume.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

constexpr uint32_t kOk = OvVolume::VOL_STATUS_OK;
constexpr uint32_t kDenied = OvVolume::VOL_STATUS_PERMISSION_DENIED;
constexpr int32_t kUpdate = OvRelayProtocol::RESULT_UPDATE;
constexpr int32_t kRemove = OvRelayProtocol::RESULT_REMOVE;
constexpr int32_t kComplete = OvRelayProtocol::RESULT_UPDATES_COMPLETE;
constexpr int32_t kError = OvRelayProtocol::RESULT_ERROR;

// Every body claims the superuser: only the login may count.
OvAuthToken claimedToken()
{
    OvAuthToken token;
    token.setUserId(8);
    token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
    return token;
}

// A record of the tests ("dn" note) in the given collections.
OvRecord sharedNote(const wchar_t* path, std::initializer_list<const wchar_t*> collections = {},
              const wchar_t* type = L"OvDatastoreObject")
{
    OvRecord record = ovMemberRecord(path, collections, type);
    record.setStringField("dn", OvString(L"note"));
    return record;
}

OvRecord accessList(const OvDsId& principal, std::initializer_list<const wchar_t*> collections,
                    std::initializer_list<std::pair<const wchar_t*, uint32_t>> entries)
{
    OvAcl acl;
    acl.setPath(principal);
    uint32_t rank = 0;
    for (const wchar_t* collection : collections)
        acl.addMembership(OvPath(OvString(collection)), L"items", rank++, false);
    for (const auto& entry : entries)
        acl.setElem(OvAcl::AclElem(OvPath(OvString(entry.first)), L"items", entry.second, entry.second, 0));
    return acl.getRecord();
}

std::unique_ptr<OvQuery> notesUnder(const wchar_t* path, uint32_t mask = OvQuery::NOTIFY_LIVE)
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(path));
    query->addTypeTestSpec(OvDatastoreObject::getObjectType(),
                           std::make_unique<OvEqualOp>("dn", OvValue(L"note"), false), -1, 0);
    query->bindListener(nullptr, mask, false);
    return query;
}

// One account's relay channel into the server, with blocking requests.
class Peer {
public:
    Peer(OvTestServerClient& client, const OvTestServer& server, const std::string& user, const std::string& password)
    {
        OvLoginInfo info;
        info.setDomain(ovFromOsString(OvTestServer::kDomain));
        info.setUsername(ovFromOsString(user));
        info.setPassword(ovFromOsString(password));
        OvTestServerClient::Login& login = client.makeLogin(info);
        m_connection = client.connect(server, login);
        if (!m_connection || login.waitForResult() != 0)
            return;
        relay.setInitiator(true);
        m_connection->addChannel(&relay);
        relay.setConnection(m_connection.get());
        static_cast<OvProtoChannel*>(m_connection->getProtoChannel())->connectChannel(relay);
        m_open = relay.waitOpened();
    }
    ~Peer() { relay.close(nullptr, true); }

    bool isOpen() const { return m_open; }

    uint32_t save(const OvRecord& record, uint32_t flags = 0)
    {
        return recordStatus(L"SaveObject", OvDatastoreMsg(claimedToken(), record, flags));
    }
    uint32_t get(const wchar_t* path) { return recordStatus(L"GetObject", OvPathMsg(claimedToken(), OvPath(path), 0, 0)); }
    // The record at path as its reader gets it; its status.
    uint32_t get(const wchar_t* path, OvRecord& out)
    {
        const uint32_t id = ++m_nextId;
        relay.request(L"GetObject", OvPathMsg(claimedToken(), OvPath(path), 0, 0), id);
        auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(id).body);
        if (!reply)
            return ~0u;
        if (reply->getRecord())
            out = *reply->getRecord();
        return reply->getStatus();
    }
    uint32_t remove(const wchar_t* path, uint32_t flags = 0)
    {
        return recordStatus(L"RemoveObject", OvPathMsg(claimedToken(), OvPath(path), flags, 0));
    }

    struct Count {
        uint32_t status;
        uint32_t count;
    };
    Count count(std::unique_ptr<OvQuery> query)
    {
        const uint32_t id = ++m_nextId;
        relay.request(L"QueryResultCount", OvQueryMsg(std::move(query), claimedToken()), id);
        auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(relay.reply(id).body);
        if (!result)
            return {~0u, ~0u};
        return {result->getStatus(), result->getResultCount()};
    }

    // The results of a run up to its end (kind 3 or 7), as kinds.
    std::vector<int32_t> run(const wchar_t* type, std::unique_ptr<OvQuery> query, uint32_t id = 0)
    {
        if (!id)
            id = ++m_nextId;
        relay.request(type, OvQueryMsg(std::move(query), claimedToken()), id);
        return resultsUntilEnd(id, 0);
    }
    // The kinds under id from the first'th on, up to an end (kind 3 or 7).
    std::vector<int32_t> resultsUntilEnd(uint32_t id, size_t first)
    {
        std::vector<int32_t> kinds;
        for (size_t wanted = first + 1;; ++wanted) {
            std::vector<OvRawRelayClient::Received> got = relay.waitFor(id, wanted);
            if (got.size() < wanted)
                return kinds;
            const int32_t kind = kindOf(got[wanted - 1]);
            kinds.push_back(kind);
            if (kind == kComplete || kind == kError || kind < 0)
                return kinds;
        }
    }
    // The next result under id after the first seen ones.
    int32_t nextKind(uint32_t id, size_t seen)
    {
        std::vector<OvRawRelayClient::Received> got = relay.waitFor(id, seen + 1);
        return got.size() > seen ? kindOf(got[seen]) : -2;
    }

    // The reply to "BucketChid": its status (0 for a change-id answer).
    OvMessageHeader bucketChid(uint32_t bucket)
    {
        const uint32_t id = ++m_nextId;
        relay.request(L"BucketChid", OvBucketChidMsg(claimedToken(), bucket, 0), id);
        return relay.reply(id).header;
    }

    uint32_t nextId() { return ++m_nextId; }

    static int32_t kindOf(const OvRawRelayClient::Received& received)
    {
        if (received.header.m_iStatus != 0)
            return -1;
        auto result = OvRawRelayClient::decode<OvRemoteQueryResult>(received.body);
        return result ? result->getKind() : -1;
    }

    OvRawRelayClient relay;

private:
    uint32_t recordStatus(const wchar_t* type, const OvObject& body)
    {
        const uint32_t id = ++m_nextId;
        relay.request(type, body, id);
        auto reply = OvRawRelayClient::decode<OvDatastoreMsg>(relay.reply(id).body);
        return reply ? reply->getStatus() : ~0u;
    }

    OvConnectionRef m_connection;
    bool m_open = false;
    uint32_t m_nextId = 1000;
};

// The records of a type under path.
std::unique_ptr<OvQuery> recordsOfType(const wchar_t* path, const wchar_t* type)
{
    auto query = std::make_unique<OvQuery>();
    query->setPath(OvPath(path));
    query->addTypeTestSpec(OvObjectType(OvString(type)), nullptr, -1, 0);
    query->bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
    return query;
}

// What every account holds from its creation: the recycle-bin and web
// workspaces, each with its folder.
struct AccountBuiltIn {
    OvDsId path;
    const wchar_t* type;
    const wchar_t* name;
    uint32_t folderType; // 0 for a workspace
};

std::vector<AccountBuiltIn> accountBuiltIns(int32_t bucket)
{
    const OvDsIdManager& ids = OvDsIdManager::instance();
    std::vector<AccountBuiltIn> records = {{OvDsId(), L"OvWorkspace", L"Recycle Bin", 0},
                                           {OvDsId(), L"OvRootFolder", L"Deleted Files", 1},
                                           {OvDsId(), L"OvWorkspace", L"Web", 0},
                                           {OvDsId(), L"OvRootFolder", L"Deepstore", 2}};
    ids.getRecycleBinWorkspaceDsId(bucket, records[0].path);
    ids.getRecycleBinFolderDsId(bucket, records[1].path);
    ids.getWebWorkspaceDsId(bucket, records[2].path);
    ids.getWebRootFolderDsId(bucket, records[3].path);
    return records;
}

size_t updatesIn(const std::vector<int32_t>& kinds)
{
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kUpdate));
}

class OvRelayAccessControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvTestServer::Options options;
        options.ssl = false;
        options.accounts = {{"seven@orvantide.local", "pw-seven", "Seven", 7, 1},
                            {"eight@orvantide.local", "pw-eight", "Eight", 8, 1},
                            {"admin@orvantide.local", "pw-admin", "Admin", 9, 5}};
        options.extraConfig = kOvRelayServerConfig;
        server = std::make_unique<OvTestServer>(options);
        ASSERT_TRUE(server->start()) << server->output();
        client = std::make_unique<OvTestServerClient>();
        seven = connect("seven@orvantide.local", "pw-seven");
        eight = connect("eight@orvantide.local", "pw-eight");
        ASSERT_TRUE(seven->isOpen()) << server->output();
        ASSERT_TRUE(eight->isOpen()) << server->output();
    }

    void TearDown() override
    {
        seven.reset();
        eight.reset();
        extra.clear();
        client.reset();
        if (server)
            EXPECT_EQ(0, server->stop()) << server->output();
    }

    std::unique_ptr<Peer> connect(const std::string& user, const std::string& password)
    {
        return std::make_unique<Peer>(*client, *server, user, password);
    }

    std::unique_ptr<OvTestServer> server;
    std::unique_ptr<OvTestServerClient> client;
    std::unique_ptr<Peer> seven;
    std::unique_ptr<Peer> eight;
    std::vector<std::unique_ptr<Peer>> extra;
};

// User 7 against bucket 8, as user 8 shares more: nothing, then a collection
// 7 may write into, then read access to it as well. A count always equals the
// number of records the same caller's execution returns.
TEST_F(OvRelayAccessControlTest, WhatUserSevenMayDoToBucketEightFollowsTheAccessLists)
{
    const OvDsId sevenIn8 = OvAcl::getUserPrincipal(8, 7);
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/shared", {}, L"OvCollection")));
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/doc", {L"/ov/8/shared"})));
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/secret")));
    for (const wchar_t* path : {L"/ov/8/rm0", L"/ov/8/rm1", L"/ov/8/rm2"})
        ASSERT_EQ(kOk, eight->save(sharedNote(path, {L"/ov/8/shared"})));

    struct Stage {
        const char* what;
        uint32_t mask;           // user 7's entry on the shared collection (0: no list)
        uint32_t readable;       // notes of bucket 8 user 7 reads before its own changes
        uint32_t writeStatus;    // saving, creating and removing in the shared collection
        uint32_t readStatus;     // reading a shared note
        uint32_t chidStatus;     // "BucketChid" of bucket 8
    };
    const std::vector<Stage> stages = {
        {"nothing shared", 0, 0, kDenied, kDenied, kDenied},
        {"shared collection writable", OvAcl::kMaskWrite, 0, kOk, kDenied, kDenied},
        // doc, rm0, rm2 (whose removal was refused) and the note 7 created
        // in the stage before
        {"shared collection readable too", OvAcl::kMaskRead | OvAcl::kMaskWrite, 4, kOk, kOk, kOk},
    };
    for (size_t i = 0; i < stages.size(); ++i) {
        const Stage& s = stages[i];
        SCOPED_TRACE(s.what);
        if (s.mask)
            ASSERT_EQ(kOk, eight->save(accessList(sevenIn8, {}, {{L"/ov/8/shared", s.mask}})));

        const Peer::Count counted = seven->count(notesUnder(L"/ov/8"));
        const std::vector<int32_t> executed = seven->run(L"ExecuteQuery", notesUnder(L"/ov/8"));
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(kComplete, executed.back());
        EXPECT_EQ(kOk, counted.status);
        EXPECT_EQ(s.readable, counted.count);
        EXPECT_EQ(counted.count, updatesIn(executed));
        const std::vector<int32_t> opened = seven->run(L"OpenQuery", notesUnder(L"/ov/8"));
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(kComplete, opened.back());
        EXPECT_EQ(s.readable, updatesIn(opened));

        EXPECT_EQ(s.readStatus, seven->get(L"/ov/8/doc"));
        EXPECT_EQ(kDenied, seven->get(L"/ov/8/secret"));
        EXPECT_EQ(s.writeStatus, seven->save(sharedNote(L"/ov/8/doc", {L"/ov/8/shared"})));
        const std::wstring created = L"/ov/8/by7_" + std::to_wstring(i);
        EXPECT_EQ(s.writeStatus, seven->save(sharedNote(created.c_str(), {L"/ov/8/shared"})));
        EXPECT_EQ(kDenied, seven->save(sharedNote(L"/ov/8/secret")));
        const std::wstring removed = L"/ov/8/rm" + std::to_wstring(2 - i);
        EXPECT_EQ(s.writeStatus, seven->remove(removed.c_str()));
        EXPECT_EQ(kDenied, seven->remove(L"/ov/8/secret"));

        const OvMessageHeader chid = seven->bucketChid(8);
        EXPECT_EQ(s.chidStatus, chid.m_iStatus);
        if (s.chidStatus != kOk)
            EXPECT_NE(std::wstring::npos, chid.m_strStatus.find(L"not readable")) << chid.m_strStatus;
    }
    // User 7's own bucket is its own; the root bucket, whose records hold
    // every user's password hash, is not.
    EXPECT_EQ(kOk, seven->bucketChid(7).m_iStatus);
    EXPECT_EQ(kDenied, seven->bucketChid(1).m_iStatus);
    auto rootQuery = [] {
        auto query = std::make_unique<OvQuery>();
        query->setPath(OvPath(L"/ov/1"));
        query->bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
        return query;
    };
    const Peer::Count rootCount = seven->count(rootQuery());
    EXPECT_EQ(kOk, rootCount.status);
    EXPECT_EQ(0u, rootCount.count);
    EXPECT_EQ((std::vector<int32_t>{kComplete}), seven->run(L"ExecuteQuery", rootQuery()));
    // Paths without a bucket are the superuser's.
    auto everything = [] {
        auto query = std::make_unique<OvQuery>();
        query->setPath(OvPath(L"/"));
        query->bindListener(nullptr, OvQuery::NOTIFY_LIVE, false);
        return query;
    };
    EXPECT_EQ(kDenied, seven->count(everything()).status);
    EXPECT_EQ((std::vector<int32_t>{kError}), seven->run(L"ExecuteQuery", everything()));
    EXPECT_EQ((std::vector<int32_t>{kError}), seven->run(L"OpenQuery", everything()));

    // The superuser's count is its execution's length too, and sees what 7
    // could not.
    std::unique_ptr<Peer> admin = connect("admin@orvantide.local", "pw-admin");
    ASSERT_TRUE(admin->isOpen());
    const Peer::Count adminCount = admin->count(notesUnder(L"/ov/8"));
    EXPECT_EQ(kOk, adminCount.status);
    EXPECT_EQ(adminCount.count, updatesIn(admin->run(L"ExecuteQuery", notesUnder(L"/ov/8"))));
    EXPECT_GT(adminCount.count, seven->count(notesUnder(L"/ov/8")).count);
    extra.push_back(std::move(admin));
}

// Access lists decide who reads and writes a whole bucket: a writer of one
// shared collection may neither create nor change nor remove one, by any
// route, while the owner may.
TEST_F(OvRelayAccessControlTest, OnlyTheOwnerCreatesOrChangesTheAccessListsOfItsBucket)
{
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/shared", {}, L"OvCollection")));
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/private", {}, L"OvCollection")));
    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/secret", {L"/ov/8/private"})));
    ASSERT_EQ(kOk, eight->save(accessList(OvAcl::getUserPrincipal(8, 7), {},
                                          {{L"/ov/8/shared", OvAcl::kMaskRead | OvAcl::kMaskWrite}})));
    // An access list that the owner filed in the shared collection.
    ASSERT_EQ(kOk, eight->save(accessList(OvAcl::getUserPrincipal(8, 11), {L"/ov/8/shared"}, {})));
    ASSERT_EQ(kOk, eight->save(accessList(OvAcl::getPublicPrincipal(8), {}, {})));

    const OvDsId newList = OvAcl::getUserPrincipal(8, 10);
    const OvDsId filed = OvAcl::getUserPrincipal(8, 11);
    const OvDsId publicList = OvAcl::getPublicPrincipal(8);
    const std::initializer_list<std::pair<const wchar_t*, uint32_t>> grantAll = {
        {L"/ov/8/private", OvAcl::kMaskRead | OvAcl::kMaskWrite | OvAcl::kMaskInherit}};
    struct Route {
        const char* what;
        OvRecord record;
    };
    const std::vector<Route> routes = {
        {"a new list joining the shared collection", accessList(newList, {L"/ov/8/shared"}, grantAll)},
        {"the public list joining the shared collection", accessList(publicList, {L"/ov/8/shared"}, grantAll)},
        {"a list filed in the shared collection, changed", accessList(filed, {L"/ov/8/shared"}, grantAll)},
        {"a plain record in a list's place", sharedNote(OvAcl::getUserPrincipal(8, 12).getPath().c_str(), {L"/ov/8/shared"})},
        {"a record joining the private collection beside the shared one",
         sharedNote(L"/ov/8/planted", {L"/ov/8/shared", L"/ov/8/private"})},
    };
    for (const Route& route : routes)
        EXPECT_EQ(kDenied, seven->save(route.record)) << route.what;
    EXPECT_EQ(kDenied, seven->remove(filed.getPath().c_str())) << "removing a filed list";
    // Nothing of the above took effect.
    EXPECT_EQ(kDenied, seven->get(L"/ov/8/secret"));
    EXPECT_EQ(0u, seven->count(notesUnder(L"/ov/8/private")).count);

    for (const Route& route : routes)
        EXPECT_EQ(kOk, eight->save(route.record)) << route.what;
    EXPECT_EQ(kOk, seven->get(L"/ov/8/secret")) << "the owner's grant works";
    EXPECT_EQ(kOk, eight->remove(filed.getPath().c_str()));
}

// The account's recycle-bin and web workspaces and their folders, made with
// the account, are the account's: another account can neither read, change
// nor remove them. They stay one of each across a restart and two logins at
// once, unchanged.
TEST_F(OvRelayAccessControlTest, TheAccountsBinAndWebRecordsAreItsOwnAndMadeOnce)
{
    const std::vector<AccountBuiltIn> builtIns = accountBuiltIns(8);
    std::vector<int64_t> changeIds;
    for (const AccountBuiltIn& builtIn : builtIns) {
        SCOPED_TRACE(builtIn.path.getPath());
        const wchar_t* path = builtIn.path.getPath().c_str();
        OvRecord record;
        ASSERT_EQ(kOk, eight->get(path, record));
        EXPECT_EQ(OvString(builtIn.type), record.getObjectType().getName());
        OvString name;
        record.getStringField("dn", name);
        EXPECT_EQ(OvString(builtIn.name), name);
        uint32_t folderType = 0;
        record.getUIntField("folder_type", folderType);
        EXPECT_EQ(builtIn.folderType, folderType);
        changeIds.push_back(OvDatastoreObject::getRecordChid(record));

        EXPECT_EQ(kDenied, seven->get(path));
        EXPECT_EQ(kDenied, seven->save(sharedNote(path)));
        EXPECT_EQ(kDenied, seven->remove(path));
    }
    const auto countOf = [](Peer& peer, const wchar_t* type, const wchar_t* bucket = L"/ov/8") {
        return peer.count(recordsOfType(bucket, type));
    };
    EXPECT_EQ(2u, countOf(*eight, L"OvWorkspace").count);
    EXPECT_EQ(2u, countOf(*eight, L"OvRootFolder").count);
    EXPECT_EQ(0u, countOf(*seven, L"OvWorkspace").count);

    // An account that lacks one (made before the service made them; here
    // purged by the superuser) gets it at its first login after a restart,
    // once for two logins at once; a record the owner removed stays removed.
    std::unique_ptr<Peer> admin = connect("admin@orvantide.local", "pw-admin");
    ASSERT_TRUE(admin->isOpen());
    ASSERT_EQ(kOk, admin->remove(builtIns[3].path.getPath().c_str(), OvVolume::FLAG_PURGE));
    ASSERT_EQ(kOk, admin->remove(accountBuiltIns(7)[1].path.getPath().c_str()));
    admin.reset();
    seven.reset();
    eight.reset();
    ASSERT_EQ(0, server->stop()) << server->output();
    ASSERT_TRUE(server->start()) << server->output();
    std::unique_ptr<Peer> first;
    std::unique_ptr<Peer> second;
    std::thread other([&] { second = connect("eight@orvantide.local", "pw-eight"); });
    first = connect("eight@orvantide.local", "pw-eight");
    other.join();
    ASSERT_TRUE(first->isOpen()) << server->output();
    ASSERT_TRUE(second->isOpen()) << server->output();
    for (size_t i = 0; i < builtIns.size(); ++i) {
        SCOPED_TRACE(builtIns[i].path.getPath());
        OvRecord record;
        ASSERT_EQ(kOk, first->get(builtIns[i].path.getPath().c_str(), record)) << server->output();
        EXPECT_FALSE(OvDatastoreObject::getRecordDeleted(record));
        if (i != 3)
            EXPECT_EQ(changeIds[i], OvDatastoreObject::getRecordChid(record)) << "rewritten";
    }
    EXPECT_EQ(2u, countOf(*first, L"OvWorkspace").count);
    EXPECT_EQ(2u, countOf(*first, L"OvRootFolder").count);
    EXPECT_EQ(std::string::npos, server->output().find("cannot save")) << server->output();
    std::unique_ptr<Peer> removedOwner = connect("seven@orvantide.local", "pw-seven");
    ASSERT_TRUE(removedOwner->isOpen());
    EXPECT_EQ(1u, countOf(*removedOwner, L"OvRootFolder", L"/ov/7").count) << "the removed bin came back";
    extra.push_back(std::move(removedOwner));
    extra.push_back(std::move(first));
    extra.push_back(std::move(second));
}

// Purging hides a removal from every device that was offline, "no dispatch"
// hides a change from every open query: a peer's channel without the
// superuser role cannot ask for either.
TEST_F(OvRelayAccessControlTest, APeersPurgeAndNoDispatchFlagsHaveNoEffect)
{
    std::unique_ptr<Peer> watcher = connect("eight@orvantide.local", "pw-eight");
    ASSERT_TRUE(watcher->isOpen());
    const uint32_t id = watcher->nextId();
    const std::vector<int32_t> initial = watcher->run(
        L"OpenQuery", notesUnder(L"/ov/8", OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES), id);
    ASSERT_EQ((std::vector<int32_t>{kComplete}), initial);

    ASSERT_EQ(kOk, eight->save(sharedNote(L"/ov/8/flagged"), OvVolume::FLAG_NO_DISPATCH));
    EXPECT_EQ(kUpdate, watcher->nextKind(id, 1)) << "the save reaches the open query";
    ASSERT_EQ(kOk, eight->remove(L"/ov/8/flagged", OvVolume::FLAG_PURGE | OvVolume::FLAG_NO_DISPATCH));
    EXPECT_EQ(kRemove, watcher->nextKind(id, 2)) << "the removal reaches the open query";

    // The removal is kept as a deleted record for devices that come later.
    const std::vector<int32_t> later = watcher->run(
        L"ExecuteQuery", notesUnder(L"/ov/8", OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_EXECUTE));
    EXPECT_EQ((std::vector<int32_t>{kRemove, kComplete}), later);
    extra.push_back(std::move(watcher));
}

} // namespace
