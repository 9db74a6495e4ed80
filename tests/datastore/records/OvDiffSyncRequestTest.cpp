// The differential upload request's record (its required fields and the flag
// written only when set), linking the delta version, and the copy-readiness
// query operators on file group records.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCopyDestReady.h"
#include "OvCopySourceReady.h"
#include "OvDiffSyncRequest.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvLocalStorageProvider.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// Gives back the request's record after a trip through bytes, so the callers check what was really
// serialized rather than values still tied to the live request.
OvRecord savedRequest(const OvDiffSyncRequest& request)
{
    OvRecord record;
    request.save(record);
    return ovThroughBytes(record);
}

} // namespace

TEST(OvDiffSyncRequestTest, RoundTripKeepsItsFieldsAndWritesTheTargetFlagOnlyWhenSet)
{
    // The default constructor leaves the state uninitialized, whereas the constructor taking a
    // target and key below starts at SIGNATURE_PENDING.
    const OvDiffSyncRequest fresh;
    EXPECT_EQ(OvDiffSyncRequest::UNINITIALIZED, fresh.getState());
    EXPECT_FALSE(fresh.haveLocalTarget());

    OvDiffSyncRequest request(OvDsId(L"/5/target"), L"!3_7");
    EXPECT_EQ(OvDiffSyncRequest::SIGNATURE_PENDING, request.getState());
    request.getGlobalMap().emplace(OvDiffSyncRequest::kSignatureKey, OvFileInfo());
    OvRecord record = savedRequest(request);
    EXPECT_EQ(OvString(L"OvDiffSyncRequest"), record.getObjectType().getName());
    // A false flag is left out of the record altogether, so a reader must take a missing field as
    // false; the load below does so without throwing.
    EXPECT_FALSE(record.findField("have_local_target").isValid());
    for (const char* name : {"state", "target", "target_key", "global_map"})
        EXPECT_TRUE(record.findField(name).isValid()) << name;

    OvDiffSyncRequest loaded;
    loaded.load(record);
    // Compared with the bare number, as is 3 further down, because the number is what gets stored.
    // Renumbering the states would change the meaning of saved records, and this check would catch
    // it.
    EXPECT_EQ(1u, loaded.getState());
    EXPECT_FALSE(loaded.haveLocalTarget());
    EXPECT_EQ(OvString(L"/5/target"), loaded.getTarget().getPath());
    EXPECT_EQ(OvString(L"!3_7"), loaded.getTargetKey());
    EXPECT_EQ(1u, loaded.getGlobalMap().count(L"signature"));

    request.setHaveLocalTarget(true);
    request.setState(OvDiffSyncRequest::PATCH_PENDING);
    record = savedRequest(request);
    ASSERT_TRUE(record.findField("have_local_target").isValid());
    OvDiffSyncRequest flagged;
    flagged.load(record);
    EXPECT_TRUE(flagged.haveLocalTarget());
    EXPECT_EQ(3u, flagged.getState());
}

TEST(OvDiffSyncRequestTest, RequestWithoutARequiredFieldFailsToLoad)
{
    const OvRecord good = savedRequest(OvDiffSyncRequest(OvDsId(L"/5/target"), L"!3_7"));
    // Each pass takes one field out of an otherwise loadable record, so the exception can be put
    // down to that field alone. A new request is used each time to keep passes independent.
    for (const char* name : {"state", "target", "target_key"}) {
        SCOPED_TRACE(name);
        OvDiffSyncRequest loaded;
        EXPECT_THROW(loaded.load(ovWithoutField(good, name)), OvRecordException);
    }
}

