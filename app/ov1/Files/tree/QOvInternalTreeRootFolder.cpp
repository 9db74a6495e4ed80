/*
 * Adds to a folder the list of computers that hold it. Folders below read that list through
 * setRootFolder to learn which rows they need, so it is updated before the rows are.
 */
#include "QOvInternalTreeRootFolder.h"

#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeWorkspace.h"

QOvInternalTreeRootFolder::QOvInternalTreeRootFolder(QOvFolderTreeHost* host, OV::OvFolder* folder)
    : QOvInternalTreeFolder(host, folder)
{
}

QOvInternalTreeRootFolder::~QOvInternalTreeRootFolder()
{
    // A copy, because each removal shortens m_workspaces.
    const QList<QOvInternalTreeWorkspace*> workspaces = m_workspaces;
    for (QOvInternalTreeWorkspace* workspace : workspaces) {
        // A real computer has to drop the folder from its own list too, and calls back
        // removeWorkspace here. The null computer has no such list.
        if (workspace)
            workspace->removeRootFolder(this);
        else
            removeWorkspace(workspace);
    }
}

QOvInternalTreeRootFolder* QOvInternalTreeRootFolder::rootFolder() const
{
    return const_cast<QOvInternalTreeRootFolder*>(this);
}

void QOvInternalTreeRootFolder::addWorkspace(QOvInternalTreeWorkspace* workspace)
{
    if (!m_workspaces.contains(workspace))
        m_workspaces.append(workspace);
    QOvInternalTreeFolder::addWorkspace(workspace);
}

void QOvInternalTreeRootFolder::removeWorkspace(QOvInternalTreeWorkspace* workspace)
{
    if (!m_workspaces.contains(workspace))
        return;
    m_workspaces.removeAll(workspace);
    QOvInternalTreeFolder::removeWorkspace(workspace);
}

void QOvInternalTreeRootFolder::setupItem(QOvFolderTreeWidgetItem* item)
{
    QOvInternalTreeFolder::setupItem(item);
    // After the base call, which sets all flags anew and would allow dragging again.
    item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
}

void QOvInternalTreeRootFolder::forgetTreeItems()
{
    QOvInternalTreeFolder::forgetTreeItems();
    m_workspaces.clear();
}
