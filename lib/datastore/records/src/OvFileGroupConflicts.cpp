// Version history of a stored file group, worked on its record: head
// revisions and obsolete versions, the choice of the current version after a
// save merged versions from several computers (server and client forms), the
// conflict copy a server splits off, and its name.
#include "OvFileGroup.h"

#include <string>

#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvFileKey.h"
#include "OvLog.h"
#include "OvRecordDump.h"
#include "OvUtf8.h"

namespace {

OvLogger* s_conflictLog = ovGetLogger(L"datastore.file.group");
// Only resolveClientConflicts logs to this channel. The pruning-exemption helpers it calls log to
// s_conflictLog, so following a client resolution takes both channels.
OvLogger* s_clientLog = ovGetLogger(L"datastore.file.group.conflict_resolution");

// Local, and resolved by this code rather than by the record merge.
constexpr uint8_t kLastKeyFieldFlags = OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED;
// The same bit as kPrunedEntryFlag, which pruneObsoleteVersions sets in OvFileGroupHistory.cpp.
// The two constants must stay equal, or entries removed by pruning would count as live here and
// could come back as head revisions.
constexpr uint8_t kRemovedEntryFlag = OvRecordField::FLAG_TRANSIENT;
constexpr const wchar_t* kBranchMark = L"!branch";

// A null record (no stored version) has no sub-records.
bool liveSubRecord(const OvRecord& record, const char* name, OvRecord& out)
{
    if (record.isNull())
        return false;
    const OvRecordField field = record.findField(name);
    // A missing field and a field whose value is no record both give false, so callers need a
    // single test. They may use out only after a true result.
    return field.isValid() && field.getSubRecord(out);
}

// A flag that is missing or cannot be read as a boolean counts as false, so a version that never
// had the flag set behaves like one where it was cleared.
bool readBool(const OvRecord& record, const char* name)
{
    bool value = false;
    return record.getBoolField(name, value) == OvRecord::kFieldRead && value;
}

// A live entry: a file key whose entry pruning has not removed.
bool liveFileEntry(const OvRecordField& field)
{
    // An entry with an empty name fails the first test as well, since its first character is the
    // terminator and not '!'.
    return field.getName()[0] == '!' && !(field.getFlags() & kRemovedEntryFlag);
}

// Pruning marks are read and written as unsigned 64-bit numbers, so counters are brought to that
// type before they are compared with a mark or with each other.
uint64_t counterOf(const OvParsedFileKey& key)
{
    return static_cast<uint64_t>(key.counter);
}

// The noreturn attribute is what lets selectLastKeyOrBranch end on a call to this function without
// a return statement. Both records travel in the exception, so whoever catches it can see the
// stored and the merged state.
[[noreturn]] void failResolution(const OvString& message, const OvRecord& stored, const OvRecord& merged)
{
    OV_THROW_L(s_conflictLog, OvFileConflictResolutionException(message, stored, merged));
}

} // namespace

// Collects possible heads and the keys they name as predecessors in one pass, then subtracts the
// second set from the first. The subtraction has to wait until the end because a parent may come
// before or after its child in the map. For versions A, B after A and C after A, the parents are
// {A} and the heads are {B, C}, which is a conflict.
std::set<OvString> OvFileGroup::getHeadRevisions(const OvRecord& record)
{
    std::set<OvString> heads;
    std::set<OvString> parents;
    OvRecord map(nullptr);
    if (!liveSubRecord(record, "global_map", map))
        return heads;
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        const OvRecordField field = map.getFieldAt(i);
        if (!liveFileEntry(field))
            continue;
        const OvString key = utf8ToWide(field.getName());
        // An obsolete version is dropped before its predecessor is recorded, so it no longer hides
        // that predecessor. This is why markDeadRevisions sets not_head_revision on the ancestors
        // of a pruned version: without the flag they would turn up here as heads.
        if (isObsoleteVersion(key, record))
            continue;
        OvRecord version(nullptr);
        if (!field.getSubRecord(version))
            continue;
        OvString previous;
        const bool hasPrevious = version.getStringField("previous_key", previous) == OvRecord::kFieldRead;
        // A version cut off with "!branch" belongs to a split-off line and is no head of this
        // group. The test reads the stored previous_key itself, while the parent lookup below uses
        // the effective key.
        if (!readBool(version, "not_head_revision") && (!hasPrevious || previous != kBranchMark))
            heads.insert(key);
        // The predecessor is recorded even when this version was refused as a head, so a dead or
        // branched version can still keep its parent out of the result.
        const OvString effective = OvFileInfo::getRecordEffectivePreviousKey(version);
        if (!effective.empty())
            parents.insert(effective);
    }
    // A parent that is not among the heads, or not in the map at all, makes erase do nothing, so
    // dangling predecessor keys are harmless here.
    for (const OvString& parent : parents)
        heads.erase(parent);
    return heads;
}

