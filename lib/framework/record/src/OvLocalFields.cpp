#include "OvLocalFields.h"

#include <string>
#include <vector>

#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordField.h"

namespace {

size_t dropLocalFieldPath(OvRecord& record, const std::string& path, size_t from);

size_t dropBelowLocalField(const OvRecordField& field, const std::string& path, size_t from)
{
    OvRecord sub(nullptr);
    if (!field.isValid() || !field.getSubRecord(sub))
        return 0;
    return dropLocalFieldPath(sub, path, from);
}

// path from `from` on, one level per dotted part; "*" walks every field of
// its level. Sub-records are live views, so removals reach the record.
size_t dropLocalFieldPath(OvRecord& record, const std::string& path, size_t from)
{
    const size_t dot = path.find('.', from);
    const std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (dot == std::string::npos)
        return part != "*" && record.removeField(part.c_str()) ? 1 : 0;
    if (part != "*")
        return dropBelowLocalField(record.findField(part.c_str()), path, dot + 1);
    size_t dropped = 0;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        dropped += dropBelowLocalField(record.getFieldAt(i), path, dot + 1);
    return dropped;
}

std::vector<std::string> localFileVersionFields()
{
    return {"local_size",       "upload_priority", "cache_name",    "have_local_copy",    "download_requested",
            "res_dl_requested", "storage_key",     "storage_class", "local_previous_key", "immune_from_pruning"};
}

std::vector<std::string> localFileGroupFields()
{
    std::vector<std::string> names = {"local_map", "local_replica", "last_key", "mon_tmp", "can_diff_sync",
                                      "client_pruned_versions", "lfn"};
    for (const std::string& name : localFileVersionFields())
        names.push_back("global_map.*." + name);
    return names;
}

} // namespace

const std::vector<OvLocalFieldRow>& ovLocalFieldTable()
{
    static const std::vector<OvLocalFieldRow> table = {
        // A version of a file: this computer's copy, cache and upload of it.
        {L"OvFileInfo", localFileVersionFields()},
        // A file: its versions here, its local name, its temporary monitoring.
        {L"OvFileGroup", localFileGroupFields()},
        // All of a pruning request is the pruning computer's: a request a
        // peer saves names nothing this computer would delete.
        {L"OvFileRemovalRequest", {"frr_storage_key", "frr_dsid", "frr_file_info_key"}},
        // Which workspace is this computer's own: another computer's
        // workspace must never load as this one.
        {L"OvWorkspace", {"loc_ws"}},
        // A folder's (and a root folder's) name on this disk.
        {L"OvFolder", {"lfn"}},
        // Which of a root folder's mappings this computer chose itself: a
        // peer's word on it would let any computer pass its mapping for the
        // user's own choice.
        {L"OvRootFolder", {"map_here"}},
        // The edits applied to this computer's copy of a photo.
        {L"OvImg", {"local_edit_hash"}},
    };
    return table;
}

const std::vector<std::string>& ovLocalFieldsOfType(const std::wstring& typeName)
{
    static const std::vector<std::string> none;
    for (const OvLocalFieldRow& row : ovLocalFieldTable())
        if (typeName == row.type)
            return row.fields;
    return none;
}

size_t ovDropLocalFields(OvRecord& record)
{
    if (record.isNull())
        return 0;
    size_t dropped = 0;
    for (const std::string& path : OvObjectManager::instance().localFields(record.getObjectType()))
        dropped += dropLocalFieldPath(record, path, 0);
    return dropped;
}
