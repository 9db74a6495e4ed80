/*
 * Keeps which local path a root folder has in each workspace, along with a list of excluded
 * sub-paths. Three maps share the workspace's path as key: m_workspaces holds the local path,
 * m_portable a form other computers can resolve, and m_chosenHere the paths chosen on this
 * computer. Adding, updating and removing a mapping change all three together, and exchange stores
 * each as a nested record. MappingCursor walks the mappings one at a time.
 */
#include "OvRootFolder.h"

#include <algorithm>
#include <utility>

#include "OvFileNameHandler.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvSpecialFolders.h"
#include "OvUtf8.h"
#include "OvValue.h"

namespace {

OvObjectFactoryT<OvRootFolder> s_rootFolderFactory(L"OvRootFolder", L"OvFolder");

// Replaces the map with the nested record's string fields. A missing field, or one that is not a
// record, gives an empty map.
void loadRootFolderPathMap(const OvRecord& record, const char* name, OvRootFolder::PathMap& map)
{
    map.clear();
    OvRecord nested(nullptr);
    const OvRecordField field = record.findField(name);
    if (!field.isValid() || !field.getSubRecord(nested))
        return;
    const uint32_t count = nested.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = nested.getFieldAt(i);
        const uint8_t type = entry.getType();
        // A null entry marks a key removed by an earlier save, so it is skipped and does not count
        // as unreadable.
        if (type == OvValue::TYPE_NULL)
            continue;
        OvString value;
        if (type != OvValue::TYPE_STRING || !entry.getString(value)) {
            // A map this client cannot read is no map, rather than a part of
            // one that would be saved back as if the rest had been dropped.
            map.clear();
            return;
        }
        OvString key;
        fromUtf8(entry.getName(), key);
        // If two names convert to the same key, the first one read stays.
        map.emplace(std::move(key), std::move(value));
    }
}

// Makes the nested record match the map. With a and b in the record and b and c in the map, a
// becomes null, b is written again and c is added.
void saveRootFolderPathMap(OvRecord& record, const char* name, const OvRootFolder::PathMap& map,
                           uint8_t flags = OvRecordField::FLAG_KEEP)
{
    OvRecordField field = record.findField(name);
    // An empty map creates no field, but a field already there is still processed, as its old
    // entries have to be nulled.
    if (!field.isValid()) {
        if (map.empty())
            return;
        field = record.getOrAddField(name);
    }
    field.makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord nested(nullptr);
    if (!field.getSubRecord(nested))
        return;
    // Keys that left the map stay as null fields: the removal is a change of
    // the record that travels with its revisions.
    std::vector<std::string> dropped;
    // Names are only collected here and changed afterwards, so the walk by index is finished
    // before any field is modified. They are copied into strings of their own for the same reason.
    for (uint32_t i = 0; i < nested.getUsedCount(); ++i) {
        const OvRecordField entry = nested.getFieldAt(i);
        OvString key;
        fromUtf8(entry.getName(), key);
        if (!map.count(key))
            dropped.emplace_back(entry.getName());
    }
    for (const std::string& key : dropped)
        nested.findField(key.c_str()).setValue(OvValue(), OvRecordField::FLAG_KEEP);
    for (const auto& entry : map)
        nested.getOrAddField(wideStringToUtf8(entry.first).c_str()).setString(entry.second, OvRecordField::FLAG_KEEP);
    // The flags apply to the field as a whole, while the entries inside keep FLAG_KEEP. This is
    // how map_here becomes local without any change to its entries.
    field.setFlags(flags);
}

// Works on its own copy of the text, so the caller's string keeps its backslashes.
OvString slashesOnly(OvString text)
{
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

} // namespace

// m_position is taken from the cursor's own m_workspaces, so the class must declare that member
// before m_position.
OvRootFolder::MappingCursor::MappingCursor(const OvRootFolder& root)
    : m_workspaces(root.m_workspaces), m_portable(root.m_portable), m_position(m_workspaces.begin())
{
}

// Must return true once before the cursor's id and path mean anything. At the end it returns false
// and leaves the last mapping's values in place.
bool OvRootFolder::MappingCursor::next()
{
    if (m_position == m_workspaces.end())
        return false;
    m_workspaceId = OvDsId(m_position->first);
    m_localPath = m_position->second;
    ++m_position;
    return true;
}

OvString OvRootFolder::MappingCursor::getDisplayPath() const
{
    const auto found = m_portable.find(m_workspaceId.getPath());
    OvString path;
    // A failed resolve still leaves the last line of the portable text in path, so an empty string
    // is returned in its place.
    if (found == m_portable.end() || !resolvePortablePath(found->second, path))
        return OvString();
    return path;
}

OvRootFolder::OvRootFolder() { setSp(kRootFolderSp); }

