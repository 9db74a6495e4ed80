// Version history of a file group beyond the choice of its current version:
// replication into another group, the latest local version, pruning with its
// checks and marks, the filter that keeps pruned versions from coming back,
// and the client's localizing and validation of a saved group.
#include "OvFileGroup.h"

#include <map>
#include <string>

#include "OvFileKey.h"
#include "OvLog.h"
#include "OvPruneCheck.h"
#include "OvPruneHistory.h"
#include "OvUtf8.h"

namespace {

OvLogger* s_historyLog = ovGetLogger(L"datastore.file.group");
// Used for the reasons why a version was kept; the pruning itself logs to s_historyLog.
OvLogger* s_checkLog = ovGetLogger(L"datastore.file.group.pruning");

// The same bit as kRemovedEntryFlag in OvFileGroupConflicts.cpp, where getHeadRevisions uses it to
// skip removed entries. Change both together.
constexpr uint8_t kPrunedEntryFlag = OvRecordField::FLAG_TRANSIENT;

// Looks only at the field's value and not at its flags, so an entry already flagged as pruned is
// still found. The predecessor walks below rely on this to pass through versions removed earlier
// in the same run.
bool historySubRecord(const OvRecord& record, const char* name, OvRecord& out)
{
    const OvRecordField field = record.findField(name);
    return field.isValid() && field.getSubRecord(out);
}

// A missing or unreadable flag counts as false. In the prune checks that means a version is
// protected only by a flag that was really set.
bool historyBool(const OvRecord& record, const char* name)
{
    bool value = false;
    return record.getBoolField(name, value) == OvRecord::kFieldRead && value;
}

OvString groupPathOf(const OvRecord& record)
{
    bool found = false;
    // Takes the lookup that tolerates a record without a path, because the result is only used in
    // log lines.
    return OvDatastoreObject::getRecordPathIfAny(record, found).getPath();
}

// The mark of the key's volume in a pruned-versions record covers its
// counter.
bool markCovers(const OvRecord& marks, const OvParsedFileKey& key)
{
    uint64_t mark = 0;
    // One mark stands for all lower counters of its volume: a mark of 7 covers 7 and 5 but not 8.
    // Without a mark for the volume nothing is covered.
    return marks.getUInt64Field(std::to_string(key.volumeId).c_str(), mark) == OvRecord::kFieldRead &&
           mark >= static_cast<uint64_t>(key.counter);
}

// Successor by predecessor along the current line, from the last key back
// to the first version or a cut ("!branch", or a key that is no file key).
std::map<OvString, OvString> nextKeyMap(const OvRecord& map, const OvString& lastKey)
{
    std::map<OvString, OvString> next;
    OvString cur = lastKey;
    // The limit is one step more than the number of entries, so predecessors that form a loop
    // cannot keep the walk going forever.
    for (uint32_t steps = map.getUsedCount() + 1; !cur.empty() && steps > 0; --steps) {
        OvRecord version(nullptr);
        if (!historySubRecord(map, wideStringToUtf8(cur).c_str(), version))
            break;
        const OvString prev = OvFileInfo::getRecordEffectivePreviousKey(version);
        if (prev.empty())
            break;
        if (prev[0] != L'!' || prev == L"!branch")
            break;
        // For a line A, B, C with last key C this yields {B: C, A: B}. The last key has no entry,
        // and neither does a version outside the current line, which exciseVersion takes as a sign
        // that there is no successor to relink.
        next[prev] = cur;
        cur = prev;
    }
    return next;
}

} // namespace

// --- replication -------------------------------------------------------------

