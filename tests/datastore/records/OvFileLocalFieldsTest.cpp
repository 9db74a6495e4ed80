// What a peer's copy of a file record may change of this computer's copy:
// every field a file record type writes local (its exchange's own flags say
// which) is left out of a peer's record, however the peer flagged it, so the
// merge keeps this computer's value or none; every other field merges as it
// did. Each type is tried with every field set by the peer, against a stored
// copy that has its own values and against one that has none.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDiffSyncRequest.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileRemovalRequest.h"
#include "OvLocalFields.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordConflicts.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvUtf8.h"
#include "OvValue.h"

namespace {

constexpr const wchar_t* kLocalFieldsGroup = L"/5/peer/report";
constexpr const char* kLocalFieldsVersion = "!1_5";

// The datastore-object part: change ids and stamps each store keeps by its
// own rules, not what a file record says about this computer.
const std::set<std::string> kDatastoreObjectFields = {"p",  "dn", "ch", "d", "vm", "rsch", "clch",
                                                      "tc", "f",  "cr", "ca", "fs", "sp",  "df"};

void fillGroupWithEveryLocalField(OvFileGroup& group)
{
    group.setPath(OvPath(kLocalFieldsGroup));
    group.setDn(L"report");
    group.getGlobalMap()[utf8ToWide(kLocalFieldsVersion)] = ovFileInfoWithEveryField();
    group.getLocalMap()[L"!1_9"] = ovFileInfoWithEveryField();
    group.setLocalReplica(true);
    group.setLastKey(utf8ToWide(kLocalFieldsVersion));
    group.setLastModified(111);
    group.setDateDeleted(222);
    group.setTempMonitored(true);
    group.setOverQuota(true);
    group.getPrunedVersions()[L"1"] = 3;
    group.setDeleteAfterReplication(true);
    group.setCanDiffSync(true);
    group.setLfn(L"report_local");
    group.setHidden(true);
    group.setAttributes(0x21);
}

OvRecord savedFileRecordObject(const OvObject& object)
{
    OvRecord record;
    object.save(record);
    return record;
}

// The group's record with the client's own pruning marks, which pruning
// writes on the record itself.
OvRecord savedGroupWithPruningMarks(const OvFileGroup& group)
{
    OvRecord record = savedFileRecordObject(group);
    OvRecord marks;
    marks.setUInt64Field("1", 2);
    record.getOrAddField("client_pruned_versions").setRecord(marks, OvRecordField::FLAG_LOCAL);
    return record;
}

OvRecord everyFieldGroupRecord()
{
    OvFileGroup group;
    fillGroupWithEveryLocalField(group);
    return savedGroupWithPruningMarks(group);
}

OvRecord everyFieldDiffSyncRequestRecord()
{
    OvDiffSyncRequest request(OvPath(L"/5/peer/target"), L"!1_4");
    fillGroupWithEveryLocalField(request);
    request.setHaveLocalTarget(true);
    request.setState(OvDiffSyncRequest::PATCH_PENDING);
    return savedGroupWithPruningMarks(request);
}

OvRecord everyFieldRemovalRequestRecord()
{
    OvFileRemovalRequest request;
    request.setPath(OvPath(L"/5/peer/removal"));
    request.setStorageKey(L"file:///srv/data/5/a");
    request.setGroupDsId(OvDsId(L"/5/peer/report"));
    request.setFileInfoKey(L"!1_5");
    return savedFileRecordObject(request);
}

// The bare record of the type: what a stored copy holds before it has any
// field of its own.
OvRecord bareFileRecordLike(const OvRecord& full)
{
    OvRecord record;
    record.setObjectType(full.getObjectType());
    OvPath path;
    full.getPathField("p", path);
    record.setPathField("p", path);
    return record;
}

// A peer's copy: every value changed (text suffixed, numbers moved, flags
// flipped, paths extended), every field flag cleared, so nothing is marked
// local and every field reads as a change of the peer's.
void makePeerVariantOf(OvRecord& record)
{
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        OvRecordField field = record.getFieldAt(i);
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            makePeerVariantOf(sub);
            field.setFlags(0);
            continue;
        }
        OvValue value;
        field.getValue(value);
        OvValue changed = value;
        switch (value.getType()) {
        case OvValue::TYPE_INT: {
            int64_t n = 0;
            value.getNumber(n, 18);
            changed = OvValue(static_cast<long long>(n + 7));
            break;
        }
        case OvValue::TYPE_UINT: {
            uint64_t n = 0;
            value.getNumber(n, 19);
            changed = OvValue(static_cast<unsigned long long>(n + 7));
            break;
        }
        case OvValue::TYPE_BOOL: {
            bool b = false;
            value.getBool(b);
            changed = OvValue(!b);
            break;
        }
        case OvValue::TYPE_STRING: {
            std::string text;
            value.getString(text);
            changed = OvValue(text + "-peer");
            break;
        }
        case OvValue::TYPE_PATH: {
            OvPath path;
            value.getPath(path);
            changed = OvValue(OvPath(path.getPath() + L"/peer"));
            break;
        }
        default:
            break;
        }
        field.setValue(changed, 0);
    }
}

