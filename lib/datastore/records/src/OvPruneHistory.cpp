/*
 * Keeps the latest pruned versions in a ring stored inside a record, with slots named "0", "1" and
 * so on, and the index of the slot to write next. ovGetPruneHistory returns the group's history or
 * a fresh one, and ovAddPrunedVersion fills one slot. The group is only read here, so the caller
 * has to put a changed history back.
 */
#include "OvPruneHistory.h"

#include <string>
#include <vector>

#include "OvLog.h"
#include "OvRecordField.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.file.pruning");

constexpr uint32_t kPruneHistorySize = 5;

void writePruneSlots(OvRecord& history, const std::vector<OvRecord>& slots)
{
    OvRecord vec;
    for (size_t i = 0; i < slots.size(); ++i)
        vec.getOrAddField(std::to_string(i).c_str()).setRecord(slots[i], OvRecordField::FLAG_KEEP);
    vec.getOrAddField(std::to_string(slots.size()).c_str()).setValue(OvValue(), OvRecordField::FLAG_KEEP);
    history.getOrAddField("prune_hist_vec").setRecord(vec, OvRecordField::FLAG_KEEP);
}

} // namespace

OvRecord ovGetPruneHistory(const OvRecord& group)
{
    OvRecord history;
    if (group.getRecordField("prune_history", history) == OvRecord::kFieldRead)
        return history;
    history = OvRecord();
    history.setUIntField("prune_hist_size", kPruneHistorySize);
    history.setUIntField("prune_hist_next", 0);
    // The slots are written as empty records from the start, because ovAddPrunedVersion replaces
    // existing slots and does not append.
    writePruneSlots(history, std::vector<OvRecord>(kPruneHistorySize));
    return history;
}

void ovAddPrunedVersion(const OvRecord& version, OvRecord& history)
{
    uint32_t size = kPruneHistorySize;
    uint32_t next = 0;
    history.getUIntFieldDefault("prune_hist_size", size, kPruneHistorySize);
    history.getUIntFieldDefault("prune_hist_next", next, 0);
    std::vector<OvRecord> slots;
    OvRecord vec;
    if (history.getRecordField("prune_hist_vec", vec) == OvRecord::kFieldRead) {
        for (;;) {
            OvRecord slot;
            // The first name that does not read as a record ends the ring, so the slot count comes
            // from the data and can differ from size.
            if (vec.getRecordField(std::to_string(slots.size()).c_str(), slot) != OvRecord::kFieldRead)
                break;
            slots.push_back(slot);
        }
    } else {
        // A history without its slots starts a new ring rather than
        // losing every pruned version from now on.
        OV_LOG(s_plog, 5, L"addFileVersion: bad history vector");
        slots.resize(size);
    }
    if (next >= size) {
        OV_LOG(s_plog, 5, L"addFileVersion: bad next entry value (" << next << L"); resetting");
        next = 0;
    }
    // Checked apart from size because the stored ring may be shorter than its size field says;
    // returning here leaves the history unchanged.
    if (next >= slots.size()) {
        OV_LOG(s_plog, 5, L"addFileVersion: slot " << next << L" beyond the " << slots.size() << L" slots");
        return;
    }
    slots[next] = version;
    // Wraps at the end: with size 5, next goes from 3 to 4 and from 4 to 0, so a full ring
    // overwrites its oldest version.
    history.setUIntField("prune_hist_next", next + 1 < size ? next + 1 : 0);
    writePruneSlots(history, slots);
}
