// One row of the folder tree: a computer (type 1000) or a folder (type 1002;
// 1001 is read as a folder too). It shows an internal tree item, which it
// does not own; the internal item owns it. GUI thread.
#pragma once

#include <QIcon>
#include <QTreeWidgetItem>
#include <QVariant>

class QOvInternalTreeItemBase;

class QOvFolderTreeWidgetItem : public QTreeWidgetItem
{
public:
    enum ItemType { ComputerItem = 1000, OldFolderItem = 1001, FolderItem = 1002 };

    QOvFolderTreeWidgetItem(int type, QOvInternalTreeItemBase* internalItem);

    static bool isFolderType(int type) { return type == OldFolderItem || type == FolderItem; }
    bool isFolder() const { return isFolderType(type()); }
    bool isComputer() const { return type() == ComputerItem; }

    QOvInternalTreeItemBase* internalItem() const { return m_internalItem; }

    // Shown unless the item is expanded and has an open icon.
    void setClosedIcon(const QIcon& icon);
    // Shown only while expanded; a null open icon shows the closed one.
    void setOpenIcon(const QIcon& icon);
    QIcon closedIcon() const { return m_closedIcon; }
    QIcon openIcon() const { return m_openIcon; }
    // The icon that fits the item's expanded state.
    void showStateIcon();

    // Rows of 26 pixels for computers and the special top-level folders;
    // 0 keeps the view's own height.
    void setRowHeight(int height) { m_rowHeight = height; }
    int rowHeight() const { return m_rowHeight; }

    QVariant data(int column, int role) const override;

    // The picture at a resource path, read once per process: a QIcon made
    // from a file reads the file's header on every construction.
    static QIcon cachedIcon(const QString& path);

private:
    QOvInternalTreeItemBase* m_internalItem;
    QIcon m_closedIcon;
    QIcon m_openIcon;
    int m_rowHeight = 0;
};
