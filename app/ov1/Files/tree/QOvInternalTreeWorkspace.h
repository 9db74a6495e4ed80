// A computer of the account in the internal tree: its top-level row and the
// root folders it holds. Owned by the folder tree manager; owns its row.
#pragma once

#include <QList>
#include <QString>

#include "QOvInternalTreeItemBase.h"

class QOvFolderTreeWidgetItem;
class QOvInternalTreeRootFolder;

namespace OV {
class OvWorkspace;
} // namespace OV

class QOvInternalTreeWorkspace : public QOvInternalTreeItemBase
{
public:
    QOvInternalTreeWorkspace(QOvFolderTreeHost* host, OV::OvWorkspace* workspace);
    // Takes the computer out of its root folders (their rows under it go)
    // and deletes its row.
    ~QOvInternalTreeWorkspace() override;

    QOvSdkRecordParentPair recordParentPair() const override;

    // The record's name, or "<name> (this computer)" for this computer,
    // written into the row too.
    void updateName(OV::OvWorkspace* workspace);
    // Computer picture index (0 to 62 shown as 1 to 63; anything outside is
    // held to the nearest end).
    void updateIcon(int iconIndex);
    void setupItem(QOvFolderTreeWidgetItem* item, int iconIndex);

    void addRootFolder(QOvInternalTreeRootFolder* folder);
    void removeRootFolder(QOvInternalTreeRootFolder* folder);

    // Forgets the rows without touching them: the tree that held them is
    // gone already.
    void forgetTreeItems();

    static QString iconPath(int iconIndex);

    bool isLocal() const { return m_isLocal; }
    QOvFolderTreeWidgetItem* computerItem() const { return m_computerItem; }
    const QList<QOvInternalTreeRootFolder*>& rootFolders() const { return m_rootFolders; }

private:
    bool m_isLocal;
    QOvFolderTreeWidgetItem* m_computerItem;
    QList<QOvInternalTreeRootFolder*> m_rootFolders;
};