// Decides by the pruning mark of the key's volume, not by looking for the version in the map. With
// a mark of 7 for volume 3, counters 5 and 7 of that volume are obsolete and 8 is not; a volume
// without a mark has no obsolete versions. Keys that are no file keys are reported as not obsolete
// instead of raising an error, so getHeadRevisions can call this on any entry.
bool OvFileGroup::isObsoleteVersion(const OvString& key, const OvRecord& record)
{
    if (key.empty() || key[0] != L'!') {
        OV_LOG(s_conflictLog, 9, L"Key '" << key << L"' not obsolete; it is not a Wrenfield version");
        return false;
    }
    OvParsedFileKey parsed;
    try {
        parsed = ovParseFileKey(key);
    } catch (const OvFileKeyFormatException&) {
        OV_LOG(s_conflictLog, 5, L"Key '" << key << L"' not obsolete; it is not a Wrenfield version, but it looks like one");
        return false;
    }
    OvRecord pruned(nullptr);
    if (!liveSubRecord(record, "pruned_versions", pruned)) {
        OV_LOG(s_conflictLog, 9, L"Key '" << key << L"' not obsolete; no pruned versions map");
        return false;
    }
    uint64_t mark = 0;
    // Marks are stored under the decimal volume id as field name. pruneObsoleteVersions writes its
    // marks under the same form of name, so a change to one must be made to both.
    if (pruned.getUInt64Field(std::to_string(parsed.volumeId).c_str(), mark) == OvRecord::kFieldRead &&
        mark >= counterOf(parsed)) {
        OV_LOG(s_conflictLog, 9, L"Key '" << key << L"' is obsolete");
        return true;
    }
    OV_LOG(s_conflictLog, 9, L"Key '" << key << L"' not obsolete");
    return false;
}

// Compares by key name only: a version present in both records is not new, even if its contents
// differ. If the stored record is null or has no global_map, as on a first save, every merged
// entry that is not local counts as new.
std::set<OvString> OvFileGroup::getNewVersions(const OvRecord& merged, const OvRecord& stored)
{
    std::set<OvString> added;
    OvRecord mergedMap(nullptr);
    if (!liveSubRecord(merged, "global_map", mergedMap))
        return added;
    OvRecord storedMap(nullptr);
    const bool hasStored = liveSubRecord(stored, "global_map", storedMap);
    for (uint32_t i = 0; i < mergedMap.getUsedCount(); ++i) {
        const OvRecordField field = mergedMap.getFieldAt(i);
        // Local entries are left out, including those that localizeObsoleteVersions has flagged,
        // so they cannot be taken for versions that a save brought in.
        if (field.getFlags() & OvRecordField::FLAG_LOCAL)
            continue;
        if (!hasStored || !storedMap.findField(field.getName()).isValid())
            added.insert(utf8ToWide(field.getName()));
    }
    return added;
}

OvRecord OvFileGroup::getVersionRecord(const OvString& key, bool& found, const OvRecord& record)
{
    OvRecord map(nullptr);
    OvRecord version;
    found = liveSubRecord(record, "global_map", map) &&
            map.getRecordField(wideStringToUtf8(key).c_str(), version) == OvRecord::kFieldRead;
    // The result is reset on failure, so the caller gets an empty record and not whatever a failed
    // read left behind. Callers must still check found.
    if (!found)
        version = OvRecord();
    return version;
}

