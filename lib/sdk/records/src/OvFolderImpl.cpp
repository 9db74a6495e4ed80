/*
 * Presents a folder to the program: its type, sharing, members and, for a root folder, its
 * exclusions and workspace mappings. Membership calls unwrap the given record, check its kind and
 * then act through the static operations of the inner folder class, with most results translated
 * for the program. Calls that only make sense for a root folder test the object's real type each
 * time and otherwise do nothing or return null or 0.
 */
#include "OvFolderImpl.h"

#include <memory>

#include "OvApiText.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvExportedFileGroup.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvMembershipStatus.h"
#include "OvPath.h"
#include "OvPermissionsSet.h"
#include "OvRecordIteratorsImpl.h"
#include "OvRefVector.h"
#include "OvRootFolder.h"

namespace OVIMPL {

namespace {
// The member a wrapper holds when it is of the kind the operation takes.
OvDatastoreObject* memberOf(OV::OvRecord* record, bool wantFolder)
{
    // The casts turn both a null record and one of the wrong kind into null, which the callers
    // answer with kBadMember.
    OvDatastoreObject* object = OvRecordImpl::objectOf(record);
    if (wantFolder)
        return dynamic_cast<::OvFolder*>(object);
    return dynamic_cast<::OvFileGroup*>(object);
}

// A membership operation on no object or one of the wrong kind.
constexpr int kBadMember = 5;
} // namespace

OvFolderImpl::OvFolderImpl(::OvFolder* folder) : OvRecordForwarder(folder), m_folder(folder) {}

int OvFolderImpl::translateFolderType(int type)
{
    // Values 5 to 9 are mirrored and 0 to 4 kept, so the table is its own inverse and serves both
    // reading and writing: 6 is stored as 8, and 8 is read back as 6. A new entry must keep that
    // symmetry. Values outside the table become 0.
    static const int kTable[] = {0, 1, 2, 3, 4, 9, 8, 7, 6, 5};
    return type >= 0 && type < int(sizeof kTable / sizeof kTable[0]) ? kTable[type] : 0;
}

int OvFolderImpl::getFolderType() { return translateFolderType(static_cast<int>(m_folder->getFolderType())); }

void OvFolderImpl::setFolderType(int type) { m_folder->setFolderType(static_cast<uint32_t>(translateFolderType(type))); }

::OvRootFolder* OvFolderImpl::rootFolder() const { return dynamic_cast<::OvRootFolder*>(m_folder); }

bool OvFolderImpl::isRootFolder() { return rootFolder() != nullptr; }

bool OvFolderImpl::canShare()
{
    static const OvString kShareFolderPerms = L"sharefolder_perms";
    if (!m_folder->hasPermSet(kShareFolderPerms))
        return false;
    uint32_t mask = 0;
    // Sharing needs the permission set to hold an entry for the child vector with at least one bit
    // set; a zero mask counts as no permission.
    return m_folder->getPermSet(kShareFolderPerms).getPerm(::OvFolder::kChildVector, mask) && mask != 0;
}

bool OvFolderImpl::isHidden() { return m_folder->isHidden(); }

void OvFolderImpl::setExcluded(const wchar_t* path, bool excluded)
{
    if (::OvRootFolder* root = rootFolder())
        root->setExcluded(path ? path : L"", excluded);
}

OV::OvExclusionIterator* OvFolderImpl::getExclusions()
{
    ::OvRootFolder* root = rootFolder();
    // The iterator gets its own list of paths, so later changes to the exclusions do not show in
    // it.
    return root ? new OvExclusionIteratorImpl(root->getExclusions(false)) : nullptr;
}

int OvFolderImpl::getWorkspaceMappingCount()
{
    ::OvRootFolder* root = rootFolder();
    return root ? static_cast<int>(root->getWorkspaceMap().size()) : 0;
}

OV::OvWorkspaceMappingIterator* OvFolderImpl::getWorkspaceMappings()
{
    ::OvRootFolder* root = rootFolder();
    // This cursor reads the mappings in place, unlike the exclusion list, so the root folder must
    // stay alive while the iterator is used.
    return root ? new OvWorkspaceMappingIteratorImpl(root->createMappingCursor()) : nullptr;
}

wchar_t* OvFolderImpl::getMappedPath(const wchar_t* workspaceId)
{
    ::OvRootFolder* root = rootFolder();
    // Null covers three cases: not a root folder, no workspace id, or no mapping for that
    // workspace.
    if (!root || !workspaceId)
        return nullptr;
    OvString localPath;
    // The id goes through OvPath first, so the lookup uses the path form that class gives it.
    if (!root->getMappedPath(OvPath(OvString(workspaceId)).getPath(), localPath))
        return nullptr;
    return newApiText(localPath);
}

int OvFolderImpl::addMember(OV::OvRecord* member, bool wantFolder)
{
    OvDatastoreObject* object = memberOf(member, wantFolder);
    if (!object)
        return kBadMember;
    // The children are loaded before the add, and a failed load is returned to the caller without
    // touching the membership.
    const int loaded = ::OvFolder::loadChildren(*m_folder);
    if (loaded != ::OvFolder::kOk)
        return translateMembershipStatus(loaded);
    return translateMembershipStatus(::OvFolder::addChild(*m_folder, *object));
}

int OvFolderImpl::removeMember(OV::OvRecord* member, bool wantFolder)
{
    OvDatastoreObject* object = memberOf(member, wantFolder);
    if (!object)
        return kBadMember;
    return translateMembershipStatus(::OvFolder::removeChild(*m_folder, *object));
}

int OvFolderImpl::moveMember(OV::OvRecord* member, OV::OvFolder* fromFolder, bool wantFolder)
{
    OvDatastoreObject* object = memberOf(member, wantFolder);
    if (!object)
        return kBadMember;
    // A null source, or one that is not a folder, skips the removal, and the move amounts to an
    // add.
    if (auto* from = dynamic_cast<::OvFolder*>(OvRecordImpl::objectOf(fromFolder)))
        ::OvFolder::removeChild(*from, *object);
    // Untranslated: 0, or 3 without a path.
    return ::OvFolder::addChild(*m_folder, *object);
}

int OvFolderImpl::addFile(OV::OvFileGroup* file) { return addMember(file, false); }

int OvFolderImpl::addFolder(OV::OvFolder* folder) { return addMember(folder, true); }

int OvFolderImpl::moveFile(OV::OvFileGroup* file, OV::OvFolder* fromFolder)
{
    return moveMember(file, fromFolder, false);
}

int OvFolderImpl::moveFolder(OV::OvFolder* folder, OV::OvFolder* fromFolder)
{
    return moveMember(folder, fromFolder, true);
}

int OvFolderImpl::removeFile(OV::OvFileGroup* file) { return removeMember(file, false); }

int OvFolderImpl::removeFolder(OV::OvFolder* folder) { return removeMember(folder, true); }

OV::OvFileFolderIterator* OvFolderImpl::getChildren()
{
    ::OvFolder::loadChildren(*m_folder);
    // An iterator is returned whatever the load gave; it is simply empty when the vector cannot be
    // read.
    return new OvFileFolderIteratorImpl(m_folder->getChildren());
}

int64_t OvFolderImpl::getDateDeleted() { return m_folder->getDateDeleted(); }

void OvFolderImpl::setDateDeleted(int64_t time) { m_folder->setDateDeleted(time); }

bool OvFolderImpl::isBundle() { return m_folder->isBundle(); }

void OvFolderImpl::setBundle(bool bundle) { m_folder->setBundle(bundle); }

int OvFolderImpl::getChildCount()
{
    try {
        // Counts the vector as it stands and does not load it first, as getChildren() does.
        return static_cast<int>(m_folder->getChildren()->size());
    } catch (const OvException&) {
        return 0; // outside a result set: no members known
    }
}

} // namespace OVIMPL
