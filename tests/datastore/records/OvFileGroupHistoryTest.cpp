// A file group's history past the choice of its current version: replication
// into another group, localizing and validating on a client, pruning with the
// server's and the client's checks, the filter against pruned versions coming
// back, and the prune history ring.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileKey.h"
#include "OvPruneCheck.h"
#include "OvPruneHistory.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvUtf8.h"

namespace {

// Builds lines of versions, saves them as group records and runs the history functions on those.
// Pruning does not take an entry out of the version map: it leaves a transient placeholder, which
// the helpers look for by its flag. What a pass removed is also reported as a highest counter per
// volume, and these marks are what localizing and filtering work from later. Where the server
// prunes, the same pass hands each removed version to a deletion callback and writes it to the
// history ring, so the tests compare all of these with one set of keys.
const wchar_t* const kHistoryGroupPath = L"/ov/12/17";

// By default a version is on the server with no copy on this computer, the usual state of an old
// version; a case changes only what matters to it.
struct HistoryVersion {
    OvString key;
    OvString previous;
    bool onServer = true;
    bool localCopy = false;
};

// A line of versions !<volume>_1 <- ... <- !<volume>_<count>, each on the
// server unless listed, with storage keys, last key the newest.
std::vector<HistoryVersion> versionLine(int volume, int count, std::set<int> offServer = {})
{
    std::vector<HistoryVersion> line;
    for (int i = 1; i <= count; ++i) {
        HistoryVersion v;
        v.key = ovMakeFileKey(volume, i);
        // The oldest version has an empty previous key, which ends any walk back along the line.
        v.previous = i > 1 ? ovMakeFileKey(volume, i - 1) : OvString();
        v.onServer = !offServer.count(i);
        line.push_back(v);
    }
    return line;
}

// Returns the group itself because replication works on objects; the tests on stored fields use
// the saved form from the next helper.
OvFileGroup historyGroup(const std::vector<HistoryVersion>& versions, const OvString& lastKey)
{
    OvFileGroup group;
    group.setPath(OvPath(kHistoryGroupPath));
    for (const HistoryVersion& v : versions) {
        OvFileInfo info;
        info.setPreviousKey(v.previous);
        info.setPresentOnServer(v.onServer);
        info.setHaveLocalCopy(v.localCopy);
        info.setStorageKey(L"file:///store/" + v.key);
        group.addGlobalFile(v.key, info);
    }
    // Set even when empty, which is how the pruning test gets a group without a current version.
    group.setLastKey(lastKey);
    return group;
}

OvRecord historyRecord(const std::vector<HistoryVersion>& versions, const OvString& lastKey)
{
    OvRecord record;
    historyGroup(versions, lastKey).save(record);
    return record;
}

// Returns the field and not the record in it, since a pruned or dropped entry no longer holds a
// record and the tests need its type and flags.
OvRecordField historyEntry(const OvRecord& record, const OvString& key)
{
    OvRecord map(nullptr);
    EXPECT_TRUE(record.findField("global_map").getSubRecord(map));
    return map.findField(wideStringToUtf8(key).c_str());
}

std::set<OvString> prunedKeys(const OvRecord& record)
{
    std::set<OvString> keys;
    OvRecord map(nullptr);
    record.findField("global_map").getSubRecord(map);
    // Walks the map by position because removed entries are still there under their names; only
    // the transient flag tells them from living versions.
    for (uint32_t i = 0; i < map.getUsedCount(); ++i)
        if (map.getFieldAt(i).getFlags() & OvRecordField::FLAG_TRANSIENT)
            keys.insert(utf8ToWide(map.getFieldAt(i).getName()));
    return keys;
}

// The set sorts keys as text. That agrees with the order of counters only up to 9, since !1_10
// sorts before !1_2, so a test that relies on the order must stay with single digits.
std::set<OvString> keyRange(int volume, std::initializer_list<int> counters)
{
    std::set<OvString> keys;
    for (int c : counters)
        keys.insert(ovMakeFileKey(volume, c));
    return keys;
}

struct Deletions {
    std::vector<std::tuple<OvString, OvString, OvString>> requests;
    OvFileGroup::DeletionScheduler scheduler()
    {
        // The callback holds a pointer to this object, so the object must outlive each pass that
        // uses the callback and must not be moved meanwhile.
        return [this](const OvDsId& group, const OvString& key, const OvString& storageKey) {
            requests.emplace_back(group.getPath(), key, storageKey);
        };
    }
};

uint32_t historyNext(const OvRecord& record)
{
    OvRecord history;
    record.getRecordField("prune_history", history);
    // No slot has the number 99, so this start value keeps a counter that was not read from
    // looking like slot 0.
    uint32_t next = 99;
    history.getUIntField("prune_hist_next", next);
    return next;
}

OvString historySlotKey(const OvRecord& record, int slot)
{
    OvRecord history, vec, version;
    record.getRecordField("prune_history", history);
    history.getRecordField("prune_hist_vec", vec);
    // The slots are fields named by their number as text, "0" to "4", and each holds a record of
    // one pruned version.
    vec.getRecordField(std::to_string(slot).c_str(), version);
    OvString storageKey;
    version.getStringField("storage_key", storageKey);
    return storageKey;
}

} // namespace