OvString OvFileGroup::getLastKeyField(const OvRecord& record, bool& found)
{
    OvString key;
    found = record.getStringField("last_key", key) == OvRecord::kFieldRead;
    return key;
}

void OvFileGroup::setLastKeyField(OvRecord& record, const OvString& key)
{
    record.setStringField("last_key", key, kLastKeyFieldFlags);
}

// "First" means first in the set's string order, which is not necessarily the newest version. With
// no heads the result is an empty key.
OvString OvFileGroup::getFirstHeadKey(const OvRecord& record)
{
    const std::set<OvString> heads = getHeadRevisions(record);
    return heads.empty() ? OvString() : *heads.begin();
}

// Marks every version as judged, not just the heads. resolveClientConflicts reads this flag to
// tell heads that have been through resolveConflicts from heads that have not. The sub-records are
// changed in place and not written back, so this relies on getSubRecord giving access to the
// stored data.
void OvFileGroup::markAllDidConflictResolution(OvRecord& record)
{
    OvRecord map(nullptr);
    if (!liveSubRecord(record, "global_map", map))
        return;
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        OvRecord version(nullptr);
        if (map.getFieldAt(i).getSubRecord(version))
            version.setBoolField("did_conflict_resolution", true);
    }
}

namespace {

// The versions a save brought from one computer: the head and the new
// versions it follows back to the first version the store had before.
std::set<OvString> newChainOf(const OvString& head, const std::set<OvString>& newKeys, const OvRecord& map)
{
    std::set<OvString> chain;
    OvString key = head;
    // The walk ends at the first key that the save did not bring, so versions the store already
    // had never join the chain. The second test ends it when the predecessors form a loop. If N2
    // follows N1, N1 follows S and only S was stored, the chain of N2 is {N2, N1}.
    while (newKeys.count(key) && !chain.count(key)) {
        chain.insert(key);
        OvRecord version(nullptr);
        if (!liveSubRecord(map, wideStringToUtf8(key).c_str(), version))
            break;
        key = OvFileInfo::getRecordEffectivePreviousKey(version);
    }
    return chain;
}

// Both results can be set at once: one head leaves as a branch while another becomes the last key.
// When only branched is set, the group's existing last_key is to be left as it is.
struct LastKeyChoice {
    OvString lastKey;
    bool hasLastKey = false;
    OvString branchKey;
    bool branched = false;
};

// Sorts the newly saved heads by volume. Those from the volume of the stored last key compete for
// last key by counter, while a head from another volume becomes the branch. With a stored last key
// of volume 3, counter 7, and new heads of volume 3, counter 8, and volume 5, counter 4, the
// volume 3 head becomes the last key and the volume 5 head is split off. Two heads from other
// volumes cannot be resolved and raise an error.
LastKeyChoice selectLastKeyOrBranch(OvRecord& merged, const OvRecord& stored, OvRecord& branch, OvRecord& map,
                                    const std::set<OvString>& heads)
{
    const OvString path = OvDatastoreObject::getRecordPath(merged).getPath();
    const std::set<OvString> newKeys = OvFileGroup::getNewVersions(merged, stored);
    OV_LOG(s_conflictLog, 8, L"File group " << path << L" has " << newKeys.size() << L" new versions");

    bool storedFound = false;
    // The stored last key is the starting candidate, so it stays current unless a new head of its
    // volume has a higher counter.
    OvString candidate = OvFileGroup::getLastKeyField(stored, storedFound);
    OvParsedFileKey storedKey;
    bool storedParsed = false;
    if (storedFound) {
        try {
            storedKey = ovParseFileKey(candidate);
            storedParsed = true;
        } catch (const OvFileKeyFormatException&) {
            OV_LOG(s_conflictLog, 5, L"Invalid last_key value for " << path << L": " << candidate);
            // With an unreadable stored key there is no volume to compare with. The candidate is
            // cleared and storedParsed stays false, so every new head that parses goes down the
            // same-volume path and no branch is made.
            candidate.clear();
        }
    }
    uint64_t maxCounter = storedParsed ? counterOf(storedKey) : 0;
    bool sameVolume = false;
    std::set<OvString> branchCandidates;

    for (const OvString& head : heads) {
        OV_LOG(s_conflictLog, 9, L"Key '" << head << L"' has no children");
        // Heads that were stored before are skipped, since only a version brought by this save can
        // be branched or become the new last key.
        if (!newKeys.count(head))
            continue;
        const std::string headName = wideStringToUtf8(head);
        if (!map.findField(headName.c_str()).isValid())
            failResolution(L"Missing childless entry " + head + L" in global map", stored, merged);
        OV_LOG(s_conflictLog, 8, L"Key '" << head << L"' is newly uploaded");
        if (OvFileGroup::isObsoleteVersion(head, merged))
            continue;
        OvParsedFileKey parsed;
        try {
            parsed = ovParseFileKey(head);
        } catch (const OvFileKeyFormatException&) {
            OV_LOG(s_conflictLog, 5, L"Invalid file key: " << head);
            continue;
        }
        if (storedParsed && parsed.volumeId != storedKey.volumeId) {
            branchCandidates.insert(head);
            // Only this head's own new line leaves the group: a new head of
            // the last key's volume in the same save stays the current line.
            for (const OvString& key : newChainOf(head, newKeys, map)) {
                OvRecord version(nullptr);
                if (!liveSubRecord(map, wideStringToUtf8(key).c_str(), version))
                    failResolution(L"Missing new entry " + key + L" in global map", stored, merged);
                OV_LOG(s_conflictLog, 8, L"Setting previous_key for " << key << L" to !branch");
                OvFileInfo::setRecordBranch(version);
            }
            OV_LOG(s_conflictLog, 6, L"Branching file at " << path << L" on key '" << head << L"'");
        } else {
            sameVolume = true;
            // Heads arrive in string order, which need not match the order of their counters, so
            // the highest counter is tracked explicitly.
            if (counterOf(parsed) > maxCounter) {
                maxCounter = counterOf(parsed);
                candidate = head;
            }
        }
    }

    LastKeyChoice choice;
    if (branchCandidates.size() == 1) {
        const OvString& key = *branchCandidates.begin();
        // Only the head itself goes into the conflict copy; its new predecessors stay in this
        // group, marked as branched.
        OvFileGroup::replicateFileGroupRecord(merged, branch, {key});
        OvRecord version(nullptr);
        if (!liveSubRecord(map, wideStringToUtf8(key).c_str(), version))
            failResolution(L"Missing branch version " + key + L" in global map", stored, merged);
        OV_LOG(s_conflictLog, 8, L"Marking " << key << L" to never be pruned");
        // OvServerPruneCheck refuses to prune a version carrying this flag, so the version the
        // copy was made from stays in the source group.
        version.setBoolField("immune_from_pruning", true);
        choice.branchKey = key;
        choice.branched = true;
        // Without a new head on the stored key's own volume, hasLastKey stays false and
        // resolveConflicts leaves last_key and last_modified alone.
        if (sameVolume) {
            choice.lastKey = candidate;
            choice.hasLastKey = true;
        }
        return choice;
    }
    // Only one branch record and one branch key can be handed back, so two candidates are an
    // error. By now their chains in merged already carry the branch mark, so merged is partly
    // changed when the exception leaves.
    if (branchCandidates.size() > 1) {
        OV_LOG(s_conflictLog, 5, path << L" has more than one branch candidate, record = " << merged);
        failResolution(L"Multiple branch candidates on dsid " + path, stored, merged);
    }
    if (sameVolume) {
        OV_LOG(s_conflictLog, 7, L"Conflicting new last version from the same volume as last_key: " << candidate);
        choice.lastKey = candidate;
        choice.hasLastKey = true;
        return choice;
    }
    // Reached when there are several heads but none that is new, live and readable, so nothing in
    // this save can settle which one is current.
    OV_LOG(s_conflictLog, 5, path << L" has multiple head revisions, but no branch candidates");
    failResolution(L"Multiple head revisions on dsid " + path, stored, merged);
}

} // namespace

