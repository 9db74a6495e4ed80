/*
 * Checks the process-wide manager that composes datastore identifiers from a configured domain, a
 * bucket number and a suffix, as in "/ov/7/quota". The builders write into an OvDsId supplied by
 * the caller, return that same object and log what they built, so the tests compare both text and
 * log lines. Configuration reaches the manager through a small file in a temporary directory that
 * OvConfigManager loads. As the manager outlives a single test, the fixture loads the usual domain
 * and root bucket again afterwards, and changes that cannot be undone are made in child processes.
 */
#include "OvDsIdManager.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvLoginInfo.h"
#include "OvLoginManager.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// There is no SetUp: the first test sees the manager's built-in values, and later ones see what
// TearDown loaded. The tests need the two to agree on domain "ov" and root bucket 1. The directory
// is new for each test, while the manager is shared by all.
class OvDsIdManagerTest : public ::testing::Test {
protected:
    OvDsIdManager& mgr = OvDsIdManager::instance();
    OvTempDir dir;

    // Wraps the section in a complete document, overwrites the same file and loads it. The manager
    // has taken over the values by the time this returns, and a configuration error passes through
    // to the caller as an exception.
    void loadSection(const std::string& section)
    {
        const std::string file = dir.file("sdk.conf");
        ovTestWriteFile(file, "<?xml version=\"1.0\"?>\n<conf>\n" + section + "\n</conf>\n");
        OvConfigManager::instance().load(dir.wfile("sdk.conf"));
    }

    // Names both attributes because one left out would keep the value of the last test. It runs
    // before the fixture's members are destroyed, so the directory is still there to write to.
    void TearDown() override { loadSection("<dsid_manager domain=\"ov\" root_bucket=\"1\"/>"); }
};

using Builder = std::function<OvDsId&(const OvDsIdManager&, OvDsId&)>;

// One row for the builder table. Wrapping the call in a function object lets builders with
// different parameters share a signature, with bucket and name fixed inside the lambda.
struct BuilderCase {
    const char* name;
    Builder build;
    const wchar_t* expected;
    const wchar_t* logPrefix; // the builder's own level-8 line: prefix + id
};

} // namespace