TEST(OvFileGroupHistoryTest, ReplicationCopiesTheChosenVersionsPointingAtTheirSource)
{
    OvFileGroup source = historyGroup(versionLine(4, 2), L"!4_2");
    OvFileGroup copy;
    const OvPath destination(L"/ov/12/dst");
    // Changes both sides: the copy's versions name the source group, and the source's versions
    // note where they are being copied to. That is why the source is not const.
    OvFileGroup::replicateAllVersions(source, destination, copy);
    EXPECT_EQ(destination.getPath(), copy.getPath().getPath());
    EXPECT_TRUE(copy.isLocalReplica());
    EXPECT_TRUE(copy.getLocalMap().empty());
    EXPECT_EQ(0, copy.getChid());
    EXPECT_EQ(L"!4_2", copy.getLastKey());
    ASSERT_EQ(2u, copy.getGlobalMap().size());
    for (const auto& entry : copy.getGlobalMap()) {
        const OvFileInfo& info = entry.second;
        EXPECT_EQ(OvString(kHistoryGroupPath), info.getSourceDsId().getPath());
        // The source versions are on the server and have storage keys; the copies must start
        // without either, as their content has not arrived yet.
        EXPECT_FALSE(info.isPresentOnServer());
        EXPECT_FALSE(info.haveLocalCopy());
        EXPECT_TRUE(info.getStorageKey().empty());
        EXPECT_TRUE(info.getCopyDestinations().empty());
        const OvFileInfo& original = source.getGlobalMap().at(entry.first);
        EXPECT_EQ((OvFileInfo::CopyDestinations{{destination.getPath(), false}}), original.getCopyDestinations());
    }
    // Links within the group are kept as they are, so the copied versions form the same line as in
    // the source.
    EXPECT_EQ(L"!4_1", copy.getGlobalMap().at(L"!4_2").getPreviousKey());

    OvFileGroup partial;
    // Only the listed keys are copied, so !4_1 is left out although !4_2 follows it. This comes
    // after the loop above because the loop expects exactly one copy destination on each source
    // version.
    source.replicateFileGroup(OvPath(L"/ov/12/dst2"), partial, {L"!4_2"});
    EXPECT_EQ(0u, partial.getGlobalMap().count(L"!4_1"));
    EXPECT_EQ(1u, partial.getGlobalMap().count(L"!4_2"));
}