// Returns true only when a conflict copy was split off, and then branch holds the copy and
// branchKey the version it was made from. On false, branchKey is untouched. A single head becomes
// the last key directly; several go through selectLastKeyOrBranch, which may throw. With no heads
// the last key is left as it was, but the versions are still marked as judged.
bool OvFileGroup::resolveConflicts(OvRecord& merged, const OvRecord& stored, OvRecord& branch, OvString& branchKey)
{
    const OvString path = OvDatastoreObject::getRecordPath(merged).getPath();
    OV_LOG(s_conflictLog, 9, L"OvFileGroup::resolveConflicts for " << path);
    OV_LOG(s_conflictLog, 9, L"resolveConflicts [IN]: " << merged);
    OvRecord map(nullptr);
    if (!liveSubRecord(merged, "global_map", map)) {
        OV_LOG(s_conflictLog, 5, L"branchChildMap: OvFileGroup " << path << L" has no global_map");
        return false;
    }
    const std::set<OvString> heads = getHeadRevisions(merged);
    LastKeyChoice choice;
    if (heads.size() == 1) {
        choice.lastKey = *heads.begin();
        choice.hasLastKey = true;
    } else if (heads.size() > 1) {
        choice = selectLastKeyOrBranch(merged, stored, branch, map, heads);
    }
    // Runs after the choice, so a resolution that throws leaves the versions without the mark.
    markAllDidConflictResolution(merged);

    if (choice.hasLastKey) {
        OV_LOG(s_conflictLog, 9, L"Last key is " << choice.lastKey << L" for file group " << path);
        setLastKeyField(merged, choice.lastKey);
        const std::string name = wideStringToUtf8(choice.lastKey);
        OvRecord version(nullptr);
        OvRecord localMap(nullptr);
        // The last key can name a version in either map; the global one is tried first and the
        // local one only if that fails. The group's last_modified then follows its current
        // version, and becomes 0 if that version has no time.
        if (liveSubRecord(map, name.c_str(), version) ||
            (liveSubRecord(merged, "local_map", localMap) && liveSubRecord(localMap, name.c_str(), version))) {
            int64_t modified = 0;
            version.getInt64FieldDefault("last_modified", modified, 0);
            merged.setInt64Field("last_modified", modified);
        } else {
            OV_LOG(s_conflictLog, 5,
                   L"generateNextKey:: file info not found at last key" << choice.lastKey << L" in group " << path);
        }
    } else {
        OV_LOG(s_conflictLog, 9, L"No last key for file group " << path);
    }
    OV_LOG(s_conflictLog, 9, L"resolveConflicts [OUT]: " << merged);
    OV_LOG(s_conflictLog, 9, L"resolveConflicts [BRANCH]: " << branch);
    if (!choice.branched)
        return false;
    branchKey = choice.branchKey;
    return true;
}