TEST_F(OvDsIdManagerTest, EveryBuilderGivesItsIdentifierAndLogsIt)
{
    using M = OvDsIdManager;
    // The lambdas spell out their return type because a deduced one would drop the reference and
    // return a copy, and the address check below would then fail. The two "acl" rows show that
    // this builder keeps the case of its name, unlike the cache and chid builders.
    const std::vector<BuilderCase> cases = {
        {"quota", [](const M& m, OvDsId& o) -> OvDsId& { return m.getQuotaDsId(7, o); }, L"/ov/7/quota", L"Quota DsId: "},
        {"acl", [](const M& m, OvDsId& o) -> OvDsId& { return m.getAclDsId(4, L"x", o); }, L"/ov/4/acl_x", L"Acl DsId: "},
        {"acl keeps case", [](const M& m, OvDsId& o) -> OvDsId& { return m.getAclDsId(4, L"Mixed", o); }, L"/ov/4/acl_Mixed", L"Acl DsId: "},
        {"logins", [](const M& m, OvDsId& o) -> OvDsId& { return m.getLoginRecordDsId(3, o); }, L"/ov/3/logins", L"Login record DsId: "},
        {"update status", [](const M& m, OvDsId& o) -> OvDsId& { return m.getUpdateStatusDsId(3, o); }, L"/ov/3/update_status", L"Update status DsId: "},
        {"volinfo", [](const M& m, OvDsId& o) -> OvDsId& { return m.getVolInfoDsId(o); }, L"/ov/1/volinfo", L"Vol Info DsId: "},
        {"user records", [](const M& m, OvDsId& o) -> OvDsId& { return m.getUserRecordsDsId(o); }, L"/ov/1", L"User Records DsId: "},
        {"bucket counter", [](const M& m, OvDsId& o) -> OvDsId& { return m.getBucketCounterDsId(o); }, L"/ov/1/userid_ctr", L"Bucket Counter DsId: "},
        {"volume counter", [](const M& m, OvDsId& o) -> OvDsId& { return m.getVolumeCounterDsId(o); }, L"/ov/1/volid_ctr", L"Volume Counter DsId: "},
        {"web workspace", [](const M& m, OvDsId& o) -> OvDsId& { return m.getWebWorkspaceDsId(9, o); }, L"/ov/9/0", L"Web Workspace DsId: "},
        {"web root", [](const M& m, OvDsId& o) -> OvDsId& { return m.getWebRootFolderDsId(9, o); }, L"/ov/9/1", L"Web Root Folder DsId: "},
        {"carrystash", [](const M& m, OvDsId& o) -> OvDsId& { return m.getWebCarrystashFolderDsId(9, o); }, L"/ov/9/2", L"Web Carrystash Folder DsId: "},
        {"mobile photos", [](const M& m, OvDsId& o) -> OvDsId& { return m.getWebMobilePhotosFolderDsId(9, o); }, L"/ov/9/3", L"Web Mobile Photos Folder DsId: "},
        {"documents", [](const M& m, OvDsId& o) -> OvDsId& { return m.getDocumentsFolderDsId(9, o); }, L"/ov/9/4", L"Documents Folder DsId: "},
        {"pictures", [](const M& m, OvDsId& o) -> OvDsId& { return m.getPicturesFolderDsId(9, o); }, L"/ov/9/5", L"Pictures Folder DsId: "},
        {"music", [](const M& m, OvDsId& o) -> OvDsId& { return m.getMusicFolderDsId(9, o); }, L"/ov/9/6", L"Music Folder DsId: "},
        {"videos", [](const M& m, OvDsId& o) -> OvDsId& { return m.getVideosFolderDsId(9, o); }, L"/ov/9/7", L"Videos Folder DsId: "},
        {"recycle workspace", [](const M& m, OvDsId& o) -> OvDsId& { return m.getRecycleBinWorkspaceDsId(9, o); }, L"/ov/9/8", L"Recycle Bin Workspace DsId: "},
        {"recycle folder", [](const M& m, OvDsId& o) -> OvDsId& { return m.getRecycleBinFolderDsId(9, o); }, L"/ov/9/9", L"Recycle Bin Folder DsId: "},
        {"storage prefs", [](const M& m, OvDsId& o) -> OvDsId& { return m.getStoragePrefsDsId(9, o); }, L"/ov/9/storage_prefs", L"Storage Prefs DsId: "},
        {"accepted shares", [](const M& m, OvDsId& o) -> OvDsId& { return m.getAcceptedSharesDsId(9, o); }, L"/ov/9/accepted_shares", L"Accepted Shares DsId: "},
        {"pending shares", [](const M& m, OvDsId& o) -> OvDsId& { return m.getPendingSharesDsId(9, o); }, L"/ov/9/pending_shares", L"Pending Shares DsId: "},
        {"blocked shares", [](const M& m, OvDsId& o) -> OvDsId& { return m.getBlockedSharesDsId(9, o); }, L"/ov/9/blocked_shares", L"Blocked Shares DsId: "},
        {"login info", [](const M& m, OvDsId& o) -> OvDsId& { return m.getLoginInfoDsId(o); }, L"/ov/1/login_info", L"Login Info DsId: "},
        {"file version counter", [](const M& m, OvDsId& o) -> OvDsId& { return m.getFileVersionCounterDsId(o); }, L"/ov/1/file_version_ctr", L"File Version Counter DsId: "},
    };
    // Capturing at 9 lets the builders' level-8 lines through.
    OvTestLogCapture capture(ovGetLogger(L"datastore.dsid_manager"), 9);
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // Starts with other text, so a builder that appended to its output instead of replacing it
        // would be caught.
        OvDsId out(L"/stale/text");
        OvDsId& returned = c.build(mgr, out);
        EXPECT_EQ(&out, &returned);
        EXPECT_EQ(OvString(c.expected), out.getPath());
        // Cuts the expected id after its bucket. In "/ov/7/quota" the search from index 4, the
        // start of the number, finds the slash at 5 and leaves "/ov/7". For "/ov/1" there is no
        // further slash, so the whole text is kept. The offset fits only a domain of two letters.
        const OvString bucket = OvDsId(out).getPath().substr(0, OvString(c.expected).find(L'/', 4));
        const std::vector<OvString> expectedLog = {L"Working DsId: " + bucket, c.logPrefix + out.getPath()};
        EXPECT_EQ(expectedLog, capture.messages());
    }
}