TEST(OvFileGroupHistoryTest, LocalizingMakesVersionsAtOrBelowTheServersMarksLocal)
{
    std::vector<HistoryVersion> versions = versionLine(4, 3);
    versions.push_back({L"!5_1", L""});
    OvRecord record = historyRecord(versions, L"!4_3");
    // Without any marks there is nothing to compare with, and the result says that no entry was
    // changed.
    EXPECT_FALSE(OvFileGroup::localizeObsoleteVersions(record));

    OvRecord marks;
    marks.setUInt64Field("4", 2);
    record.getOrAddField("pruned_versions").setRecord(marks, OvRecordField::FLAG_KEEP);
    EXPECT_TRUE(OvFileGroup::localizeObsoleteVersions(record));
    // The whole flag value is compared, so localizing must leave no other flag on the entry. The
    // check below masks the one flag instead, as the untouched versions may carry others.
    for (const wchar_t* key : {L"!4_1", L"!4_2"})
        EXPECT_EQ(OvRecordField::FLAG_LOCAL, historyEntry(record, key).getFlags()) << wideStringToUtf8(key);
    for (const wchar_t* key : {L"!4_3", L"!5_1"})
        EXPECT_EQ(0, historyEntry(record, key).getFlags() & OvRecordField::FLAG_LOCAL) << wideStringToUtf8(key);
}

