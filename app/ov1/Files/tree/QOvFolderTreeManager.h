// Keeps the Files module's folder tree in step with the account: listens to
// the workspaces view and three folders views (all computers, Deleted Files,
// Deepstore) through one folder listener, mirrors their records in the
// internal tree, and answers the rest of the plug-in's questions about the
// current row. Created once by the Files manager; GUI thread only.
#pragma once

#include <memory>

#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvFilesSdkUtil.h"
#include "QOvFolderDropRules.h"
#include "QOvFolderTreeWidget.h"
#include "QOvSdkTypedRecord.h"

class QMimeData;
class QOvFolderListener;
class QOvFolderTreeHost;

class QOvFolderTreeWidgetItem;
class QOvInternalTreeFolder;
class QOvInternalTreeRootFolder;
class QOvInternalTreeTopLevelFolder;
class QOvInternalTreeWorkspace;
class QTreeWidgetItem;

namespace OV {
class OvFolder;
class OvFoldersView;
class OvView;
class OvWorkspace;
class OvWorkspacesView;
} // namespace OV

class QOvFolderTreeManager : public QObject, public QOvFilesTreeLookup, public QOvFolderTreeDropHandler
{
    Q_OBJECT

public:
    explicit QOvFolderTreeManager(QOvFolderTreeHost* host, QObject* parent = nullptr);
    ~QOvFolderTreeManager() override;

    QOvFolderTreeWidget* treeWidget() const { return m_tree; }
    // Gives the folders views the tree opened back to the folder module, so
    // that the core calls the listener no more through them; the owner calls
    // it before the module goes when the tree outlives the module.
    void closeViews();
    // The listener of every view the tree follows; the Files manager makes
    // the workspaces view with it.
    QOvFolderListener* folderListener() const { return m_listener.get(); }
    void setWorkspacesView(OV::OvWorkspacesView* view) { m_workspacesView = view; }
    OV::OvWorkspacesView* workspacesView() const { return m_workspacesView; }
    OV::OvFoldersView* foldersView() const { return m_foldersView; }
    OV::OvFoldersView* recycleBinView() const { return m_recycleBinView; }
    OV::OvFoldersView* deepstoreView() const { return m_deepstoreView; }

    QOvInternalTreeFolder* folderItemById(const QString& id) const;
    // For the SDK utility: the folder's synced path and its parent's id.
    bool lookupFolder(const QString& id, QString* syncedPath, QString* parentId) override;
    QOvInternalTreeWorkspace* workspaceById(const QString& id) const;
    QOvFolderTreeWidgetItem* currentTreeItem() const;
    QOvInternalTreeFolder* currentFolderItem() const;
    bool isCurrentWorkspaceItem() const;
    // The computer the current row is shown under (its own for a computer
    // row); null for rows of the special folders.
    QOvInternalTreeWorkspace* currentItemWorkspace() const;
    bool isCurrentItemLocal() const;
    bool isCurrentItemUnder(QOvInternalTreeFolder* folder) const;
    // The folder of id is folder (a root folder) or lies under it.
    bool isItemUnder(const QString& id, QOvInternalTreeFolder* folder) const;
    OV::OvFoldersView* viewForFolder(QOvInternalTreeFolder* folder) const;
    QString deletedFilesFolderId() const;
    QString workspaceNameById(const QString& id) const;
    QStringList currentRootFolderComputerNames() const;
    // The lower-cased names of the other computers (a new name for this one
    // must differ from all of them).
    QSet<QString> otherComputerNames() const;
    void selectFolderItem(QOvInternalTreeFolder* folder);
    void renameCurrentItem();
    const QString& currentItemId() const { return m_currentItemId; }
    QOvInternalTreeTopLevelFolder* recycleBinTopFolder() const { return m_recycleBinTopFolder; }
    QOvInternalTreeTopLevelFolder* deepstoreTopFolder() const { return m_deepstoreTopFolder; }

