/*
 * Gives a special folder a single row under the null computer, with its own icon, height and order
 * key.
 */
#include "QOvInternalTreeTopLevelFolder.h"

#include <QIcon>

#include "OvExportedFolder.h"
#include "QOvFolderTreeWidgetItem.h"

QOvInternalTreeTopLevelFolder::QOvInternalTreeTopLevelFolder(QOvFolderTreeHost* host, OV::OvFolder* folder)
    : QOvInternalTreeRootFolder(host, folder), m_folderType(folder->getFolderType())
{
    // The row is made first, so addWorkspace finds it and places nothing. What that call adds is
    // the null entry in workspaces(), through which sub-folders get their rows under this one.
    setupItem(createItem(nullptr));
    addWorkspace(nullptr);
}

int QOvInternalTreeTopLevelFolder::orderKey(int folderType)
{
    switch (folderType) {
    case DeletedFiles:
        return 5;
    case Deepstore:
        return 4;
    case Carrystash:
        return 2;
    case MobilePhotos:
        return 3;
    // Other types get 1, ahead of the special folders' 2 to 5.
    default:
        return 1;
    }
}

QString QOvInternalTreeTopLevelFolder::iconPath(int folderType)
{
    switch (folderType) {
    case DeletedFiles:
        return QStringLiteral(":/images/recyclebin24x24.png");
    case Deepstore:
        return QStringLiteral(":/images/deepstore24x24.png");
    case Carrystash:
        return QStringLiteral(":/images/carrystash24x24.png");
    case MobilePhotos:
        return QStringLiteral(":/images/mobilephotos24x24.png");
    default:
        return QStringLiteral(":/images/folder_close_sm.png");
    }
}

void QOvInternalTreeTopLevelFolder::setupItem(QOvFolderTreeWidgetItem* item)
{
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
    item->setRowHeight(26);
    // With no open icon, the row shows the same picture expanded or collapsed.
    item->setOpenIcon(QIcon());
    item->setClosedIcon(QOvFolderTreeWidgetItem::cachedIcon(iconPath(m_folderType)));
}
