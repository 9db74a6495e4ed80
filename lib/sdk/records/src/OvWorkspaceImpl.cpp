/*
 * Presents a computer of the account to the program: what kind it is, its icon and its root
 * folders. Adding and removing first load the workspace's root folders, then let the root folder
 * itself change its mapping, identified by the workspace's path. Results are 0 for success, a
 * translated load status or kFailed.
 */
#include "OvWorkspaceImpl.h"

#include "OvExportedFolder.h"
#include "OvMembershipStatus.h"
#include "OvRecordIteratorsImpl.h"
#include "OvRootFolder.h"
#include "OvWorkspace.h"

namespace OVIMPL {

namespace {
constexpr int kFailed = 5;

::OvRootFolder* rootFolderOf(OV::OvFolder* folder)
{
    // Null for no folder and also for an ordinary one, so only root folders can be added or
    // removed.
    return dynamic_cast<::OvRootFolder*>(OvRecordImpl::objectOf(folder));
}
} // namespace

OvWorkspaceImpl::OvWorkspaceImpl(::OvWorkspace* workspace) : OvRecordForwarder(workspace), m_workspace(workspace) {}

bool OvWorkspaceImpl::isLocalWorkspace() { return m_workspace->isLocal(); }

bool OvWorkspaceImpl::isRecycleBinWorkspace() { return m_workspace->isRecycleBinWorkspace(); }

bool OvWorkspaceImpl::isWebWorkspace() { return m_workspace->isWebWorkspace(); }

int OvWorkspaceImpl::addRootFolder(OV::OvFolder* rootFolder, const wchar_t* localPath)
{
    ::OvRootFolder* root = rootFolderOf(rootFolder);
    if (!root)
        return kFailed;
    // The mapping is not touched unless this load succeeds.
    const int loaded = m_workspace->loadRootFolders();
    if (loaded != 0)
        return translateMembershipStatus(loaded);
    // A null local path is passed on as empty text.
    return root->addToWorkspace(m_workspace->getPath(), localPath ? localPath : L"") ? 0 : kFailed;
}

int OvWorkspaceImpl::removeRootFolder(OV::OvFolder* rootFolder)
{
    ::OvRootFolder* root = rootFolderOf(rootFolder);
    if (!root)
        return kFailed;
    const int loaded = m_workspace->loadRootFolders();
    if (loaded != 0)
        return translateMembershipStatus(loaded);
    return root->removeFromWorkspace(m_workspace->getPath()) ? 0 : kFailed;
}

OV::OvFileFolderIterator* OvWorkspaceImpl::getRootFolders()
{
    m_workspace->loadRootFolders();
    // The iterator accepts a null or unreadable vector and then has no members, so the program
    // gets an iterator either way.
    return new OvFileFolderIteratorImpl(m_workspace->getRootFolders());
}

int OvWorkspaceImpl::getIcon() { return static_cast<int>(m_workspace->getIcon()); }

void OvWorkspaceImpl::setIcon(int icon) { m_workspace->setIcon(static_cast<uint32_t>(icon)); }

} // namespace OVIMPL