namespace {

// Gives each test a storage manager whose one added provider is a local one rooted in a temporary
// directory. The manager is a process-wide instance, so it is reset before the provider is added
// and again afterwards; otherwise the provider would stay registered for later tests.
class DiffSyncRequestLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvStorageManager::resetInstance();
        auto local = std::make_unique<OvLocalStorageProvider>();
        local->addFileServerPath(OvPath(m_dir.wfile("store")));
        OvStorageManager::instance().addProvider(std::move(local));
    }
    void TearDown() override { OvStorageManager::resetInstance(); }

    // Turns a file name in the temporary directory into the storage key that linkDelta expects.
    // The file need not exist, which the missing-file test relies on.
    OvString keyOf(const std::string& name) const
    {
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile(name)), key);
        return key;
    }

    // Destroyed with the fixture, which gtest does after TearDown, so the storage manager has been
    // reset by the time the directory object goes away.
    OvTempDir m_dir;
};

} // namespace

TEST_F(DiffSyncRequestLinkTest, LinkDeltaAddsTheVersionOnceAndKeepsTheFirst)
{
    // The two files differ in length, 300 and 20 bytes, so the total size shows which one the
    // request is linked to.
    ovTestWriteFile(m_dir.file("delta1"), std::string(300, 'd'));
    ovTestWriteFile(m_dir.file("delta2"), std::string(20, 'e'));
    OvDiffSyncRequest request(OvDsId(L"/5/target"), L"!3_7");
    ASSERT_TRUE(request.linkDelta(keyOf("delta1"), L"basic-file"));
    const OvFileInfo* delta = request.getFileInfo(L"delta");
    ASSERT_NE(nullptr, delta);
    EXPECT_EQ(300, delta->getTotalSize());
    EXPECT_EQ(keyOf("delta1"), delta->getStorageKey());
    EXPECT_EQ(OvString(L"basic-file"), delta->getStorageClass());
    EXPECT_TRUE(delta->haveLocalCopy());

    // Created after the first link, so the captured message can only come from the second one.
    OvTestLogCapture cap;
    // A repeated link returns true although it changes nothing. The return value therefore does
    // not tell a caller whether its file was taken; the key and size below show that delta1
    // stayed.
    EXPECT_TRUE(request.linkDelta(keyOf("delta2"), L"basic-file"));
    EXPECT_TRUE(cap.contains(L"addGlobalFile - FileInfo already exists"));
    EXPECT_EQ(keyOf("delta1"), request.getFileInfo(L"delta")->getStorageKey());
    EXPECT_EQ(300, request.getFileInfo(L"delta")->getTotalSize());
}

TEST_F(DiffSyncRequestLinkTest, LinkDeltaToAMissingFileAnswersFalseAndAddsNothing)
{
    OvDiffSyncRequest request(OvDsId(L"/5/target"), L"!3_7");
    OvTestLogCapture cap;
    EXPECT_FALSE(request.linkDelta(keyOf("absent"), L"basic-file"));
    EXPECT_TRUE(cap.contains(L"error linking to new file at " + keyOf("absent")));
    // The failed link must not leave a half-filled entry behind, as later lookups would take it
    // for a delta.
    EXPECT_TRUE(request.getGlobalMap().empty());
}

namespace {

// Describes one version to put into a file group. The flag beside each destination is true once
// that destination has been served.
struct CopyVersionSpec {
    bool localCopy;
    std::vector<std::pair<const wchar_t*, bool>> destinations;
    const wchar_t* source;
};

struct CopyOpCase {
    const char* name;
    std::vector<CopyVersionSpec> versions;
    bool sourceReady;
    bool destReady;
};

// Builds a file group from the specs and returns its record after a trip through bytes, the form
// in which the operators receive it.
OvRecord copyOpGroupRecord(const std::vector<CopyVersionSpec>& versions)
{
    OvFileGroup group;
    int n = 0;
    for (const CopyVersionSpec& v : versions) {
        OvFileInfo info;
        info.setHaveLocalCopy(v.localCopy);
        for (const auto& d : v.destinations)
            info.getCopyDestinations()[d.first] = d.second;
        info.setSourceDsId(OvPath(v.source));
        // Alternate the maps: both are walked.
        OvFileGroup::VersionMap& map = n % 2 ? group.getLocalMap() : group.getGlobalMap();
        // Raised after the map is chosen but before the key is built: the first version lands in
        // the global map as !1_1, the second in the local map as !1_2.
        ++n;
        map.emplace(L"!1_" + std::to_wstring(n), info);
    }
    OvRecord record;
    group.save(record);
    return ovThroughBytes(record);
}

// Creates an operator by its type name through the object registry, which also proves that the
// type is registered. The result is null if the created object is not an OvTestOp.
std::unique_ptr<OvTestOp> copyOpFromRegistry(const wchar_t* type)
{
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(OvString(type)));
    std::unique_ptr<OvTestOp> op(dynamic_cast<OvTestOp*>(object.get()));
    // After a successful cast both pointers own the same object, so one must let go or it would be
    // deleted twice. After a failed cast, object keeps it and deletes it on return.
    if (op)
        object.release();
    return op;
}

} // namespace

