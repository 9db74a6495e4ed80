/*
 * Changes the datastore objects behind synced files and folders, and picks free names when two
 * entries want the same one. Methods given an id load a copy of the object through m_session,
 * alter it in memory and pass it to m_saver; until that save the change exists in the copy alone.
 * The helpers that merely set a name, clear local copies or build a new file group leave the save
 * to their caller. Moves need the old parent, so the membership path is read before the object is
 * moved. Failure comes back as false or null, in most cases with a log line.
 */
#include "OvFsSyncDsUtil.h"

#include <set>
#include <utility>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDirectoryReader.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFolder.h"
#include "OvFsCommonFile.h"
#include "OvFsConflictNameGenerator.h"
#include "OvFsEngineHooks.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "OvRefVectorMembership.h"
#include "OvResultAggregator.h"
#include "OvTimeUtil.h"

OvLogger* OvFsSyncDsUtil::s_plog = ovGetLogger(L"fs.sync.util");
OvLogger* OvFsSyncDsUtil::s_pnamegenLog = ovGetLogger(L"fs.namegen");

namespace {

// The names in directory, folded; empty when it cannot be listed (then the
// stat of each candidate decides alone).
std::set<OvString> dsUtilFoldedNames(const OvString& directory)
{
    std::set<OvString> names;
    OvDirectoryReader reader(directory);
    if (reader.open() != 0)
        return names;
    int error = 0;
    // Ends at the last entry or at the first read error. Names read before an error are kept, so
    // the set may be partial; makeConflictName stats each candidate as well and does not depend on
    // a complete listing.
    while (reader.next(error) && error == 0) {
        OvString name = reader.getEntryName();
        OvFileNameHandler::toUpperCase(name);
        names.insert(std::move(name));
    }
    return names;
}

} // namespace

OvFsSyncDsUtil::OvFsSyncDsUtil(OvDatastoreSession& session, OvFsDsSaveHandler& saver)
    : m_session(session), m_saver(saver)
{
}

// Sets the name in memory and tells the caller whether a save is due. The comparison needs an
// OvFsCommonFile; for an object of another type the cast gives null, so the name is set and true
// returned even if it was the same.
bool OvFsSyncDsUtil::setDisplayNameIfChanged(const OvString& name, OvDatastoreObject& object)
{
    const auto* local = dynamic_cast<const OvFsCommonFile*>(&object);
    if (local && local->getName() == name)
        return false;
    object.setDn(name);
    return true;
}

// False when the object is in no folder's child vector; out is then left as it was.
bool OvFsSyncDsUtil::getFolderMembershipPath(const OvDatastoreObject& object, OvPath& out)
{
    const OvRefVectorMembership* membership = object.findMembership(OvPath(), OvFolder::kChildVector, false);
    if (!membership)
        return false;
    out = membership->getVectorPath();
    return true;
}

bool OvFsSyncDsUtil::renameObject(const OvDsId& id, const OvString& name)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session.getObject(object, id);
    if (status != 0 || !object) {
        OV_LOG(s_plog, 5, L"renameObject (" << id << L", " << name
                                            << L") failed retrieving object from session (OvVolume::Status: "
                                            << status << L")");
        return false;
    }
    return renameDsObject(*object, name);
}

// True means the object needs nothing more or was saved; false means the save failed. An object
// that already has the name is not saved again.
bool OvFsSyncDsUtil::renameDsObject(OvDatastoreObject& object, const OvString& name)
{
    if (object.getDn() == name) {
        OV_LOG_NOPOS(s_plog, 8, object.getPath() << L" is already named \"" << name << L"\"");
        return true;
    }
    OV_LOG_NOPOS(s_plog, 8, L"renaming " << object.getPath() << L" to \"" << name << L"\"");
    if (!setDisplayNameIfChanged(name, object))
        return true;
    return m_saver.saveObject(object);
}