void OvFileGroup::replicateFileGroup(const OvPath& destination, OvFileGroup& copy, const std::set<OvString>& keys)
{
    // Works on the object form of a group, where replicateFileGroupRecord works on records: the
    // record is given the new identity first, the copy is loaded from it, and the copy's versions
    // are then filtered and reset.
    OvRecord record(getRecord());
    OvDatastoreObject::setRecordPath(record, destination);
    OvDatastoreObject::setRecordChid(record, 0);
    if (record.findField("ca").isValid())
        OvDatastoreObject::setRecordCa(record, OvString());
    copy.load(record);
    // Has to follow load, which would otherwise fill these members again from the source's record.
    // The pruning marks are cleared as well, so the copy starts without the source's pruning
    // history.
    copy.m_localMap.clear();
    copy.setCr(kNoCreator);
    copy.m_localReplica = true;
    copy.m_prunedVersions.clear();
    // The loop walks the source's own map, so removing files from the copy does not disturb the
    // iteration.
    for (auto& entry : m_globalMap) {
        const OvString& key = entry.first;
        if (!keys.count(key)) {
            copy.removeFile(key);
            continue;
        }
        OvFileInfo* target = copy.getFileInfo(key);
        if (!target) {
            OV_LOG(s_historyLog, 5,
                   L"replicateFileGroup (src:" << getPath().getPath() << L" dst:" << destination.getPath()
                                               << L"): destination file info record not found");
            // Skipped before the destination is recorded below, so the source does not list a copy
            // that the other group does not contain.
            continue;
        }
        // This changes the source group: its version now lists the destination, in step with the
        // source id set on the copy's version.
        entry.second.getCopyDestinations()[destination.getPath()] = false;
        target->setSourceDsId(getPath());
        target->getCopyDestinations().clear();
        target->setPresentOnServer(false);
        target->setHaveLocalCopy(false);
        target->setStorageKey(OvString());
        target->setStorageClass(OvString());
        // Judgements made in the source group do not carry over. In the copy the version counts as
        // unresolved and may be a head again.
        target->setDidConflictResolution(false);
        target->setNotHeadRevision(false);
    }
}

void OvFileGroup::replicateAllVersions(OvFileGroup& source, const OvPath& destination, OvFileGroup& copy)
{
    // Only keys of the global map are gathered; versions in the source's local map are not
    // replicated. The keys are collected before the call, which changes the source's entries.
    std::set<OvString> keys;
    for (const auto& entry : source.m_globalMap)
        keys.insert(entry.first);
    source.replicateFileGroup(destination, copy, keys);
}

OvString OvFileGroup::getLatestLocalKey()
{
    // Bounded by the number of versions, so a chain that loops ends.
    OvString key = m_lastKey;
    for (size_t steps = m_localMap.size() + m_globalMap.size() + 1; !key.empty() && steps > 0; --steps) {
        const OvFileInfo* version = getFileInfo(key);
        if (!version)
            break;
        // A local copy held under a cache name does not count, and the walk goes on to an older
        // version. The result can therefore be older than the last key even if that one is present
        // in a cache.
        if (version->haveLocalCopy() && version->getCacheName() == OvFileInfo::kCacheNone)
            return key;
        key = version->getEffectivePreviousKey();
    }
    // Reached when the line ends, a version is missing or the step limit runs out. Callers get an
    // empty key, not an error.
    return OvString();
}

// --- client checks after a save ----------------------------------------------

