/*
 * Builds a computer's top-level row and keeps the link between computer and root folder on both
 * sides. addRootFolder and removeRootFolder change the computer's own list and then call the
 * folder, which makes or deletes the rows below, so links are to be changed through them.
 */
#include "QOvInternalTreeWorkspace.h"

#include <algorithm>

#include <QCoreApplication>
#include <QIcon>

#include "OvExportedWorkspace.h"
#include "QOvFolderTreeWidgetItem.h"
#include "QOvInternalTreeRootFolder.h"
#include "QOvSdkTypedRecord.h"
#include "QOvStrings.h"

QOvInternalTreeWorkspace::QOvInternalTreeWorkspace(QOvFolderTreeHost* host, OV::OvWorkspace* workspace)
    : QOvInternalTreeItemBase(host, ovQString(workspace->getPath()), ovQString(workspace->getDisplayName())),
      m_isLocal(workspace->isLocalWorkspace()),
      m_computerItem(new QOvFolderTreeWidgetItem(QOvFolderTreeWidgetItem::ComputerItem, this))
{
    // Replaces the plain name given to the base class and fills the row's text; m_isLocal must be
    // set by now.
    updateName(workspace);
    setupItem(m_computerItem, workspace->getIcon());
}

QOvInternalTreeWorkspace::~QOvInternalTreeWorkspace()
{
    // The folders' rows go before the computer's row, which would delete its child rows with it
    // while the folders still point to them. The list is copied because removeRootFolder shortens
    // it.
    const QList<QOvInternalTreeRootFolder*> folders = m_rootFolders;
    for (QOvInternalTreeRootFolder* folder : folders)
        removeRootFolder(folder);
    delete m_computerItem;
}

QOvSdkRecordParentPair QOvInternalTreeWorkspace::recordParentPair() const
{
    return QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvNone, m_id, false),
                                  QOvSdkTypedRecord(QOvSdkTypedRecord::Invalid, QString(), false));
}

void QOvInternalTreeWorkspace::updateName(OV::OvWorkspace* workspace)
{
    const QString displayName = ovQString(workspace->getDisplayName());
    m_name = m_isLocal ? QCoreApplication::translate("QOvInternalTreeWorkspace", "%1 (this computer)").arg(displayName)
                       : displayName;
    if (m_computerItem)
        m_computerItem->setText(0, m_name);
}

QString QOvInternalTreeWorkspace::iconPath(int iconIndex)
{
    // Clamped first, then moved up by one: 0 gives "1_sm.png", 62 and 100 give "63_sm.png", -5
    // gives "1_sm.png".
    return QStringLiteral(":/images/computer_icons/%1_sm.png").arg(std::clamp(iconIndex, 0, 62) + 1);
}

void QOvInternalTreeWorkspace::updateIcon(int iconIndex)
{
    if (m_computerItem)
        m_computerItem->setClosedIcon(QOvFolderTreeWidgetItem::cachedIcon(iconPath(iconIndex)));
}

void QOvInternalTreeWorkspace::setupItem(QOvFolderTreeWidgetItem* item, int iconIndex)
{
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setRowHeight(26);
    updateIcon(iconIndex);
}

void QOvInternalTreeWorkspace::addRootFolder(QOvInternalTreeRootFolder* folder)
{
    m_rootFolders.append(folder);
    folder->addWorkspace(this);
}

void QOvInternalTreeWorkspace::removeRootFolder(QOvInternalTreeRootFolder* folder)
{
    m_rootFolders.removeAll(folder);
    folder->removeWorkspace(this);
}

void QOvInternalTreeWorkspace::forgetTreeItems()
{
    // Null makes updateName and updateIcon skip the row, and the destructor's delete does nothing.
    m_computerItem = nullptr;
    m_rootFolders.clear();
}