// Moves the child and, when name is not empty, renames it too, with one save for both changes. An
// empty name keeps the present one.
bool OvFsSyncDsUtil::reparentObject(const OvDsId& child, const OvDsId& newParent, const OvString& name)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session.getObject(object, child);
    if (status != 0 || !object) {
        OV_LOG(s_plog, 5, L"reparentObject (child: " << child << L", new parent: " << newParent << L", name: "
                                                     << name
                                                     << L") failed retrieving object from session (OvVolume::Status: "
                                                     << status << L")");
        return false;
    }
    // The old parent has to be known before moveToFolder. An object without a folder membership
    // cannot be moved, and nothing has been changed yet when that is found out.
    OvPath oldParent;
    if (!getFolderMembershipPath(*object, oldParent)) {
        OV_LOG(s_plog, 5, L"reparentObject (child: " << child << L", new parent: " << newParent << L", name: "
                                                     << name << L") failed retrieving old parent");
        return false;
    }
    // The result is not needed: the move below calls for a save whether or not the name changed.
    if (!name.empty())
        setDisplayNameIfChanged(name, *object);
    OvFolder::moveToFolder(*object, newParent, oldParent);
    return m_saver.saveObject(*object);
}

// Builds the group in memory with its name, parent and id, but does not save it; the caller owns
// it. Null when no id could be reserved.
std::unique_ptr<OvFileGroup> OvFsSyncDsUtil::createFileObject(const OvString& name, const OvDsId& parent,
                                                              const OvDsId& id)
{
    std::unique_ptr<OvFileGroup> group = m_folderHelper.createFileGroup(OvPath(name));
    setDisplayNameIfChanged(name, *group);
    OvFolder::setParentFolder(*group, parent);
    // A caller that already holds an id passes it and it is used as it is; an empty one means a
    // new id is reserved in the bucket of the login.
    OvDsId path = id;
    if (path.isEmpty()) {
        const int32_t status = m_session.reserveDsId(OvLoginManager::instance().getBucketId(), path);
        if (status != 0) {
            OV_LOG(s_plog, 5, L"createFileObject \"" << name << L"\" under " << parent
                                                     << L" failed reserving dsid (OvVolume::Status: " << status
                                                     << L")");
            return nullptr;
        }
    }
    group->setPath(path);
    return group;
}

// Detaches the group's versions from this machine, except the one under skipKey; an empty skipKey
// spares none. Works in memory and returns true if a version was changed.
bool OvFsSyncDsUtil::clearLocalCopies(const OvString& skipKey, OvFileGroup& group)
{
    bool changed = false;
    for (auto& entry : group.getGlobalMap()) {
        OvFileInfo& version = entry.second;
        // A version the file cache holds is the cache's to release.
        if (version.getCacheName() != OvFileInfo::kCacheNone)
            continue;
        if (!skipKey.empty() && entry.first == skipKey)
            continue;
        // Such a version is already in the state set below. Passing over it keeps the result
        // honest: with A local and skipped, and B having neither copy nor key, nothing changes and
        // the caller need not save.
        if (!version.haveLocalCopy() && version.getStorageKey().empty())
            continue;
        version.setHaveLocalCopy(false);
        version.setStorageKey(OvString());
        changed = true;
    }
    return changed;
}

bool OvFsSyncDsUtil::markFileObjectAsNotLocal(const OvDsId& id, const OvString& skipKey)
{
    std::unique_ptr<OvDatastoreObject> object;
    const int32_t status = m_session.getObject(object, id);
    // A failed load, a null object and an object that is not a file group all end as a null group,
    // so one test covers them.
    auto* group = status == 0 ? dynamic_cast<OvFileGroup*>(object.get()) : nullptr;
    if (!group) {
        OV_LOG(s_plog, 5, L"markFileObjectAsNotLocal (dsId: " << id << L", strSkipThisKey: " << skipKey
                                                              << L") failed retrieving object from session "
                                                                 L"(OvVolume::Status: "
                                                              << status << L")");
        return false;
    }
    // A file placed for the first time has no other version to detach:
    // saving the group unchanged would only cost the engine an echo.
    if (!clearLocalCopies(skipKey, *group))
        return true;
    return m_saver.saveObject(*group);
}