bool OvFileGroup::localizeObsoleteVersions(OvRecord& record)
{
    const OvString path = groupPathOf(record);
    OvRecord map(nullptr);
    OvRecord pruned(nullptr);
    if (!historySubRecord(record, "global_map", map)) {
        OV_LOG(s_historyLog, 7, L"localizeObsoleteVersions: Unable to retrieve global map " << path);
        return false;
    }
    if (!historySubRecord(record, "pruned_versions", pruned)) {
        OV_LOG(s_historyLog, 7, L"localizeObsoleteVersions: Unable to retrieve pruned versions map " << path);
        return false;
    }
    bool changed = false;
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        OvRecordField field = map.getFieldAt(i);
        const OvString key = utf8ToWide(field.getName());
        if (field.getType() != OvValue::TYPE_RECORD) {
            OV_LOG(s_historyLog, 7,
                   L"localizeObsoleteVersions: encountered non-record " << int(field.getType()) << L" in global map "
                                                                         << path);
            continue;
        }
        // An entry removed by pruning must keep its flag. Setting the local flag on it would put
        // the removed mark, which hides it from getHeadRevisions, at risk.
        if (field.getFlags() & kPrunedEntryFlag)
            continue;
        OV_LOG(s_historyLog, 9, L"localizeObsoleteVersions: considering localizing " << path << L":" << key);
        if (!ovIsFileKey(key))
            continue;
        try {
            if (!markCovers(pruned, ovParseFileKey(key)))
                continue;
        } catch (const OvFileKeyFormatException& e) {
            OV_LOG(s_historyLog, 5, L"localizeObsoleteVersions " << path << L": " << e.getMessage());
            continue;
        }
        OvRecord version(nullptr);
        if (!field.getSubRecord(version)) {
            OV_LOG(s_historyLog, 5, L"localizeObsoleteVersions: unable to extract file info for key " << path << L":" << key);
            continue;
        }
        // Turns an obsolete version into a local one and leaves its data in place. getNewVersions
        // passes over local entries, so it is not taken for a new version.
        field.setFlags(OvRecordField::FLAG_LOCAL);
        changed = true;
        OV_LOG(s_historyLog, 7, L"localizeObsoleteVersions: marked key " << path << L":" << key << L" local");
    }
    if (changed)
        OV_LOG(s_historyLog, 8, L"localizeObsoleteVersions: saving updated global map in record " << path);
    // True tells the caller that flags in the record were changed. The change was made on the
    // record's own map, so nothing is stored separately here.
    return changed;
}

// Different volumes may each have a head, since that is an open conflict, but one volume may have
// only one. Heads of volumes 3 and 5 pass; two heads of volume 3 fail. A head that does not parse
// fails too, and a group with no heads passes.
bool OvFileGroup::validateClientFileGroup(const OvRecord& record)
{
    const OvString path = groupPathOf(record);
    const std::set<OvString> heads = getHeadRevisions(record);
    std::set<uint32_t> volumes;
    for (const OvString& head : heads) {
        try {
            const OvParsedFileKey parsed = ovParseFileKey(head);
            // The insert doubles as the test: second is false when the volume was already seen
            // with an earlier head.
            if (!volumes.insert(parsed.volumeId).second) {
                OV_LOG(s_historyLog, 5,
                       L"validateClientFileGroup: " << path << L" has multiple head revisions from volume "
                                                    << parsed.volumeId);
                return false;
            }
        } catch (const OvException&) {
            OV_LOG(s_historyLog, 5, L"validateClientFileGroup: Bad file version in " << path << L": " << head);
            return false;
        }
    }
    OV_LOG(s_historyLog, 8, L"validateClientFileGroup: " << heads.size() << L" head revisions in " << path);
    return true;
}

// --- pruning -----------------------------------------------------------------

void OvFileGroup::markDeadRevisions(OvRecord& map, const OvString& key)
{
    OvRecord version(nullptr);
    if (!historySubRecord(map, wideStringToUtf8(key).c_str(), version))
        return;
    OvString cur = OvFileInfo::getRecordEffectivePreviousKey(version);
    // Bounded by the number of entries, so a loop among predecessors ends the walk. A missing
    // ancestor ends it early.
    for (uint32_t steps = map.getUsedCount() + 1; !cur.empty() && steps > 0; --steps) {
        OvRecord ancestor(nullptr);
        if (!historySubRecord(map, wideStringToUtf8(cur).c_str(), ancestor))
            return;
        ancestor.setBoolField("not_head_revision", true);
        OV_LOG(s_historyLog, 8, L"Marking version " << cur << L" as a dead revision");
        cur = OvFileInfo::getRecordEffectivePreviousKey(ancestor);
    }
}