// The client form never branches. With several heads, one that resolveConflicts has not judged yet
// is preferred over those already judged, and the judged ones are kept from pruning. If heads A
// and B are judged and C is not, C becomes the last key and A and B are exempted.
void OvFileGroup::resolveClientConflicts(OvRecord& record)
{
    const OvString path = OvDatastoreObject::getRecordPath(record).getPath();
    // Exemptions last for one resolution only. Clearing them all first lets a version that is no
    // longer a competing head be pruned again.
    markAllNotExemptFromPruning(record);
    const std::set<OvString> heads = getHeadRevisions(record);
    if (heads.empty()) {
        OV_LOG(s_clientLog, 7, L"No head revisions for " << path);
        return;
    }
    OvString chosen;
    if (heads.size() == 1) {
        chosen = *heads.begin();
        OV_LOG(s_clientLog, 8, L"resolveClientConflicts: only one head revision: " << chosen);
    } else {
        OvString newest;
        uint64_t newestCounter = 0;
        for (const OvString& head : heads) {
            OV_LOG(s_clientLog, 9, L"resolveClientConflicts: considering head revision " << head);
            bool found = false;
            const OvRecord version = getVersionRecord(head, found, record);
            if (!found)
                continue;
            if (readBool(version, "did_conflict_resolution")) {
                OV_LOG(s_clientLog, 8, L"Exempting " << path << L":" << head << L" from pruning for now");
                // OvClientPruneCheck refuses versions with this mark, so a judged head that does
                // not become the last key is not removed while the conflict is open.
                temporarilyExemptFileFromPruning(record, head);
                try {
                    const uint64_t counter = counterOf(ovParseFileKey(head));
                    // The empty test lets the first readable head in even when its counter is 0,
                    // which would not pass the comparison alone.
                    if (newest.empty() || counter > newestCounter) {
                        newest = head;
                        newestCounter = counter;
                    }
                } catch (const OvFileKeyFormatException&) {
                }
            } else {
                // If several heads are unjudged, the last one in the set's order wins, since each
                // overwrites the one before.
                chosen = head;
            }
        }
        // Every head already judged by the server: an empty last key would
        // lose the current version. Keep the stored one while it is still a
        // head, else the newest head.
        if (chosen.empty()) {
            bool found = false;
            const OvString stored = getLastKeyField(record, found);
            chosen = found && heads.count(stored) ? stored : newest;
            // Reached when no judged head could be parsed. The set is known not to be empty here,
            // so there is a last element to take.
            if (chosen.empty())
                chosen = *heads.rbegin();
        }
    }
    OV_LOG(s_clientLog, 7, L"Setting last key for " << path << L" to " << chosen);
    setLastKeyField(record, chosen);
}

