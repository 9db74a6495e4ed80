// A folder record in the internal tree, with one row under each computer
// that holds its root folder (the special top-level folders use the null
// computer). A folder may be known before its parent: it then stays
// detached, shown nowhere, until the link to its parent arrives. Owned by
// the folder tree manager, which keeps it while it lives, so that a folder
// removed and added again is the same item; owns its rows.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "QOvInternalTreeItemBase.h"

class QOvFolderTreeWidgetItem;
class QOvInternalTreeRootFolder;
class QOvInternalTreeWorkspace;
class QTreeWidgetItem;

namespace OV {
class OvFolder;
} // namespace OV

class QOvInternalTreeFolder : public QOvInternalTreeItemBase
{
public:
    QOvInternalTreeFolder(QOvFolderTreeHost* host, OV::OvFolder* folder);
    // Detaches the children and the folder itself.
    ~QOvInternalTreeFolder() override;

    // Stores the name and renames every row, each kept in its place among
    // its siblings (and current when it was).
    void setName(const QString& name) override;
    QOvSdkRecordParentPair recordParentPair() const override;

    // The root folder above the folder (itself for a root folder), null
    // while detached.
    virtual QOvInternalTreeRootFolder* rootFolder() const { return m_rootFolder; }
    // Shows the folder and its children under the computer.
    virtual void addWorkspace(QOvInternalTreeWorkspace* workspace);
    // Takes the folder's and its children's rows under the computer away.
    virtual void removeWorkspace(QOvInternalTreeWorkspace* workspace);
    virtual void setupItem(QOvFolderTreeWidgetItem* item);

    // Moves the folder under parent (null: detached), its rows along with it.
    // A parent that is the folder or lies below it is refused: the links
    // would form a ring.
    void setParentFolder(QOvInternalTreeFolder* parent);
    void setRootFolder(QOvInternalTreeRootFolder* root);
    // Adds child to the children (once).
    void addChild(QOvInternalTreeFolder* child);

    QOvFolderTreeWidgetItem* itemForWorkspace(QOvInternalTreeWorkspace* workspace) const;
    QOvInternalTreeWorkspace* workspaceOfItem(const QTreeWidgetItem* item) const;
    const QHash<QOvInternalTreeWorkspace*, QOvFolderTreeWidgetItem*>& itemsByWorkspace() const
    {
        return m_itemsByWorkspace;
    }

    // The folder's local path on this computer in its spelling on disk,
    // asked for until there is one.
    QString syncedPathOf();
    void clearSyncedPath() { m_syncedPath.clear(); }

    // Whether a lies inside b or is b: by their local paths, whole
    // components compared, when both have one, else by a's parent links
    // (at most 256 steps).
    static bool isInside(QOvInternalTreeFolder* a, QOvInternalTreeFolder* b);

    QOvInternalTreeFolder* parentFolder() const { return m_parentFolder; }
    const QList<QOvInternalTreeFolder*>& children() const { return m_children; }
    bool canShare() const { return m_canShare; }
    void setCanShare(bool canShare) { m_canShare = canShare; }

    // Forgets the rows without touching them: the tree that held them is
    // gone already.
    virtual void forgetTreeItems();

    // Puts item among parent's children before the first whose text sorts
    // after its own, ignoring case.
    static void insertChildSorted(QTreeWidgetItem* parent, QTreeWidgetItem* item);

protected:
    // A new row for the computer, not in the tree yet.
    QOvFolderTreeWidgetItem* createItem(QOvInternalTreeWorkspace* workspace);
    // Puts the row under the parent's row for the computer (or the
    // computer's own row for a folder without parent).
    void placeItem(QOvInternalTreeWorkspace* workspace, QOvFolderTreeWidgetItem* item);
    void removeItem(QOvFolderTreeWidgetItem* item);
    static QString logForm(const QOvInternalTreeItemBase* item);

    QHash<QOvInternalTreeWorkspace*, QOvFolderTreeWidgetItem*> m_itemsByWorkspace;

private:
    void detachFromParent();
    // This folder is ancestor or lies below it by the parent links.
    bool linksLeadTo(const QOvInternalTreeFolder* ancestor) const;

    QOvInternalTreeFolder* m_parentFolder = nullptr;
    QOvInternalTreeRootFolder* m_rootFolder = nullptr;
    bool m_canShare;
    QList<QOvInternalTreeFolder*> m_children;
    QString m_syncedPath;
};