// Takes a version out of the current line by linking its successor to its predecessor. For A, B, C
// with B pruned, C gets local_previous_key A and the map changes from {B: C, A: B} to {B: C, A:
// C}. A version outside the current line only has its ancestors marked.
void OvFileGroup::exciseVersion(OvRecord& map, const OvString& key, std::map<OvString, OvString>& nextMap)
{
    // Done before the early returns below, so the ancestors are marked even when there is no
    // successor to relink.
    markDeadRevisions(map, key);
    OvRecord version(nullptr);
    if (!historySubRecord(map, wideStringToUtf8(key).c_str(), version))
        return;
    const auto next = nextMap.find(key);
    if (next == nextMap.end())
        return;
    const OvString successor = next->second;
    OV_LOG(s_historyLog, 9, L"Excising version " << key);
    OV_LOG(s_historyLog, 9, L"exciseVersion: next key was " << successor);
    const OvString prev = OvFileInfo::getRecordEffectivePreviousKey(version);
    if (prev.empty())
        return;
    OV_LOG(s_historyLog, 9, L"exciseVersion: previous key was " << prev);
    OvRecord nextVersion(nullptr);
    if (historySubRecord(map, wideStringToUtf8(successor).c_str(), nextVersion))
        nextVersion.setStringField("local_previous_key", prev, OvRecordField::FLAG_LOCAL);
    const auto before = nextMap.find(prev);
    // Keeps the map right for later steps of the same run. If the predecessor is pruned next, its
    // successor must be the version that is still there and not the one just removed.
    if (before != nextMap.end())
        before->second = successor;
}

// Goes through all versions once, lets the check decide on each, and flags those to remove instead
// of deleting their entries. For each it may schedule the deletion of the stored content, raises
// the volume's mark, adds to the history and repairs the chain. Returns whether anything was
// pruned, so the caller knows that record and marks may have changed.
bool OvFileGroup::pruneObsoleteVersions(OvRecord& record, OvPruneCheck& check, const DeletionScheduler& scheduleDeletion,
                                        OvRecord& marks, bool keepHistory)
{
    bool found = false;
    // A group without a path is still pruned; only the deletion request is left out, because it
    // needs the id.
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(record, found);
    OvRecord map(nullptr);
    if (!historySubRecord(record, "global_map", map)) {
        OV_LOG(s_historyLog, 7, L"Unable to retrieve global map in pruneObsoleteVersions " << path.getPath());
        return false;
    }
    OvRecord history = keepHistory ? ovGetPruneHistory(record) : OvRecord();
    OvString lastKey;
    record.getStringField("last_key", lastKey);
    // Built once before the loop and kept up to date by exciseVersion. Without a last_key it is
    // empty, and pruning then only marks ancestors without relinking anything.
    std::map<OvString, OvString> nextMap = nextKeyMap(map, lastKey);

    bool changed = false;
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        OvRecordField field = map.getFieldAt(i);
        OvRecord version(nullptr);
        if (!field.getSubRecord(version))
            continue;
        // Removed by an earlier pass: offering it again would repeat its
        // removal request and history entry.
        if (field.getFlags() & kPrunedEntryFlag)
            continue;
        const OvString key = utf8ToWide(field.getName());
        // The check comes last in the condition, so it is not asked about names that are not
        // version keys.
        if (key.empty() || key[0] != L'!' || !check.shouldPrune(record, key))
            continue;
        // A key that does not parse fails the save before anything of this
        // version is changed or scheduled.
        const OvParsedFileKey parsed = ovParseFileKey(key);
        OV_LOG(s_historyLog, 6, L"Pruning " << path.getPath() << L":" << key);
        // Flagging leaves the entry and its sub-record in the map, so the loop index stays valid
        // and predecessor walks can still pass through it.
        field.setFlags(kPrunedEntryFlag);
        changed = true;
        if (scheduleDeletion) {
            // Without a storage key there is nothing to ask the scheduler to delete. The version
            // is pruned all the same.
            const OvString storageKey = OvFileInfo::getRecordStorageKey(version);
            if (storageKey.empty())
                OV_LOG(s_historyLog, 8, L"Not scheduling file deletion request: storage key empty or not found");
            else if (!found || path.isEmpty())
                OV_LOG(s_historyLog, 5,
                       L"Cannot schedule file deletion request for '" << key
                                                                       << L"'; file group ds id not available");
            else
                scheduleDeletion(path, key, storageKey);
        }
        // A mark is only ever raised, whatever order the versions come in. Pruning counter 12
        // after 7 moves the mark to 12; pruning 7 after 12 leaves it there.
        if (!markCovers(marks, parsed))
            marks.setUInt64Field(std::to_string(parsed.volumeId).c_str(), static_cast<uint64_t>(parsed.counter));
        if (keepHistory)
            ovAddPrunedVersion(version, history);
        exciseVersion(map, key, nextMap);
    }
    // The history was built up outside the record, so it is put back once at the end, and only if
    // a version was added to it.
    if (changed && keepHistory)
        record.getOrAddField("prune_history").setRecord(history, OvRecordField::FLAG_KEEP);
    return changed;
}