TEST(OvCopyReadyOpTest, OperatorsMatchUnservedSourcesAndWaitingCopies)
{
    // A source is ready when some version has a local copy and an unserved destination; a
    // destination is ready when some version has no local copy but names a source. Both conditions
    // must hold within one version, while a single matching version is enough for the group. In
    // the last case the first version satisfies one operator and the second the other.
    const std::vector<CopyOpCase> cases = {
        {"no versions", {}, false, false},
        {"local copy, every destination served", {{true, {{L"/5/a", true}, {L"/5/b", true}}, L""}}, false, false},
        {"local copy, one destination unserved", {{true, {{L"/5/a", true}, {L"/5/b", false}}, L""}}, true, false},
        {"unserved destination but no local copy", {{false, {{L"/5/a", false}}, L""}}, false, false},
        {"no local copy, no source", {{false, {}, L""}, {false, {}, L""}}, false, false},
        {"no local copy, a source", {{false, {}, L""}, {false, {}, L"/5/src"}}, false, true},
        {"local copy with a source", {{true, {}, L"/5/src"}}, false, false},
        {"both in one group", {{true, {{L"/5/a", false}}, L""}, {false, {}, L"/5/src"}}, true, true},
    };
    const std::unique_ptr<OvTestOp> source = copyOpFromRegistry(L"OvCopySourceReady");
    const std::unique_ptr<OvTestOp> dest = copyOpFromRegistry(L"OvCopyDestReady");
    // Asserted rather than expected, because the loop below dereferences both pointers.
    ASSERT_TRUE(dynamic_cast<OvCopySourceReady*>(source.get()));
    ASSERT_TRUE(dynamic_cast<OvCopyDestReady*>(dest.get()));
    for (const CopyOpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OvRecord record = copyOpGroupRecord(c.versions);
        EXPECT_EQ(c.sourceReady, source->test(record));
        EXPECT_EQ(c.destReady, dest->test(record));
        EXPECT_EQ(c.sourceReady, source->clone()->test(record));
        EXPECT_EQ(c.destReady, dest->clone()->test(record));
    }
    EXPECT_FALSE(source->testFlag());
    EXPECT_FALSE(dest->testFlag());
    // A clone must keep its concrete type as well as its answers. The temporary returned by clone
    // lives until the end of the statement, so the pointer is still valid when cast.
    EXPECT_TRUE(dynamic_cast<OvCopySourceReady*>(source->clone().get()));
    EXPECT_TRUE(dynamic_cast<OvCopyDestReady*>(dest->clone().get()));
}

TEST(OvCopyReadyOpTest, RecordThatIsNotAFileGroupDoesNotMatch)
{
    // Two ways of not being a file group: the name of another record type, and a name made up for
    // this test. Both must give a plain false, with no exception.
    OvRecord notAGroup;
    notAGroup.setObjectType(OvObjectType(L"OvAcl"));
    OvRecord unknown;
    unknown.setObjectType(OvObjectType(L"NoSuchType"));
    for (const OvRecord* record : {&notAGroup, &unknown}) {
        EXPECT_FALSE(OvCopySourceReady().test(*record));
        EXPECT_FALSE(OvCopyDestReady().test(*record));
    }
}