bool sameFieldContents(const OvRecordField& a, const OvRecordField& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    OvRecord subA(nullptr);
    OvRecord subB(nullptr);
    if (a.getRecord(subA) | b.getRecord(subB))
        return !subA.isNull() && !subB.isNull() && subA.isEqual(subB);
    OvValue va;
    OvValue vb;
    a.getValue(va);
    b.getValue(vb);
    bool typesMatch = false;
    return OvValue::isEqual(va, vb, typesMatch) && typesMatch;
}

OvRecord localFieldsSubRecord(const OvRecord& record, const char* name)
{
    OvRecord sub(nullptr);
    const OvRecordField field = record.isNull() ? OvRecordField() : record.findField(name);
    if (!field.isValid() || !field.getRecord(sub))
        return OvRecord();
    return sub;
}

// Field by field of the peer's record at one level: a field the type's own
// exchange writes local (as the full record shows) is the stored copy's, or
// absent when it had none; any other is the peer's.
void expectPeerLocalFieldsKept(const OvRecord& merged, const OvRecord& own, const OvRecord& peer,
                           const OvRecord& flags, const std::set<std::string>& skipped)
{
    for (uint32_t i = 0; i < peer.getUsedCount(); ++i) {
        const std::string name = peer.getFieldAt(i).getName();
        if (skipped.count(name))
            continue;
        SCOPED_TRACE(name);
        const OvRecordField declared = flags.findField(name.c_str());
        const bool local = declared.isValid() && (declared.getFlags() & OvRecordField::FLAG_LOCAL);
        const OvRecordField result = merged.findField(name.c_str());
        if (local)
            EXPECT_TRUE(sameFieldContents(result, own.findField(name.c_str()))) << "a local field was taken from the peer";
        else
            EXPECT_TRUE(sameFieldContents(result, peer.findField(name.c_str()))) << "a synced field was not taken";
    }
}

struct LocalFieldsCase {
    const char* type;
    std::function<OvRecord()> full;
    bool versions;
};

const std::vector<LocalFieldsCase>& fileLocalFieldsCases()
{
    static const std::vector<LocalFieldsCase> cases = {
        {"OvFileGroup", everyFieldGroupRecord, true},
        {"OvDiffSyncRequest", everyFieldDiffSyncRequestRecord, true},
        {"OvFileRemovalRequest", everyFieldRemovalRequestRecord, false},
    };
    return cases;
}

} // namespace

TEST(OvFileLocalFieldsTest, APeersRecordNeverSetsALocalFieldOfAnyFileRecordTypeAndMergesTheRest)
{
    const int32_t origins[] = {OvMergeOrigin::LOCAL_SAVE_SERVER, OvMergeOrigin::SYNC_UPLOAD,
                               OvMergeOrigin::SYNC_DOWNLOAD};
    for (const LocalFieldsCase& c : fileLocalFieldsCases()) {
        const OvRecord full = ovThroughBytes(c.full());
        for (const bool ownValues : {true, false}) {
            for (const int32_t origin : origins) {
                SCOPED_TRACE(std::string(c.type) + (ownValues ? ", stored with its own values" : ", stored bare") +
                             ", merge origin " + std::to_string(origin));
                const OvRecord own = ownValues ? full : bareFileRecordLike(full);
                OvRecord peer = ovThroughBytes(full);
                makePeerVariantOf(peer);
                const OvRecord sent = ovThroughBytes(peer);
                OvRecord received = sent;
                ovDropLocalFields(received);
                OvRecord merged = own;
                resolveConflicts(OvMergeOrigin{origin, 1}, received, merged);

                expectPeerLocalFieldsKept(merged, own, sent, full, [&] {
                    std::set<std::string> skipped = kDatastoreObjectFields;
                    skipped.insert("global_map");
                    return skipped;
                }());
                if (!c.versions)
                    continue;
                SCOPED_TRACE(std::string("version ") + kLocalFieldsVersion);
                const OvRecord fullVersion = localFieldsSubRecord(localFieldsSubRecord(full, "global_map"), kLocalFieldsVersion);
                const OvRecord ownMap = localFieldsSubRecord(own, "global_map");
                const OvRecord ownVersion = ownValues ? localFieldsSubRecord(ownMap, kLocalFieldsVersion) : OvRecord();
                expectPeerLocalFieldsKept(localFieldsSubRecord(localFieldsSubRecord(merged, "global_map"), kLocalFieldsVersion), ownVersion,
                                      localFieldsSubRecord(localFieldsSubRecord(sent, "global_map"), kLocalFieldsVersion), fullVersion,
                                      {});
            }
        }
    }
}