// Looks for versions in an incoming record that the store lacks and whose volume mark covers them:
// these were pruned before and are blanked out. With a mark of 7, an incoming counter 6 that is
// not stored is dropped, while 8 is taken as new. Without a stored global map nothing is filtered.
void OvFileGroup::filterPrunedVersions(OvRecord& incoming, const OvRecord& stored, const OvRecord& marks)
{
    const OvString incomingPath = groupPathOf(incoming);
    const OvString storedPath = groupPathOf(stored);
    const OvRecordField incomingField = incoming.findField("global_map");
    if (!incomingField.isValid()) {
        OV_LOG(s_historyLog, 7, L"Unable to retrieve new global map in filterPrunedVersions " << incomingPath);
        return;
    }
    OvRecord map(nullptr);
    if (!incomingField.getSubRecord(map)) {
        OV_LOG(s_historyLog, 5, L"filterPrunedVersions: incoming global map is not a record in " << incomingPath);
        return;
    }
    OvRecord storedMap(nullptr);
    if (!historySubRecord(stored, "global_map", storedMap)) {
        OV_LOG(s_historyLog, 7, L"Unable to retrieve original global map in filterPrunedVersions" << storedPath);
        return;
    }
    for (uint32_t i = 0; i < map.getUsedCount(); ++i) {
        OvRecordField field = map.getFieldAt(i);
        if (field.getType() != OvValue::TYPE_RECORD) {
            OV_LOG(s_historyLog, 7,
                   L"filterPrunedVersions: encountered non-record " << int(field.getType()) << L" in global map "
                                                                     << incomingPath);
            continue;
        }
        const OvString key = utf8ToWide(field.getName());
        // A version the store still has is left alone even if the mark covers it, because a mark
        // also covers lower counters whose versions were kept.
        if (!ovIsFileKey(key) || storedMap.findField(field.getName()).isValid())
            continue;
        try {
            if (!markCovers(marks, ovParseFileKey(key)))
                continue;
        } catch (const OvFileKeyFormatException& e) {
            OV_LOG(s_historyLog, 5, L"Error in filterPrunedVersions " << storedPath << L": " << e.getMessage());
            return;
        }
        // The value is replaced by a plain number, so the entry is no sub-record any more, and the
        // flag marks it as removed. Either is enough for getHeadRevisions to skip it.
        field.setUInt32(0, kPrunedEntryFlag);
        OV_LOG(s_historyLog, 7, L"Avoiding revivification of file key " << key << L" in " << storedPath);
    }
}

// --- prune checks ------------------------------------------------------------

namespace {

// Always returns false, so a check can log its reason and refuse in one statement.
bool refusePruning(const OvString& key, const wchar_t* reason)
{
    OV_LOG(s_checkLog, 9, L"Not pruning " << key << reason);
    return false;
}

} // namespace