void OvFileGroup::temporarilyExemptFileFromPruning(OvRecord& record, const OvString& key)
{
    const OvString path = OvDatastoreObject::getRecordPath(record).getPath();
    OvRecord map(nullptr);
    if (!liveSubRecord(record, "global_map", map)) {
        OV_LOG(s_conflictLog, 5, L"Unable to load global map from " << path << L" in temporarilyExemptFileFromPruning");
        return;
    }
    OvRecord version(nullptr);
    if (!liveSubRecord(map, wideStringToUtf8(key).c_str(), version)) {
        OV_LOG(s_conflictLog, 5,
               L"Unable to load file version " << key << L" from " << path << L" in temporarilyExemptFileFromPruning");
        return;
    }
    // Written into the version's own sub-record. It stays until the next
    // markAllNotExemptFromPruning, which resolveClientConflicts calls at its start.
    version.setBoolField("temp_do_not_prune", true, OvRecordField::FLAG_RESOLVED);
}

void OvFileGroup::markAllNotExemptFromPruning(OvRecord& record)
{
    OvRecord map(nullptr);
    if (!liveSubRecord(record, "global_map", map)) {
        OV_LOG(s_conflictLog, 8,
               L"markAllNotExemptFromPruning: Unable to retrieve global map for "
                   << OvDatastoreObject::getRecordPath(record).getPath());
        return;
    }
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        OvRecord version(nullptr);
        if (map.getFieldAt(i).getSubRecord(version))
            version.setBoolField("temp_do_not_prune", false, OvRecordField::FLAG_RESOLVED);
    }
}