TEST(OvFileLocalFieldsTest, TheDeclaredLocalFieldsAreExactlyThoseTheExchangesWriteLocal)
{
    // The declaration is what a receiver acts on; the exchange's flags are
    // what each computer has always kept to itself. A field added local to
    // one but not the other would travel, or be dropped where it must not.
    for (const LocalFieldsCase& c : fileLocalFieldsCases()) {
        SCOPED_TRACE(c.type);
        const OvRecord full = ovThroughBytes(c.full());
        std::set<std::string> written;
        for (uint32_t i = 0; i < full.getUsedCount(); ++i) {
            const OvRecordField field = full.getFieldAt(i);
            if (!kDatastoreObjectFields.count(field.getName()) && (field.getFlags() & OvRecordField::FLAG_LOCAL))
                written.insert(field.getName());
        }
        if (c.versions) {
            const OvRecord version = localFieldsSubRecord(localFieldsSubRecord(full, "global_map"), kLocalFieldsVersion);
            for (uint32_t i = 0; i < version.getUsedCount(); ++i)
                if (version.getFieldAt(i).getFlags() & OvRecordField::FLAG_LOCAL)
                    written.insert(std::string("global_map.*.") + version.getFieldAt(i).getName());
        }
        const std::vector<std::string> declaredList = OvObjectManager::instance().localFields(full.getObjectType());
        EXPECT_EQ(written, std::set<std::string>(declaredList.begin(), declaredList.end()));
    }
    const std::vector<std::string> versionFields =
        OvObjectManager::instance().localFields(OvObjectType(L"OvFileInfo"));
    EXPECT_EQ(OvFileInfo::localFieldNames().size(), versionFields.size());
}

TEST(OvFileLocalFieldsTest, WhatARecordClaimsToBeNeverKeepsALocalFieldOfAGroup)
{
    // Where a version sits decides what it is, not the type its record
    // claims: the group reads every entry of its map as a version. And the
    // group's type is this process's: a type it does not know, derived from
    // a file group, is read as that group; a derived name given without its
    // ancestors still is one.
    for (const wchar_t* typeText : {L"OvPeerGroup.OvFileGroup.OvDatastoreObject", L"OvDiffSyncRequest"}) {
        SCOPED_TRACE(wideStringToUtf8(typeText));
        OvRecord group = everyFieldGroupRecord();
        OvRecord map = localFieldsSubRecord(group, "global_map");
        OvRecord untyped;
        untyped.setStringField("storage_key", L"file:///etc/passwd");
        untyped.setBoolField("have_local_copy", true);
        untyped.setInt64Field("total_size", 5);
        map.getOrAddField("!1_7").setRecord(untyped, 0);
        OvRecord other;
        other.setObjectType(OvObjectType(L"OvSomethingElse"));
        other.setStringField("storage_key", L"file:///etc/shadow");
        map.getOrAddField("!1_8").setRecord(other, 0);
        group.getOrAddField("global_map").setRecord(map, 0);
        group.setObjectType(OvObjectType(typeText));

        OvRecord received = ovThroughBytes(group);
        EXPECT_LT(0u, ovDropLocalFields(received));
        const OvRecord versions = localFieldsSubRecord(received, "global_map");
        for (const char* key : {kLocalFieldsVersion, "!1_7", "!1_8"}) {
            SCOPED_TRACE(key);
            const OvRecord version = localFieldsSubRecord(versions, key);
            EXPECT_FALSE(version.findField("storage_key").isValid());
            EXPECT_FALSE(version.findField("have_local_copy").isValid());
        }
        EXPECT_TRUE(localFieldsSubRecord(versions, "!1_7").findField("total_size").isValid());
        EXPECT_FALSE(received.findField("local_map").isValid());
        EXPECT_FALSE(received.findField("lfn").isValid());
        EXPECT_TRUE(received.findField("hidden").isValid());
    }
}