// Hands the caller ownership of a child of parent with this name. False covers both no match and a
// failed query, and out is untouched in either case.
bool OvFsSyncDsUtil::findChildByName(const OvDsId& parent, const OvString& name,
                                     std::unique_ptr<OvDatastoreObject>& out)
{
    OvResultAggregator<OvDatastoreObject> aggregator(m_saver.getSecondarySession());
    m_saver.queryByName(parent, name, aggregator);
    std::vector<std::unique_ptr<OvDatastoreObject>>* results = nullptr;
    // A query that failed shows itself here, as an exception from getResults.
    try {
        results = &aggregator.getResults();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"finding \"" << name << L"\" in parent folder " << parent
                                        << L" failed: " << e.getMessage());
        return false;
    }
    if (results->empty())
        return false;
    if (results->size() > 1)
        OV_LOG_NOPOS(s_plog, 6, L"found " << results->size() << L" objects named \"" << name
                                          << L"\" in parent folder " << parent);
    // With several matches the last one is taken. The pointer is moved out first, so pop_back
    // removes an empty slot and not the object.
    out = std::move(results->back());
    results->pop_back();
    return true;
}

// Deletes by moving the object to the user's recycle bin folder and stamping the time. Other types
// than folders and file groups, and objects without a parent folder, are refused unchanged.
bool OvFsSyncDsUtil::reparentToRecycleBin(OvDatastoreObject& object)
{
    auto* folder = dynamic_cast<OvFolder*>(&object);
    auto* group = dynamic_cast<OvFileGroup*>(&object);
    if (!folder && !group)
        return false;
    OvDsId bin;
    OvDsIdManager::instance().getRecycleBinFolderDsId(OvLoginManager::instance().getUserId(), bin);
    OvPath oldParent;
    if (!getFolderMembershipPath(object, oldParent))
        return false;
    OvFolder::moveToFolder(object, bin, oldParent);
    // Milliseconds cut down to whole seconds: 90500 becomes 90.
    const int64_t now = currentTimeMillis() / 1000;
    if (folder)
        folder->setDateDeleted(now);
    else
        group->setDateDeleted(now);
    return m_saver.saveObject(object);
}

// Tries the generator's candidates in order and takes the first that is free in the directory
// listing, on disk and among the children of parent. An empty parent skips the last test. out, and
// path unless null, are written on success alone.
bool OvFsSyncDsUtil::makeConflictName(const OvDsId& parent, const OvDsId& origin, const OvString& directory,
                                      const OvString& name, OvString& out, OvString* path)
{
    // Stays empty when origin is empty or its object cannot be loaded; the generator then works
    // without an origin name.
    OvString originName;
    if (!origin.isEmpty()) {
        std::unique_ptr<OvDatastoreObject> workspace;
        if (m_session.getObject(workspace, origin) == 0 && workspace)
            originName = workspace->getDn();
    }
    OvFsConflictNameGenerator generator(name, originName);
    if (generator.getBase().empty() && generator.getExtension().empty()) {
        OV_LOG(s_pnamegenLog, 5, L"no conflict name for an empty name in \"" << directory << L"\"");
        return false;
    }
    const std::set<OvString> taken = dsUtilFoldedNames(directory);
    OvString candidate;
    while (generator.next(candidate)) {
        OvString folded = candidate;
        OvFileNameHandler::toUpperCase(folded);
        // Compared folded, so an existing "Plan.txt" rules out "plan.TXT" even where the file
        // system would keep both apart.
        if (taken.count(folded)) {
            OV_LOG_NOPOS(s_pnamegenLog, 8, L"\"" << candidate << L"\" is taken in \"" << directory << L"\"");
            continue;
        }
        OvString joined;
        joinPath(directory, candidate, joined, L'/');
        // Any entry takes the name, a link to nothing too: the move to it
        // would be refused.
        ovplatform::EntryStatus entry;
        const uint32_t error = ovplatform::statNoFollow(ovToOsString(joined), entry);
        if (error == 0)
            continue;
        // Just these two errors show that the name is free. After any other error that is unknown,
        // so the candidate is passed over.
        if (error != ovplatform::kErrFileNotFound && error != ovplatform::kErrPathNotFound) {
            OV_LOG(s_pnamegenLog, 5, L"stat failed at \"" << joined << L"\" with error " << error << L": "
                                                          << formatErrorMessage(error));
            continue;
        }
        std::unique_ptr<OvDatastoreObject> child;
        if (!parent.isEmpty() && findChildByName(parent, candidate, child))
            continue;
        out = candidate;
        if (path)
            *path = joined;
        return true;
    }
    return false;
}