TEST_F(OvDsIdManagerTest, BucketUniqueAndNamedBuilders)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.dsid_manager"), 9);
    OvDsId out;
    EXPECT_EQ(OvString(L"/ov"), mgr.getBaseDsId(out).getPath());
    // The base alone involves no bucket, so not even the working line is logged.
    EXPECT_TRUE(capture.messages().empty());

    EXPECT_EQ(OvString(L"/ov/5"), mgr.getWorkingDsId(5, out).getPath());
    EXPECT_EQ(OvString(L"/ov/1"), mgr.getRootBucketDsId(out).getPath());
    EXPECT_EQ(OvString(L"/ov/1"), mgr.getRootDsId(out).getPath());
    EXPECT_EQ(OvString(L"/ov/5"), mgr.getBucketDsIdOf(OvDsId(L"/ov/5/abc"), out).getPath());
    // A path outside the base has bucket -1, and the id is composed with that number instead of
    // being refused.
    EXPECT_EQ(OvString(L"/ov/-1"), mgr.getBucketDsIdOf(OvDsId(L"/elsewhere/5"), out).getPath());

    capture.clear();
    EXPECT_EQ(OvString(L"/ov/7/12_3"), mgr.getUniqueDsId(7, 12, 3, out).getPath());
    // The space before the colon is part of the logged text and has to match exactly.
    EXPECT_EQ((std::vector<OvString>{L"Working DsId: /ov/7", L"Unique DsId : /ov/7/12_3"}), capture.messages());
    // The last number goes beyond 32 bits and must not be cut.
    EXPECT_EQ(OvString(L"/ov/7/12_9000000000"), mgr.getUniqueDsId(7, 12, 9000000000LL, out).getPath());

    capture.clear();
    // The cache name is lowered in the id, while the log line quotes it as passed in.
    EXPECT_EQ(OvString(L"/ov/1/caches_thumbs"), mgr.getFileCacheDsId(L"Thumbs", out).getPath());
    EXPECT_EQ((std::vector<OvString>{L"Working DsId: /ov/1", L"File Cache DsId: /ov/1/caches_thumbs for cache Thumbs"}),
              capture.messages());

    capture.clear();
    // Composed in two steps, both of which are logged: first the plain record id for app "sync",
    // then the same id with "_3" added.
    EXPECT_EQ(OvString(L"/ov/1/sync_chid_3"), mgr.getSyncChidRecordDsId(3, out).getPath());
    EXPECT_EQ((std::vector<OvString>{L"Working DsId: /ov/1", L"Chid Record DsId: /ov/1/sync_chid for app sync",
                                     L"Chid Record DsId: /ov/1/sync_chid_3 for app sync"}),
              capture.messages());
    EXPECT_EQ(OvString(L"/ov/1/fs_sync_chid"), mgr.getFsSyncChidRecordDsId(out).getPath());
    // True places the record in the root bucket; false uses the bucket of the logged-in user, as
    // the next test shows. The app name is lowered in both.
    EXPECT_EQ(OvString(L"/ov/1/myapp_chid"), mgr.getChidRecordDsId(true, L"MyApp", out).getPath());
}

TEST_F(OvDsIdManagerTest, UserBuildersUseTheLoggedInBucketOrMinusOne)
{
    // Nobody is logged in in this process: the user bucket is -1, which the
    // parse then refuses.
    OvDsId out;
    EXPECT_EQ(OvString(L"/ov/-1"), mgr.getUserWorkingDsId(out).getPath());
    // The text is still written to the output, so a caller has to ask isValid() to notice that
    // nobody is logged in.
    EXPECT_FALSE(out.isValid());
    EXPECT_EQ(OvString(L"/ov/-1/app_chid"), mgr.getChidRecordDsId(false, L"App", out).getPath());
}