// Builds a separate group from selected versions: copy gets its own identity and an empty local
// map, the versions not in keys are emptied, and the selected ones are reset and linked to their
// source. The source changes too, because each selected version there records the new group as a
// copy destination.
void OvFileGroup::replicateFileGroupRecord(OvRecord& source, OvRecord& copy, const std::set<OvString>& keys)
{
    copy = source;
    // A new record of its own: nothing of it was stored before.
    copy.clearRevisions();
    const OvDsId sourcePath = OvDatastoreObject::getRecordPath(source);
    OvDsId working;
    // The copy gets its own id within the source's bucket, and the same id is later recorded in
    // the source, so both sides name the same group.
    OvDsIdManager::instance().getWorkingDsId(sourcePath.getBucket(), working);
    OvDatastoreObject::setRecordPath(copy, working);
    OvDatastoreObject::setRecordChid(copy, 0);
    OvDatastoreObject::setRecordCr(copy, OvDatastoreObject::kNoCreator);
    if (copy.findField("ca").isValid())
        OvDatastoreObject::setRecordCa(copy, OvString());
    // Emptied rather than nulled: a version map that is not a record fails
    // the group's load.
    OvRecordField localMap = copy.getOrAddField("local_map");
    localMap.setValue(OvValue(), OvRecordField::FLAG_KEEP);
    localMap.makeRecord();

    OvRecord copyMap(nullptr);
    OvRecord sourceMap(nullptr);
    if (!liveSubRecord(copy, "global_map", copyMap)) {
        OV_LOG(s_conflictLog, 5, L"replicateFileGroup: OvFileGroup " << working << L" has no global_map");
        return;
    }
    if (!liveSubRecord(source, "global_map", sourceMap)) {
        OV_LOG(s_conflictLog, 5, L"replicateFileGroup: OvFileGroup " << sourcePath.getPath() << L" has no global_map");
        return;
    }
    for (uint32_t i = 0; i < copyMap.getUsedCount(); ++i) {
        OvRecordField field = copyMap.getFieldAt(i);
        if (!keys.count(utf8ToWide(field.getName()))) {
            // Versions that are not wanted become empty values. They are then no sub-records, so
            // getHeadRevisions and the marking loops pass over them.
            field.setValue(OvValue(), OvRecordField::FLAG_KEEP);
            continue;
        }
        OvRecord version(nullptr);
        if (!field.getSubRecord(version))
            continue;
        version.setPathField("source_dsid", sourcePath);
        OvRecordField destinations = version.getOrAddField("copy_destinations");
        destinations.setValue(OvValue(), OvRecordField::FLAG_KEEP);
        destinations.makeRecord();
        // The copied version starts without stored content of its own: no server copy, no local
        // copy and no storage key. What it has is source_dsid, which OvServerPruneCheck accepts in
        // place of a server copy when it counts versions to preserve.
        version.setBoolField("present_on_server", false);
        version.setBoolField("have_local_copy", false);
        version.setStringField("storage_key", OvString());
        version.setStringField("storage_class", OvString());
        // In the branch case the predecessors are not copied, so a kept link would point to a
        // version the copy does not have.
        version.setStringField("previous_key", OvString());
        OvRecord sourceVersion(nullptr);
        if (!liveSubRecord(sourceMap, field.getName(), sourceVersion)) {
            OV_LOG(s_conflictLog, 5, L"Unable to access field " << utf8ToWide(field.getName()) << L" in "
                                                         << sourcePath.getPath());
            return;
        }
        // The source side of the link. OvServerPruneCheck keeps a version while it has a pending
        // copy destination, so the source is not pruned before the copy is done with it.
        OvFileInfo::addRecordCopyDestination(OvPath(working.getPath()), sourceVersion);
    }
}

// Puts the suffix before the extension of the last path component. A dot counts only if it comes
// after the last slash: "a.b/report.txt" with suffix X becomes "a.b/report (X).txt", while
// "a.b/readme" has no extension and becomes "a.b/readme (X)". Of several dots the last one
// decides, so "x.tar.gz" becomes "x.tar (X).gz".
OvString OvFileGroup::makeConflictName(const OvString& name, const OvString& suffix)
{
    const size_t slash = name.rfind(L'/');
    const size_t lastStart = slash == OvString::npos ? 0 : slash + 1;
    const size_t dot = name.rfind(L'.');
    const OvString ext = dot != OvString::npos && dot >= lastStart ? name.substr(dot) : OvString();
    const OvString base = ext.empty() ? name : name.substr(0, dot);
    return base + L" (" + suffix + L")" + ext;
}
