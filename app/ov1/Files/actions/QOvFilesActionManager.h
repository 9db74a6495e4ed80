#pragma once

#include <array>

#include <QAction>
#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "QOvFolderSelection.h"

class QMenu;
class QOvFilesCommands;
class QOvFolderDetailsWidget;
class QOvFilesManager;
class QOvShellInterface;
class QToolBar;
class QWidget;

namespace OV {
class OvFolder;
class OvView;
}

// Every command of the Files plug-in as a QAction, and the rules that show,
// hide, enable and disable them as the current tree item, the list's
// selection and the keyboard focus change. It merges them into the shell's
// menus, builds the Files tool bar with its share menu and answers whether
// the shell's standard actions apply while the module is active. What a
// command does is the commands object's; this object routes to it. Made by
// the Files manager at initialize and kept as long as the module; the
// rules read the tree, the selection and the focus at each call and keep
// nothing. GUI thread only.
class QOvFilesActionManager : public QObject
{
    Q_OBJECT
public:
    // Adds nothing to QAction: the type marks the plug-in's own actions.
    class QOvAction : public QAction
    {
    public:
        QOvAction() : QAction(nullptr) {}
    };

    // One per action, in the order they are made.
    enum Act {
        ActNewFolder,
        ActImportFiles,
        ActImportFolder,
        ActManageSyncFolders,
        ActDownload,
        ActExport,
        ActEmptyDeletedFiles,
        ActRename,
        ActSelectAll,
        ActClearSelection,
        ActDelete,
        ActDeletePermanently,
        ActRestore,
        ActShowInExplorer,
        ActVersions,
        ActTransferStatus,
        ActGoToWebHome,
        ActGoToWebFileManager,
        ActGoToWebGallery,
        ActGoToMyAccount,
        ActTellAFriend,
        ActUpgradeMyAccount,
        ActAudit,
        ActNameYourComputer,
        ActReclaimStorage,
        ActOnlineHelp,
        ActRemoveComputer,
        ActSendLog,
        ActWhatIsCarrystash,
        ActWhatIsArchive,
        ActHowIsSecure,
        ActHowToRestore,
        ActUpOneFolder,
        ActNewFolderShortcut,
        ActShare,
        ActShareFolder,
        ActEditShareOptions,
        ActSendFiles,
        ActShareAlbum,
        ActViewSharedAlbums,
        ActPasteDetails,
        ActCount
    };

    // The main window is taken from the shell now (null without one).
    explicit QOvFilesActionManager(QOvFilesManager* filesManager);
    ~QOvFilesActionManager() override;

    QAction* action(Act which);
    QOvFilesCommands* commands() const { return m_commands; }
    QMenu* shareMenu() const;
    QToolBar* toolBar() const;

    // Once, from the Files manager's initialize: the actions that work
    // whichever module is active.
    void registerStandingActions(QOvShellInterface* shell);
    // The module's setupUi: the menus, then the tool bar.
    void mergeIntoShell(QOvShellInterface* shell);
    // The current-item rules, then the selection rules.
    void updateForCurrentItem();
    void updateForSelection();
    // 0 Cut, 1 Copy, 2 Paste, 3 About (false here), 4 Manage Quota.
    bool isStandardActionEnabled(int type);
    // The shell's standard action of that type while the module is active.
    void triggerStandardAction(int type);
    // The module's focusChanged: the selection rules, unless the focus
    // went into a menu.
    void focusChanged(QWidget* now);

    // Forwarded to the start-up decision.
    bool startSetup(int stage);
    void activateFilesModule();

    bool selectionUpdatesSuppressed() const { return m_suppressSelectionUpdates; }

    // The details list's context menu takes its entries from here, and its
    // Delete key is the Delete action's; the Files manager calls it when it
    // makes the list.
    void attachDetailsWidget(QOvFolderDetailsWidget* details);
    // The folder tree's context menu as it would show now: with no item
    // under the cursor, or for the current item; a null entry is a bar.
    QList<QAction*> treeMenuActions(bool itemUnderCursor);
    QMenu* createTreeMenu(bool itemUnderCursor, QWidget* parent);

signals:
    void sig_getAudit();

public slots:
    void slot_actNewFolderTriggered();
    void slot_actImportFilesTriggered();
    void slot_actImportFolderTriggered();
    void slot_actManageSyncFoldersTriggered();
    void slot_actDownloadTriggered();
    void slot_actExportTriggered();
    void slot_actEmptyRecycleBinTriggered();
    void slot_actRenameTriggered();
    void slot_actSelectAllTriggered();
    void slot_actClearSelectionTriggered();
    void slot_actDeleteTriggered();
    void slot_actPurgeTriggered();
    void slot_actRestoreTriggered();
    void slot_actOpenInExplorerTriggered();
    void slot_actFileVersionsTriggered();
    void slot_actGoToWebFileManagerTriggered();
    void slot_actGoToWebHomeTriggered();
    void slot_actGoToWebGalleryTriggered();
    void slot_actGoToMyAccountTriggered();
    void slot_actTellAFriendTriggered();
    void slot_actUpgradeMyAccountTriggered();
    void slot_actTestSetupWizardVisuals();
    void slot_actAuditTriggered();
    void slot_actNameYourComputerTriggered();
    void slot_actOrphanageTriggered();
    void slot_actShowUploads();
    void slot_actOnlineHelpTriggered();
    void slot_actSendLogTriggered();
    void slot_actRemoveComputerTriggered();
    void slot_actWhatIsCarrystashTriggered();
    void slot_actWhatIsArchiveTriggered();
    void slot_actHowIsSecureTriggered();
    void slot_actHowToRestoreTriggered();
    void slot_actUpOneFolderTriggered();
    void slot_actSendFilesTriggered();
    void slot_actShareFolderTriggered();
    void slot_actShareAlbumTriggered();
    void slot_actEditShareOptions();
    void slot_actViewSharedAlbumsTriggered();
    void slot_actPasteDetailsTriggered();

    void slot_localWorkspaceAvailable();
    void slot_newCurrentItem();
    void slot_newCurrentSelection();
    void slot_newSelectionModel();
    void slot_replacingSelectionModel();
    void slot_folderAttributesChanged(OV::OvFolder* pFolder, OV::OvView* pView);
    void slot_aboutToShowMenu();

protected:
    // The folder tree's context menu.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    // The Paste standard action's rule.
    bool isPasteEnabled(const QOvFilesActionState& state) const;
    void applySelectionRules(const QOvFilesActionState& state);
    // The id a share command works on: the triggering share-menu entry's
    // data, else the current item's.
    QString shareTargetId() const;
    QOvShellInterface* shell() const;

    QOvFilesManager* m_filesManager;
    QPointer<QWidget> m_mainWindow;
    // The window whose activation Add/Edit Sync Folders follows.
    QPointer<QWidget> m_standingWindow;
    QOvFolderSelectionManager* m_selectionManager = nullptr;
    QOvFilesCommands* m_commands = nullptr;
    std::array<QOvAction, ActCount> m_actions;
    QMenu* m_shareMenu = nullptr;
    QPointer<QToolBar> m_toolBar;
    QPointer<QItemSelectionModel> m_selectionModel;
    bool m_suppressSelectionUpdates = false;
    // The state the selection rules read, while they hand over to the
    // shell's updateStandardActions; null otherwise.
    const QOvFilesActionState* m_updatingState = nullptr;
};