// User id 42 becomes the bucket in both ids. The child reports through its exit status, 0 only
// when both texts match, so the expected exit code is the actual assertion.
TEST_F(OvDsIdManagerTest, UserBuildersFollowTheLogin)
{
    // A login stays for the life of the process, so it happens in a child.
    EXPECT_EXIT(
        {
            OvLoginInfo login;
            login.setUserId(42);
            OvLoginManager::instance().loginResult(login, 0);
            OvDsId user;
            OvDsId chid;
            mgr.getUserWorkingDsId(user);
            mgr.getChidRecordDsId(false, L"Photos", chid);
            const bool built = user.getPath() == L"/ov/42" && chid.getPath() == L"/ov/42/photos_chid";
            dir.remove(); // the child's own fixture: exit() skips its destructor
            std::exit(built ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Loads several sections in a row, each building on the values the previous one left.
TEST_F(OvDsIdManagerTest, ConfigurationChangesBaseAndRootBucket)
{
    loadSection("<dsid_manager domain=\"acme\" root_bucket=\"2\"/>");
    OvDsId out;
    EXPECT_EQ(OvString(L"/acme"), mgr.getBaseDsId().getPath());
    EXPECT_EQ(OvString(L"/acme/2/volinfo"), mgr.getVolInfoDsId(out).getPath());
    EXPECT_EQ(OvString(L"/acme/7/quota"), mgr.getQuotaDsId(7, out).getPath());
    // The parse and the bucket number of plain paths follow the new base.
    EXPECT_TRUE(OvDsId(L"/acme/7/quota").isValid());
    // The same kind of text that was valid under the old domain is now refused, and its bucket
    // number becomes -1. Identifiers kept as text across a change of domain therefore stop
    // parsing.
    EXPECT_FALSE(OvDsId(L"/ov/7/quota").isValid());
    EXPECT_EQ(7, OvPath(L"/acme/7/quota").getBucketNumber());
    EXPECT_EQ(-1, OvPath(L"/ov/7/quota").getBucketNumber());

    // An empty domain keeps the previous one; an absent section keeps all.
    loadSection("<dsid_manager domain=\"\" root_bucket=\"3\"/>");
    // Just the empty domain is passed over: the root bucket from the same section takes effect,
    // giving "/acme/3".
    EXPECT_EQ(OvString(L"/acme/3"), mgr.getRootDsId(out).getPath());
    loadSection("<other/>");
    EXPECT_EQ(OvString(L"/acme/3"), mgr.getRootDsId(out).getPath());
    EXPECT_EQ(3, mgr.getRootBucket());
}

TEST_F(OvDsIdManagerTest, NonIntegerRootBucketFailsConfiguration)
{
    EXPECT_THROW(loadSection("<dsid_manager root_bucket=\"two\"/>"), OvConfigException);
    // The failed load leaves the earlier root bucket in force.
    EXPECT_EQ(1, mgr.getRootBucket());
}

// With protocol "ovp" and domain "ov" the base reads "ovp/:/ov": the protocol, then "/:", then the
// usual base. TearDown could not undo this, since its section names no protocol and an absent
// attribute keeps its value.
TEST_F(OvDsIdManagerTest, ProtocolIsComposedBeforeTheDomain)
{
    // No configuration can empty a protocol once set, so this runs in a child
    // process and leaves the manager of the other tests alone.
    EXPECT_EXIT(
        {
            loadSection("<dsid_manager protocol=\"ovp\"/>");
            const bool composed = mgr.getBaseDsId().getPath() == L"ovp/:/ov";
            loadSection("<dsid_manager protocol=\"\"/>"); // empty keeps the protocol
            const bool kept = mgr.getProtocol().getPath() == L"ovp";
            dir.remove();
            std::exit(composed && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
