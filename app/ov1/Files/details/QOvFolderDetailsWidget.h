// The right pane of the Files module: the address bar with the current tree
// item's path, the details list of its files and folders (sorted through a
// proxy) and the banner about its deleted items. It follows the current
// tree item, opens folders on double click and asks for files to be opened
// or restored, offers the list's context menu and the per-file upload
// priority, and starts in-place renames. Made once by the Files manager;
// GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QAction>
#include <QModelIndex>
#include <QString>

#include "QOvFilesContextMenus.h"
#include "QOvFrame.h"
#include "QOvSdkTypedRecord.h"

class QMenu;
class QOvAddressBarLabel;
class QOvFilesDetailsHost;
class QOvFilesManager;
class QOvFolderDetailsModel;
class QOvFolderDetailsView;
class QOvFolderInfoPane;
class QOvFolderSelectionManager;
class QOvFolderTreeManager;
class QSortFilterProxyModel;

class QOvFolderDetailsWidget : public QOvFrame
{
    Q_OBJECT

public:
    explicit QOvFolderDetailsWidget(QOvFilesManager* filesManager, QWidget* parent = nullptr);
    ~QOvFolderDetailsWidget() override;

    // Null until the first current item.
    QOvFolderDetailsModel* model() const { return m_model; }
    QOvFolderDetailsView* view() const { return m_view; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    QOvAddressBarLabel* addressBar() const { return m_addressBar; }
    QOvFolderInfoPane* infoPane() const { return m_infoPane; }
    QAction* highPriorityAction() { return &m_highPriorityAction; }

    // For the Files actions: the name editor on a folder just made (now, or
    // when its row arrives); on the first selected row; every row selected.
    void editNewFolder(const QString& id);
    void renameSelected();
    void selectAll();

    // The Date Deleted column is shown only for the Deleted Files folder
    // itself (not its sub-folders, not a computer).
    static bool showsDateDeleted(const QString& currentId, int currentType, const QString& deletedFilesId);

    // The context menu the list would show now, as entries, and as a menu
    // of the actions that exist (null when it would be empty).
    QList<QOvFilesContextMenus::Entry> contextMenuEntries();
    QOvDetailsListState currentListState() const { return listState(); }
    QMenu* createContextMenu(QWidget* parent);
    // Where the Files actions come from for the menu's entries other than
    // the shell's Cut, Copy and Paste and High Priority Upload; an entry
    // without an action is left out.
    void setMenuActions(std::function<QAction*(QOvFilesContextMenus::Entry)> actionFor);

signals:
    // A double click on a live file: open it, downloading it first when it
    // has no local copy.
    void sig_openFileRequested(QOvSdkTypedRecord record, bool download);
    // The user confirmed restoring a deleted file into the current folder.
    void sig_restoreRequested(QOvSdkTypedRecord record, QString strSourceFolderId, QString strTargetFolderId);

public slots:
    void slot_newCurrentItem(QString strNewFolderId, QOvSdkTypedRecord::QOvSdkRecordType type);
    void slot_updateCurrentFolder(QString strFolderId);
    void slot_deletedItemsChanged(bool bHasDeletedItems);
    void slot_folderAdded(QString strFolderId, int row);
    void slot_itemActivated(QModelIndex index);
    void slot_renameItem(QModelIndex index);
    void slot_infoPaneLinkClicked();
    void slot_actHighPriorityTriggered(bool bChecked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void createModel();
    void createView();
    void updateAddressBar();
    void updateDateDeletedColumn();
    // A date column's width: at least the given one, and enough for the
    // locale's widest date text and for the column's title.
    int dateColumnWidth(int section, int minimum) const;
    void updateBannerText();
    void startEditor(const QModelIndex& proxyIndex);
    QModelIndex proxyRowById(const QString& id) const;
    // The current item and the selection as the menu and drop rules read
    // them.
    QOvDetailsListState listState() const;
    bool isConnected() const;
    bool logs(int level) const;
    void log(int level, const QString& text) const;
    void showContextMenu(QContextMenuEvent* event);

    QOvFilesManager* m_filesManager;
    QOvFolderTreeManager* m_tree;
    QOvFolderSelectionManager* m_selection;
    // The tree's names for the address bar, as the model's tool tips have them.
    std::unique_ptr<QOvFilesDetailsHost> m_host;
    QOvAddressBarLabel* m_addressBar;
    QOvFolderInfoPane* m_infoPane;
    QSortFilterProxyModel* m_proxy;
    QOvFolderDetailsModel* m_model = nullptr;
    QOvFolderDetailsView* m_view = nullptr;
    QString m_pendingNewFolderId;
    QAction m_highPriorityAction;
    std::function<QAction*(QOvFilesContextMenus::Entry)> m_menuActions;
    int m_repaintTimer = -1;
};
