// A root (sync) folder in the internal tree: one row under each computer
// that syncs it. Its rows cannot be dragged: a root folder moves only by
// changing where a computer syncs it.
#pragma once

#include <QList>

#include "QOvInternalTreeFolder.h"

class QOvInternalTreeRootFolder : public QOvInternalTreeFolder
{
public:
    QOvInternalTreeRootFolder(QOvFolderTreeHost* host, OV::OvFolder* folder);
    // Takes the folder away from every computer that holds it.
    ~QOvInternalTreeRootFolder() override;

    QOvInternalTreeRootFolder* rootFolder() const override;
    void addWorkspace(QOvInternalTreeWorkspace* workspace) override;
    void removeWorkspace(QOvInternalTreeWorkspace* workspace) override;
    void setupItem(QOvFolderTreeWidgetItem* item) override;
    void forgetTreeItems() override;

    // The computers that hold the folder.
    const QList<QOvInternalTreeWorkspace*>& workspaces() const { return m_workspaces; }

private:
    QList<QOvInternalTreeWorkspace*> m_workspaces;
};