// Keeps the last key, the latest version on the server and anything that is present, requested or
// exempted on this computer. The two keys are read from the first record seen and then reused, so
// one check object must serve one record only.
bool OvClientPruneCheck::shouldPrune(const OvRecord& record, const OvString& key)
{
    if (!m_initialized) {
        OvFileGroup::findLatestOnServer(record, [this](const OvString& found) { m_latestOnServerKey = found; });
        // Returns before m_initialized is set, so without a last key every version is refused and
        // the lookup is tried again on the next call.
        if (record.getStringField("last_key", m_lastKey) != OvRecord::kFieldRead)
            return refusePruning(key, L" because the last key could not be determined");
        m_initialized = true;
    }
    if (key == m_lastKey)
        return refusePruning(key, L" because it is the most recent key");
    bool found = false;
    const OvRecord version = OvFileGroup::getVersionRecord(key, found, record);
    if (!found)
        return refusePruning(key, L" because the file version was not found");
    if (historyBool(version, "temp_do_not_prune"))
        return refusePruning(key, L" because it is marked as temporarily exempt");
    if (historyBool(version, "have_local_copy"))
        return refusePruning(key, L" because a local copy is present");
    if (historyBool(version, "download_requested"))
        return refusePruning(key, L" because it's marked for download");
    if (key == m_latestOnServerKey)
        return refusePruning(key, L" because no more recent version is on the server");
    return true;
}

// Keeps the last key and up to five older versions of its line, besides versions that are immune
// or still needed for copies. The preserved set is computed on the first call and then reused, so
// a check object belongs to one record.
bool OvServerPruneCheck::shouldPrune(const OvRecord& record, const OvString& key)
{
    if (!m_initialized) {
        if (record.getStringField("last_key", m_lastKey) != OvRecord::kFieldRead)
            return refusePruning(key, L" because the last key could not be determined");
        OvRecord map(nullptr);
        if (historySubRecord(record, "global_map", map)) {
            // The last key is preserved even if its own version record cannot be found; only the
            // walk to older versions needs that record.
            m_preserved.insert(m_lastKey);
            OvRecord version(nullptr);
            if (historySubRecord(map, wideStringToUtf8(m_lastKey).c_str(), version)) {
                int count = 0;
                OvString cur = OvFileInfo::getRecordEffectivePreviousKey(version);
                // Three limits apply: the start of the line, five preserved versions and the
                // number of entries, the last one against loops.
                for (uint32_t steps = map.getUsedCount() + 1; !cur.empty() && count < 5 && steps > 0; --steps) {
                    OvRecord older(nullptr);
                    if (!historySubRecord(map, wideStringToUtf8(cur).c_str(), older))
                        break;
                    // Only versions with a server copy or a source group use up one of the five
                    // places. Others are passed over and not preserved, so with a line L, a, b, c
                    // where only b lacks both, the set becomes L, a and c.
                    if (historyBool(older, "present_on_server") ||
                        !OvFileInfo::getRecordSourceDsid(older).isEmpty()) {
                        m_preserved.insert(cur);
                        ++count;
                    }
                    cur = OvFileInfo::getRecordEffectivePreviousKey(older);
                }
            }
        }
        m_initialized = true;
    }
    if (m_preserved.count(key))
        return refusePruning(key, L" because it is marked for preservation");
    bool found = false;
    const OvRecord version = OvFileGroup::getVersionRecord(key, found, record);
    if (!found)
        return refusePruning(key, L" because the file info is unavailable");
    if (historyBool(version, "immune_from_pruning"))
        return refusePruning(key, L" because it has been immunized");
    bool absent = false;
    const bool pending = OvFileInfo::hasPendingCopyDestination(version, absent);
    // Besides a pending copy, a copy_destinations value that is not reported absent and yet is no
    // record also blocks pruning, since it cannot show that all copies are done.
    if (pending || (!absent && version.findField("copy_destinations").getType() != OvValue::TYPE_RECORD))
        return refusePruning(key, L" because it is needed for replication");
    return true;
}