    // Drags and drops of the tree's rows.
    QMimeData* dragData(QTreeWidgetItem* item) override;
    Qt::DropAction dropActionFor(Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                 QTreeWidgetItem* source, QTreeWidgetItem* target) override;
    bool canDrop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action) override;
    bool drop(const QMimeData* data, QTreeWidgetItem* target, Qt::DropAction action) override;

signals:
    void sig_currentFolderUpdated(QString strFolderId);
    void sig_localWorkspaceAvailable();
    void sig_newCurrentItem(QString strItemId, QOvSdkTypedRecord::QOvSdkRecordType type);

public slots:
    void slot_currentItemChanged(QTreeWidgetItem* pCurrent, QTreeWidgetItem* pPrevious);
    void slot_itemCollapsed(QTreeWidgetItem* pItem);
    void slot_itemExpanded(QTreeWidgetItem* pItem);
    void slot_editItem(QTreeWidgetItem* pItem);
    void slot_textChanged(QModelIndex index);
    void slot_folderAdded(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderRemoved(OV::OvFolder* pParentFolder, OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_folderUpdated(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_updatesComplete(OV::OvView* pView);
    void slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_workspaceRemoved(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_clipboardCutRecordsChanged(QStringList listRecordIds, bool bCleared);

private:
    // The folder behind a folder row; null for other rows.
    QOvInternalTreeFolder* folderOfItem(QTreeWidgetItem* item) const;
    QOvDropEnd dropEnd(QTreeWidgetItem* item) const;
    bool isInDeletedFiles(const QString& id) const;
    bool isFolderView(OV::OvView* view) const;
    QString viewName(OV::OvView* view) const;
    QString recordLogForm(OV::OvFolder* folder) const;
    // Whether tracing lines are wanted; asked before one is built.
    bool tracing() const;
    void trace(const QString& line) const;
    void checkComputerDeleted(OV::OvWorkspace* workspace);
    // A computer with a row of its own (not the recycle-bin or web one).
    bool isShownComputer(QOvInternalTreeWorkspace* workspace) const;
    // The internal items let go of the rows the widget held.
    void forgetRows();
    void removeWorkspace(QOvInternalTreeWorkspace* workspace);
    QOvInternalTreeFolder* createFolderItem(const QString& id, OV::OvFolder* folder);
    // The rows change within the call: no event loop runs in it, so no
    // paint comes between, and the tree's updates stay on (turning them off
    // and on for each of thousands of callbacks costs more than it saves).
    void linkToParent(QOvInternalTreeFolder* parent, QOvInternalTreeFolder* child);
    void syncRootFolderComputers(QOvInternalTreeRootFolder* root, OV::OvFolder* record);
    void updateLocalFlag(QOvInternalTreeTopLevelFolder* folder, OV::OvFolder* record);
    static QStringList mappedWorkspaceIds(OV::OvFolder* record);
    // Says why with a box and opens the editor on the row again, when it is
    // still there.
    void refuseRename(QOvFolderTreeWidgetItem* item, const QString& oldName, const QString& message);

    QOvFolderTreeHost* m_host;
    bool m_resizeOnExpand = false;
    QHash<QString, QOvInternalTreeFolder*> m_foldersById;
    QHash<QString, QOvInternalTreeWorkspace*> m_workspacesById;
    QString m_currentItemId;
    QPointer<QOvFolderTreeWidget> m_tree;
    QOvInternalTreeTopLevelFolder* m_recycleBinTopFolder = nullptr;
    QOvInternalTreeTopLevelFolder* m_deepstoreTopFolder = nullptr;
    std::unique_ptr<QOvFolderListener> m_listener;
    OV::OvFoldersView* m_foldersView = nullptr;
    OV::OvFoldersView* m_recycleBinView = nullptr;
    OV::OvFoldersView* m_deepstoreView = nullptr;
    OV::OvWorkspacesView* m_workspacesView = nullptr;
    QString m_recycleBinWorkspaceId;
    QString m_deepstoreWorkspaceId;
};