TEST(OvFileGroupHistoryTest, ClientGroupIsValidWithAtMostOneHeadPerVolume)
{
    // Two heads in different volumes are fine, since each volume counts by itself. !4_3 and !4_6
    // both start a line in volume 4, which gives that volume two heads and makes the group
    // invalid. A group with no versions passes.
    const std::vector<std::pair<std::vector<HistoryVersion>, bool>> cases = {
        {{{L"!4_3", L""}, {L"!5_7", L""}}, true},
        {{{L"!4_3", L""}, {L"!4_6", L""}}, false},
        {{}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, OvFileGroup::validateClientFileGroup(historyRecord(c.first, L"")));
}

TEST(OvFileGroupHistoryTest, ServerPruningKeepsTheCurrentVersionAndFiveOlderOnesOfItsLineOnTheServer)
{
    struct Case {
        const char* name;
        std::set<int> offServer;
        std::set<OvString> pruned;
        uint64_t mark;
    };
    // With all nine on the server, !1_9 and the five before it, !1_8 to !1_4, stay and 1 to 3 go.
    // With 6 and 7 not on the server the five are 8, 5, 4, 3 and 2, so 1, 6 and 7 go. The mark is
    // then 7 although !1_2 to !1_5 are still kept: it is the highest pruned counter, not a promise
    // that everything below it is gone.
    const std::vector<Case> cases = {
        {"every version on the server", {}, keyRange(1, {1, 2, 3}), 3},
        // Passed over without counting: the kept versions reach back to !1_2.
        {"two versions only here", {6, 7}, keyRange(1, {1, 6, 7}), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvRecord record = historyRecord(versionLine(1, 9, c.offServer), L"!1_9");
        OvServerPruneCheck check;
        Deletions deletions;
        OvRecord marks;
        // The last argument is true for the server. The client test passes false and expects no
        // prune_history field at all.
        ASSERT_TRUE(OvFileGroup::pruneObsoleteVersions(record, check, deletions.scheduler(), marks, true));
        EXPECT_EQ(c.pruned, prunedKeys(record));
        uint64_t mark = 0;
        marks.getUInt64Field("1", mark);
        EXPECT_EQ(c.mark, mark);
        ASSERT_EQ(3u, deletions.requests.size());
        int slot = 0;
        // Requests and history slots are both expected in key order, which the sorted set
        // supplies. !1_6 and !1_7 are among them in the second case: a version not on the server
        // still has its storage key handed on.
        for (const OvString& key : c.pruned) {
            EXPECT_EQ(OvString(kHistoryGroupPath), std::get<0>(deletions.requests[slot]));
            EXPECT_EQ(key, std::get<1>(deletions.requests[slot]));
            EXPECT_EQ(L"file:///store/" + key, std::get<2>(deletions.requests[slot]));
            EXPECT_EQ(L"file:///store/" + key, historySlotKey(record, slot));
            ++slot;
        }
        // Slots 0 to 2 are filled, so the next free one is 3.
        EXPECT_EQ(3u, historyNext(record));

        // A second pass finds the removed entries and leaves them alone.
        OvServerPruneCheck again;
        EXPECT_FALSE(OvFileGroup::pruneObsoleteVersions(record, again, deletions.scheduler(), marks, true));
        EXPECT_EQ(3u, deletions.requests.size());
        EXPECT_EQ(3u, historyNext(record));
    }
}

TEST(OvFileGroupHistoryTest, PruningTakesTheVersionOutOfTheLine)
{
    // !1_3 goes: !1_4 now follows !1_2, which is no head any more.
    OvRecord record = historyRecord(versionLine(1, 4), L"!1_4");
    OvRecord map(nullptr);
    // The checks below read the entries from the record again, so this map has to be a view into
    // the record and not a separate copy.
    ASSERT_TRUE(record.findField("global_map").getSubRecord(map));
    // Leads from each version to the one after it, the opposite direction of the stored previous
    // keys.
    std::map<OvString, OvString> next{{L"!1_1", L"!1_2"}, {L"!1_2", L"!1_3"}, {L"!1_3", L"!1_4"}};
    OvFileGroup::exciseVersion(map, L"!1_3", next);
    OvRecord successor(nullptr), predecessor(nullptr);
    ASSERT_TRUE(historyEntry(record, L"!1_4").getSubRecord(successor));
    ASSERT_TRUE(historyEntry(record, L"!1_2").getSubRecord(predecessor));
    OvString local;
    // The new link goes into a field of its own that is flagged local, apart from previous_key.
    successor.getStringField("local_previous_key", local);
    EXPECT_EQ(L"!1_2", local);
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, successor.findField("local_previous_key").getFlags());
    bool dead = false;
    predecessor.getBoolField("not_head_revision", dead);
    EXPECT_TRUE(dead);
    // The lookup must follow the change as well. If !1_2 were taken out next, the old entry would
    // lead to !1_3, which is gone, in place of !1_4.
    EXPECT_EQ(L"!1_4", next.at(L"!1_2"));
}

TEST(OvFileGroupHistoryTest, ClientPruningKeepsItsCurrentNewestOnServerAndLocalVersions)
{
    // Each kept version has its own reason: !2_5 is current but not on the server, !2_4 is the
    // newest one that is, and !2_9 has a local copy. Nothing protects 1 to 3, so the mark becomes
    // 3, even with !2_9 in the same volume.
    std::vector<HistoryVersion> versions = versionLine(2, 5, {5});
    versions.push_back({L"!2_9", L"!branch", false, true}); // a local copy
    OvRecord record = historyRecord(versions, L"!2_5");
    OvClientPruneCheck check;
    OvRecord marks;
    // The client passes no callback, so pruning has to work without one.
    ASSERT_TRUE(OvFileGroup::pruneObsoleteVersions(record, check, nullptr, marks, false));
    EXPECT_EQ(keyRange(2, {1, 2, 3}), prunedKeys(record));
    uint64_t mark = 0;
    marks.getUInt64Field("2", mark);
    EXPECT_EQ(3u, mark);
    EXPECT_FALSE(record.findField("prune_history").isValid());
}

TEST(OvFileGroupHistoryTest, PruningWithoutALastKeyPrunesNothing)
{
    // The versions to keep are found from the current one. With no last key there is no starting
    // point, and both checks must keep everything instead of treating all versions as obsolete.
    OvRecord record = historyRecord(versionLine(1, 3), L"");
    OvServerPruneCheck server;
    OvClientPruneCheck client;
    OvRecord marks;
    EXPECT_FALSE(OvFileGroup::pruneObsoleteVersions(record, server, nullptr, marks, true));
    EXPECT_FALSE(OvFileGroup::pruneObsoleteVersions(record, client, nullptr, marks, false));
}

TEST(OvFileGroupHistoryTest, PrunedKeyThatDoesNotParseFailsBeforeAnythingChanges)
{
    std::vector<HistoryVersion> versions = versionLine(1, 1);
    // This version is outside the line of !1_1, so it is up for pruning, but its counter cannot be
    // read to raise the mark.
    versions.push_back({L"!1_x", L""});
    OvRecord record = historyRecord(versions, L"!1_1");
    const OvRecord before(record);
    OvServerPruneCheck check;
    Deletions deletions;
    OvRecord marks;
    try {
        OvFileGroup::pruneObsoleteVersions(record, check, deletions.scheduler(), marks, true);
        ADD_FAILURE() << "no exception";
    } catch (const OvFileKeyFormatException& e) {
        EXPECT_EQ(L"Bad file key: !1_x", e.getMessage());
    }
    // A requested deletion could not be taken back, so the exception has to come before the first
    // request.
    EXPECT_TRUE(deletions.requests.empty());
    EXPECT_TRUE(prunedKeys(record).empty());
}

TEST(OvFileGroupHistoryTest, FilterDropsOnlyNewVersionsAtOrBelowTheMark)
{
    const OvRecord stored = historyRecord({{L"!3_2", L""}}, L"!3_2");
    OvRecord incoming = historyRecord({{L"!3_2", L""}, {L"!3_7", L"!3_2"}, {L"!3_8", L"!3_7"}}, L"!3_8");
    OvRecord marks;
    marks.setUInt64Field("3", 7);
    // With the mark at 7, !3_7 is new and not above it, so it is dropped; !3_8 is above it. !3_2
    // is below the mark too but is already stored, and a stored version is not this filter's to
    // remove.
    OvFileGroup::filterPrunedVersions(incoming, stored, marks);
    const OvRecordField dropped = historyEntry(incoming, L"!3_7");
    EXPECT_EQ(OvValue::TYPE_UINT, dropped.getType());
    EXPECT_EQ(OvRecordField::FLAG_TRANSIENT, dropped.getFlags());
    EXPECT_EQ(OvValue::TYPE_RECORD, historyEntry(incoming, L"!3_8").getType());
    EXPECT_EQ(OvValue::TYPE_RECORD, historyEntry(incoming, L"!3_2").getType());
}

TEST(OvFileGroupHistoryTest, HistoryRingWrapsAndResetsABadNextSlot)
{
    struct Case {
        uint32_t storedNext;
        int filledSlot;
        uint32_t next;
    };
    // The ring has five slots. From 0 the entry goes to slot 0 and next becomes 1; from 4 it goes
    // to slot 4 and next wraps to 0; 9 is no slot, so it counts as 0.
    for (const Case& c : std::vector<Case>{{0, 0, 1}, {4, 4, 0}, {9, 0, 1}}) {
        OvRecord group;
        OvRecord history = ovGetPruneHistory(group);
        history.setUIntField("prune_hist_next", c.storedNext);
        OvRecord version;
        version.setStringField("storage_key", OvString(L"k"));
        ovAddPrunedVersion(version, history);
        uint32_t next = 99;
        history.getUIntField("prune_hist_next", next);
        EXPECT_EQ(c.next, next) << c.storedNext;
        OvRecord vec, slot;
        history.getRecordField("prune_hist_vec", vec);
        // All five slots must exist as records after one addition, with the unused ones holding an
        // empty storage key.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(OvRecord::kFieldRead, vec.getRecordField(std::to_string(i).c_str(), slot));
            OvString key;
            slot.getStringField("storage_key", key);
            EXPECT_EQ(i == c.filledSlot ? L"k" : L"", key) << c.storedNext << " slot " << i;
        }
        // There is no sixth slot, also after the stored 9: a bad number must not make the ring
        // grow.
        EXPECT_EQ(OvValue::TYPE_NULL, vec.findField("5").getType());
    }
}
