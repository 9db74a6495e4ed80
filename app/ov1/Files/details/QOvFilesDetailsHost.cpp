/*
 * Answers the details list's questions by passing them on to the files manager's helpers: the SDK
 * manager and utility, the folder tree, the workspaces view and the MIME manager. Each helper is
 * fetched anew at the call and not kept, so one that appears or goes between calls is noticed.
 * Where a helper is asked for an answer and is absent, the result is null, empty or false. The
 * files manager itself is not tested and must be there.
 */
#include "QOvFilesDetailsHost.h"

#include <memory>

#include <QStringList>

#include "OvExportedWorkspace.h"
#include "OvFolderViews.h"
#include "QOvFilesManager.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFolderTreeManager.h"
#include "QOvInternalTreeFolder.h"
#include "QOvInternalTreeTopLevelFolder.h"
#include "QOvStrings.h"

QOvShellInterface* QOvFilesDetailsHost::shell()
{
    return m_filesManager->shell();
}

OV::OvFolderModule* QOvFilesDetailsHost::folderModule()
{
    QOvFilesSdkManager* sdk = m_filesManager->sdkManager();
    return sdk ? sdk->folderModule() : nullptr;
}

OV::OvSession* QOvFilesDetailsHost::session()
{
    QOvFilesSdkManager* sdk = m_filesManager->sdkManager();
    return sdk ? sdk->session() : nullptr;
}

OV::OvFilesView* QOvFilesDetailsHost::createFolderFilesView(OV::OvFolderListener* listener, const QString& folderId)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    // A null result also covers a missing utility, so callers have to test it before use.
    return util ? util->createFolderFilesView(listener, folderId) : nullptr;
}

OV::OvDeletedFilesView* QOvFilesDetailsHost::createDeletedFilesView(const QString& folderId, bool all,
                                                                    OV::OvFolderListener* listener)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    return util ? util->createDeletedFilesView(folderId, all, listener) : nullptr;
}

QString QOvFilesDetailsHost::mappedFsPath(const QString& recordId)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    return util ? util->mappedFsPath(recordId) : QString();
}

bool QOvFilesDetailsHost::isInDeletedFiles(const QString& folderId)
{
    QOvFolderTreeManager* tree = m_filesManager->treeManager();
    QOvInternalTreeTopLevelFolder* bin = tree ? tree->recycleBinTopFolder() : nullptr;
    // Without a tree bin is null too, so testing bin alone also guards the use of tree.
    return bin && tree->isItemUnder(folderId, bin);
}

QString QOvFilesDetailsHost::displayPathOf(const QString& folderId)
{
    QOvFolderTreeManager* tree = m_filesManager->treeManager();
    QStringList names;
    // The parent links are kept free of rings; the bound only guards.
    int steps = 0;
    // Walks from the folder up through its parents, putting each name in front, so C in B in A
    // gives "A/B/C". An unknown id gives an empty path, and at most 256 names are collected.
    for (QOvInternalTreeFolder* folder = tree ? tree->folderItemById(folderId) : nullptr; folder && steps < 256;
         folder = folder->parentFolder(), ++steps)
        names.prepend(folder->name());
    return names.join(QLatin1Char('/'));
}

QString QOvFilesDetailsHost::workspaceNameById(const QString& workspaceId)
{
    QOvFolderTreeManager* tree = m_filesManager->treeManager();
    return tree ? tree->workspaceNameById(workspaceId) : QString();
}

QString QOvFilesDetailsHost::localWorkspaceId()
{
    OV::OvWorkspacesView* view = m_filesManager->workspacesView();
    // The workspace object is owned here and deleted on return, so its path is turned into a
    // QString first. An empty result means there is no view or no local workspace.
    std::unique_ptr<OV::OvWorkspace> local{view ? view->getLocalWorkspace() : nullptr};
    return local ? ovQString(local->getPath()) : QString();
}

bool QOvFilesDetailsHost::validateName(const QString& recordId, const QString& name, QString* repaired,
                                       QString* message)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    // Without the utility this is false and neither repaired nor message is written, so callers
    // should set both beforehand.
    return util && util->validateName(recordId, name, repaired, message);
}

bool QOvFilesDetailsHost::saveRecord(OV::OvRecord* record)
{
    QOvFilesSdkUtil* util = m_filesManager->sdkUtil();
    // False stands both for a save that failed and for no utility to save with.
    return util && util->saveRecord(record);
}

bool QOvFilesDetailsHost::isFileLocked(const QString&)
{
    return false;
}

bool QOvFilesDetailsHost::hasLockedLocalFiles(const QString&, QString* message)
{
    message->clear();
    return false;
}

QOvFilesMimeManager* QOvFilesDetailsHost::mimeManager()
{
    // Handed on as the manager gives it, without a test for null.
    return m_filesManager->mimeManager();
}