void OvRootFolder::exchange(OvExchangeContext& context)
{
    OvFolder::exchange(context);
    OvRecord& record = *context.record;
    if (context.isLoad()) {
        loadRootFolderPathMap(record, "map_ws", m_workspaces);
        loadRootFolderPathMap(record, "map_ap", m_portable);
        loadRootFolderPathMap(record, "map_here", m_chosenHere);
        // Any result other than a completed read empties the list, so exclusions from an earlier
        // load cannot linger.
        if (record.getStringListField("vec_sf", m_excluded) != OvRecord::kFieldRead)
            m_excluded.clear();
    } else {
        saveRootFolderPathMap(record, "map_ws", m_workspaces);
        saveRootFolderPathMap(record, "map_ap", m_portable);
        // This computer's own word on its choices: never sent, never taken
        // from a peer (the local-field table), so no other computer can make
        // a mapping of its own pass for one chosen here.
        saveRootFolderPathMap(record, "map_here", m_chosenHere, OvRecordField::FLAG_LOCAL);
        // As with the maps, an empty list is written only over a field that already exists, to
        // clear it.
        if (!m_excluded.empty() || record.findField("vec_sf").isValid())
            record.setStringListField("vec_sf", m_excluded);
    }
}

// Adds the membership in every case, then the mapping if a path is given. False means the
// workspace already had a mapping, which stays as it was; updateMappedPath is the call that
// changes one.
bool OvRootFolder::addToWorkspace(const OvDsId& workspace, const OvString& localPath)
{
    addMembership(workspace, kRootFolderVector, 0, false);
    if (localPath.empty())
        return true;
    const OvString& key = workspace.getPath();
    if (m_workspaces.count(key))
        return false;
    m_workspaces[key] = localPath;
    m_chosenHere[key] = localPath;
    // Erased first because encoding fails for a path outside the special folders, and an old
    // portable text would then describe another path.
    m_portable.erase(key);
    OvString portable;
    // With Documents at /home/guest/Documents inside the home folder, the path
    // /home/guest/Documents/a gives two lines: $Documents$/a and then $UserHome$/Documents/a. The
    // shorter rest comes first and is tried first when resolving.
    if (encodePortablePath(localPath, portable))
        m_portable[key] = portable;
    return true;
}

// The membership goes even when there is no mapping, so false only says that no mapping was there
// to remove.
bool OvRootFolder::removeFromWorkspace(const OvDsId& workspace)
{
    removeMembership(kRootFolderVector, workspace);
    const OvString& key = workspace.getPath();
    if (!m_workspaces.count(key))
        return false;
    m_workspaces.erase(key);
    m_portable.erase(key);
    m_chosenHere.erase(key);
    return true;
}

bool OvRootFolder::getMappedPath(const OvString& workspaceId, OvString& localPath) const
{
    const auto found = m_workspaces.find(workspaceId);
    if (found == m_workspaces.end())
        return false;
    localPath = found->second;
    return true;
}

// The path has to match exactly as well as the workspace. If /a was chosen here and a loaded
// record now maps the workspace to /b, asking about /b gives false.
bool OvRootFolder::wasMappedHere(const OvString& workspaceId, const OvString& localPath) const
{
    const auto found = m_chosenHere.find(workspaceId);
    return found != m_chosenHere.end() && found->second == localPath;
}

// Changes an existing mapping only. For a workspace without one it returns false and alters
// nothing, the membership included.
bool OvRootFolder::updateMappedPath(const OvString& localPath, const OvDsId& workspace)
{
    const OvString& key = workspace.getPath();
    const auto found = m_workspaces.find(key);
    if (found == m_workspaces.end())
        return false;
    found->second = localPath;
    // Recorded as chosen here too, or wasMappedHere would go on answering for the old path.
    m_chosenHere[key] = localPath;
    m_portable.erase(key);
    OvString portable;
    if (encodePortablePath(localPath, portable))
        m_portable[key] = portable;
    return true;
}

void OvRootFolder::setExcluded(const OvString& subPath, bool excluded)
{
    if (excluded) {
        m_excluded.push_back(subPath);
        return;
    }
    const OvString wanted = slashesOnly(subPath);
    // Slashes are evened out on both sides, so a\b removes an entry stored as a/b. Case still has
    // to match.
    const auto found = std::find_if(m_excluded.begin(), m_excluded.end(),
                                    [&](const OvString& entry) { return slashesOnly(entry) == wanted; });
    if (found != m_excluded.end())
        m_excluded.erase(found);
}

std::vector<OvString> OvRootFolder::getExclusions(bool native) const
{
    std::vector<OvString> exclusions = m_excluded;
    // The native form is made on the copy, for comparing paths: Docs\Old becomes DOCS/OLD. The
    // stored entries keep the spelling they were given.
    if (native) {
        for (OvString& entry : exclusions) {
            entry = slashesOnly(entry);
            OvFileNameHandler::toUpperCase(entry);
        }
    }
    return exclusions;
}

std::unique_ptr<OvRootFolder::MappingCursor> OvRootFolder::createMappingCursor() const
{
    return std::make_unique<MappingCursor>(*this);
}
