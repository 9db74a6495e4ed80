/*
 * Builds the actions of the files module, decides when each may be used, and hands triggered ones
 * on, mostly to QOvFilesCommands. State flows one way: a new current item, selection or focus
 * makes the selection manager compute a QOvFilesActionState, and the rule methods turn that
 * snapshot into visible and enabled flags before the shell is told to refresh its standard
 * actions. The same QAction objects serve the shell's menus, the tool bar, the tree's context menu
 * and the details list, so one pass of the rules updates them together. The shell works in both
 * directions: it takes actions in mergeIntoShell and asks back through isStandardActionEnabled and
 * triggerStandardAction.
 */
#include "QOvFilesActionManager.h"

#include <initializer_list>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "QOvFilesCommands.h"
#include "QOvFilesDetailsHost.h"
#include "QOvFilesManager.h"
#include "QOvFilesMimeData.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSetup.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidget.h"
#include "QOvInternalTreeFolder.h"
#include "QOvLogSender.h"
#include "QOvShellInterface.h"
#include "QOvStyleElementSet.h"
#include "QOvUiUtil.h"

namespace {

// These numbers are the contract with the shell for the actions it owns itself. They go out in
// standardAction(type) and come back in isStandardActionEnabled and triggerStandardAction, so a
// value changed here alone would answer for the wrong action.
constexpr int kStandardCut = 0;
constexpr int kStandardCopy = 1;
constexpr int kStandardPaste = 2;
constexpr int kStandardAbout = 3;
constexpr int kStandardManageQuota = 4;

// Mode numbers of the shell's menu insertion.
constexpr int kBeforeAnchor = 0;
constexpr int kAtTop = 2;
constexpr int kAppend = 3;

// Besides plain URLs, this is the clipboard format isPasteEnabled accepts.
const char* const kPathFormat = "application/x-orvantide-path";

// Built from the code point, so the character does not depend on the encoding the source is read
// in. The action texts take it through arg(), which keeps it out of the strings to be translated.
QString ellipsis()
{
    return QString(QChar(0x2026));
}

} // namespace

// The order matters: the commands object must exist before an action can be triggered, and the
// share menu before createActions, which hangs it on the Share action. The connections come after
// that, because their slots change the actions. The files manager is the parent, so this object is
// destroyed with it at the latest.
QOvFilesActionManager::QOvFilesActionManager(QOvFilesManager* filesManager)
    : QObject(filesManager), m_filesManager(filesManager)
{
    QOvShellInterface* shellInterface = shell();
    // Stays null when there is no shell yet; registerStandingActions uses this window only if the
    // shell it is given has none.
    m_mainWindow = shellInterface ? shellInterface->mainWindow() : nullptr;
    m_selectionManager = filesManager->selectionManager();
    m_commands = new QOvFilesCommands(filesManager, m_mainWindow, this);
    // A QMenu can only have a widget as parent and this object is not one, so the menu is made
    // without a parent and deleted in the destructor.
    m_shareMenu = new QMenu;
    createActions();

    connect(m_selectionManager, &QOvFolderSelectionManager::sig_newCurrentItem, this,
            &QOvFilesActionManager::slot_newCurrentItem);
    connect(m_selectionManager, &QOvFolderSelectionManager::sig_newSelectionModel, this,
            &QOvFilesActionManager::slot_newSelectionModel);
    connect(m_selectionManager, &QOvFolderSelectionManager::sig_replacingSelectionModel, this,
            &QOvFilesActionManager::slot_replacingSelectionModel);
    connect(m_selectionManager, &QOvFolderSelectionManager::sig_folderAttributesChanged, this,
            &QOvFilesActionManager::slot_folderAttributesChanged);
    QOvFolderTreeManager* tree = filesManager->treeManager();
    connect(tree, &QOvFolderTreeManager::sig_localWorkspaceAvailable, this,
            &QOvFilesActionManager::slot_localWorkspaceAvailable);
    // Without a log sender the signal stays unconnected and the audit key has no effect.
    if (QOvLogSender* sender = filesManager->sdkManager()->logSender())
        connect(this, &QOvFilesActionManager::sig_getAudit, sender, &QOvLogSender::slot_getAudit);
    // The share menu is empty until it is opened; its entries are made anew each time from the
    // state at that moment.
    connect(m_shareMenu, &QMenu::aboutToShow, this, &QOvFilesActionManager::slot_aboutToShowMenu);

    // The list may have made its view before this object existed.
    if (m_selectionManager->selectionModel())
        slot_newSelectionModel();
    if (QOvFolderTreeWidget* treeWidget = tree->treeWidget()) {
        // The Delete key on the tree is the Delete action's shortcut, and
        // its context menu holds these actions.
        treeWidget->addAction(action(ActDelete));
        treeWidget->setContextMenuPolicy(Qt::DefaultContextMenu);
        // A right click reaches the viewport, the menu key the tree.
        treeWidget->installEventFilter(this);
        treeWidget->viewport()->installEventFilter(this);
    }
    // Only a list that exists by now is attached here. One created later has to be passed to
    // attachDetailsWidget, or its menus lack these actions and the Delete key does nothing in it.
    if (QOvFolderDetailsWidget* details = filesManager->existingDetailsWidget())
        attachDetailsWidget(details);
}

// The QAction objects are elements of m_actions, so they go after this body has run, and QAction's
// own destructor takes them out of the menus and widgets that still show them.
QOvFilesActionManager::~QOvFilesActionManager()
{
    delete m_shareMenu;
    // The tool bar is the main window's once merged; a tool bar never
    // merged has no other owner.
    if (m_toolBar && !m_toolBar->parent())
        delete m_toolBar.data();
}

// The pointer leads into m_actions: it is valid as long as this object lives, and the caller must
// not delete it. The index is not checked, so it has to be a real action and not ActCount.
QAction* QOvFilesActionManager::action(Act which)
{
    return &m_actions[which];
}

QMenu* QOvFilesActionManager::shareMenu() const
{
    return m_shareMenu;
}

// Null until the first mergeIntoShell, which creates the tool bar.
QToolBar* QOvFilesActionManager::toolBar() const
{
    return m_toolBar;
}

// Sets up the actions from one table and then adds what the table cannot express. Texts are
// translated once, here, so a translator installed afterwards does not change them.
void QOvFilesActionManager::createActions()
{
    struct Row {
        Act act;
        QString text;
        const char* shortcut;
        const char* icon;
        bool noAutoRepeat;
        // Null for Delete, Delete Permanently and Share. The first two are connected by hand below
        // because they need a queued connection, and Share only opens its menu.
        void (QOvFilesActionManager::*slot)();
    };
    const Row rows[] = {
        {ActNewFolder, tr("&New Folder"), nullptr, "toolbar_icons/toolbar_new.png", true,
         &QOvFilesActionManager::slot_actNewFolderTriggered},
        {ActImportFiles, tr("&Import Files%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actImportFilesTriggered},
        {ActImportFolder, tr("Import &Folder%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actImportFolderTriggered},
        {ActManageSyncFolders, tr("Add/Edit &Sync Folders%1").arg(ellipsis()), nullptr,
         "toolbar_icons/toolbar_settings.png", false, &QOvFilesActionManager::slot_actManageSyncFoldersTriggered},
        {ActDownload, tr("Do&wnload"), nullptr, nullptr, true, &QOvFilesActionManager::slot_actDownloadTriggered},
        {ActExport, tr("Export/Save &As%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actExportTriggered},
        {ActEmptyDeletedFiles, tr("Empty &Deleted Files"), nullptr, nullptr, true,
         &QOvFilesActionManager::slot_actEmptyRecycleBinTriggered},
        {ActRename, tr("Rena&me"), "F2", nullptr, false, &QOvFilesActionManager::slot_actRenameTriggered},
        {ActSelectAll, tr("&Select All"), "Ctrl+A", nullptr, false, &QOvFilesActionManager::slot_actSelectAllTriggered},
        {ActClearSelection, tr("Cle&ar Selection"), "Ctrl+D", nullptr, false,
         &QOvFilesActionManager::slot_actClearSelectionTriggered},
        {ActDelete, tr("&Delete"), "Delete", "recyclebin.png", true, nullptr},
        {ActDeletePermanently, tr("&Delete Permanently"), nullptr, "recyclebin.png", false, nullptr},
        {ActRestore, tr("&Restore"), nullptr, nullptr, true, &QOvFilesActionManager::slot_actRestoreTriggered},
        {ActShowInExplorer, QStringLiteral("Show in ") + tr("Fi&le Manager"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actOpenInExplorerTriggered},
        {ActVersions, tr("&Versions"), nullptr, nullptr, false, &QOvFilesActionManager::slot_actFileVersionsTriggered},
        {ActTransferStatus, tr("File &Transfer Status..."), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actShowUploads},
        {ActGoToWebHome, tr("Go to Personal &Website"), nullptr, "toolbar_icons/toolbar_web.png", false,
         &QOvFilesActionManager::slot_actGoToWebHomeTriggered},
        {ActGoToWebFileManager, tr("View in &Online File Manager"), nullptr, "toolbar_icons/toolbar_web.png", false,
         &QOvFilesActionManager::slot_actGoToWebFileManagerTriggered},
        {ActGoToWebGallery, tr("Go to Photo &Gallery"), nullptr, "toolbar_icons/toolbar_web_gallery.png", false,
         &QOvFilesActionManager::slot_actGoToWebGalleryTriggered},
        {ActGoToMyAccount, tr("&Go to My Account"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actGoToMyAccountTriggered},
        {ActTellAFriend, tr("&Tell a Friend"), nullptr, "toolbar_icons/toolbar_tell_friend.png", false,
         &QOvFilesActionManager::slot_actTellAFriendTriggered},
        {ActUpgradeMyAccount, tr("&Upgrade My Account%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actUpgradeMyAccountTriggered},
        {ActAudit, tr("&Audit"), "Ctrl+Shift+Y", nullptr, false, &QOvFilesActionManager::slot_actAuditTriggered},
        {ActNameYourComputer, tr("&Rename this Computer%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actNameYourComputerTriggered},
        {ActReclaimStorage, tr("Reclaim &Storage%1").arg(ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actOrphanageTriggered},
        {ActOnlineHelp, tr("Online &Help"), nullptr, nullptr, false, &QOvFilesActionManager::slot_actOnlineHelpTriggered},
        {ActRemoveComputer, tr("Remo&ve a Computer"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actRemoveComputerTriggered},
        {ActSendLog, tr("&Send Log to %1%2").arg(QStringLiteral("Brimwater"), ellipsis()), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actSendLogTriggered},
        {ActWhatIsCarrystash, tr("What is the &Carrystash?"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actWhatIsCarrystashTriggered},
        {ActWhatIsArchive, tr("What is the &Deepstore?"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actWhatIsArchiveTriggered},
        {ActHowIsSecure, tr("&Learn about %1 Security").arg(QStringLiteral("Brimwater")), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actHowIsSecureTriggered},
        {ActHowToRestore, tr("How to Restore &Files?"), nullptr, nullptr, false,
         &QOvFilesActionManager::slot_actHowToRestoreTriggered},
        {ActUpOneFolder, tr("&Up One Folder"), nullptr, "toolbar_icons/toolbar_up.png", true,
         &QOvFilesActionManager::slot_actUpOneFolderTriggered},
        {ActNewFolderShortcut, tr("&New Folder"), "Ctrl+N", "toolbar_icons/toolbar_new.png", true,
         &QOvFilesActionManager::slot_actNewFolderTriggered},
        {ActShare, tr("Share"), nullptr, "toolbar_icons/toolbar_share.png", false, nullptr},
        {ActShareFolder, tr("Share Folder"), nullptr, "toolbar_icons/toolbar_share_album.png", false,
         &QOvFilesActionManager::slot_actShareFolderTriggered},
        {ActEditShareOptions, tr("Edit Share Options"), nullptr, "toolbar_icons/toolbar_shared_folders.png", false,
         &QOvFilesActionManager::slot_actEditShareOptions},
        {ActSendFiles, tr("S&end File"), nullptr, "toolbar_icons/toolbar_sendfile.png", false,
         &QOvFilesActionManager::slot_actSendFilesTriggered},
        {ActShareAlbum, tr("S&hare as Photo Album"), nullptr, "toolbar_icons/toolbar_share_album.png", false,
         &QOvFilesActionManager::slot_actShareAlbumTriggered},
        {ActViewSharedAlbums, tr("Go To Shared Folders"), nullptr, "toolbar_icons/toolbar_shared_folders.png", false,
         &QOvFilesActionManager::slot_actViewSharedAlbumsTriggered},
        {ActPasteDetails, tr("&Paste"), nullptr, nullptr, false, &QOvFilesActionManager::slot_actPasteDetailsTriggered},
    };
    // An action added to the enumeration without a row here, or the reverse, stops the build
    // instead of leaving an action with no text and no slot.
    static_assert(sizeof(rows) / sizeof(rows[0]) == ActCount, "one row per action");
    for (const Row& row : rows) {
        QAction* a = action(row.act);
        a->setText(row.text);
        if (row.shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        if (row.icon)
            a->setIcon(QIcon(QStringLiteral(":/images/") + QString::fromLatin1(row.icon)));
        // With auto repeat off, a key held down triggers once. For Delete this means one request
        // however long the key is pressed.
        if (row.noAutoRepeat)
            a->setAutoRepeat(false);
        if (row.slot)
            connect(a, &QAction::triggered, this, row.slot);
    }
    action(ActManageSyncFolders)->setIconText(tr("Add/Edit Sync Folders"));
    // Stays off until the local workspace is reported available or a pass of the rules finds the
    // main window active.
    action(ActManageSyncFolders)->setEnabled(false);
    action(ActShareAlbum)->setToolTip(tr("Share any folder of photos"));
    action(ActShareAlbum)->setEnabled(false);
    action(ActViewSharedAlbums)->setToolTip(tr("View folders that have been shared with me"));
    // The confirmation box opens once the menu or key event has finished.
    connect(action(ActDelete), &QAction::triggered, this, &QOvFilesActionManager::slot_actDeleteTriggered,
            Qt::QueuedConnection);
    connect(action(ActDeletePermanently), &QAction::triggered, this, &QOvFilesActionManager::slot_actPurgeTriggered,
            Qt::QueuedConnection);
    // setMenu does not make the action the owner of the menu, which is why the destructor still
    // deletes it.
    action(ActShare)->setMenu(m_shareMenu);
}

// Gives the list a function that translates its menu entries into this object's actions, so the
// list's menus show the same enabled state as the shell's. The function captures this object and
// must not be called after its end.
void QOvFilesActionManager::attachDetailsWidget(QOvFolderDetailsWidget* details)
{
    if (!details)
        return;
    details->setMenuActions([this](QOvFilesContextMenus::Entry entry) -> QAction* {
        switch (entry) {
        case QOvFilesContextMenus::Restore: return action(ActRestore);
        case QOvFilesContextMenus::ShowInFileManager: return action(ActShowInExplorer);
        case QOvFilesContextMenus::SendFile: return action(ActSendFiles);
        case QOvFilesContextMenus::Versions: return action(ActVersions);
        case QOvFilesContextMenus::ViewOnline: return action(ActGoToWebFileManager);
        case QOvFilesContextMenus::NewFolder: return action(ActNewFolder);
        case QOvFilesContextMenus::EditSyncFolders: return action(ActManageSyncFolders);
        // The list has its own Paste, which ends in paste(true), while the shell's standard Paste
        // ends in paste(false). The two are not interchangeable.
        case QOvFilesContextMenus::DetailsPaste: return action(ActPasteDetails);
        case QOvFilesContextMenus::Delete: return action(ActDelete);
        case QOvFilesContextMenus::DeletePermanently: return action(ActDeletePermanently);
        case QOvFilesContextMenus::Rename: return action(ActRename);
        case QOvFilesContextMenus::ExportSaveAs: return action(ActExport);
        // A null result tells the list that no action from here stands behind the entry.
        default: return nullptr;
        }
    });
    // The Delete key in the list is the Delete action's shortcut, whether
    // or not the menus were merged.
    details->addAction(action(ActDelete));
}

// Lists the entries of the tree's context menu in display order, with null for a bar. The cases
// are tested from special to general, and the state describes the current item, so the clicked
// item must be made current before this is called. Actions that do not apply are not removed:
// hidden ones stay in the list and the menu simply does not show them.
QList<QAction*> QOvFilesActionManager::treeMenuActions(bool itemUnderCursor)
{
    QOvShellInterface* shellInterface = shell();
    QList<QAction*> entries;
    // A bar is null; a standard action the shell does not give is left out.
    auto standard = [&entries, shellInterface](int type) {
        if (QAction* a = shellInterface ? shellInterface->standardAction(type) : nullptr)
            entries << a;
    };
    auto add = [this, &entries](std::initializer_list<Act> acts) {
        for (Act a : acts)
            entries << action(a);
    };
    auto bar = [&entries] { entries << nullptr; };
    const QOvFilesActionState state = m_selectionManager->computeActionState();
    // A click on empty space is answered first, without looking at the state, because the state
    // would still describe whichever item was current before.
    if (!itemUnderCursor) {
        add({ActManageSyncFolders, ActRemoveComputer});
    } else if (state.computerItemCurrent && state.onThisComputer) {
        add({ActManageSyncFolders});
    } else if (state.computerItemCurrent) {
        // A computer item other than this machine: computerItemCurrent is true and onThisComputer
        // false, so Remove a Computer is the only entry.
        add({ActRemoveComputer});
    } else if (state.inDeletedFiles) {
        add({ActEmptyDeletedFiles});
        bar();
        standard(kStandardCut);
        standard(kStandardCopy);
        bar();
        // Both are listed, but applySelectionRules hides Delete anywhere inside Deleted Files, so
        // at most Delete Permanently appears. On the top item of Deleted Files with the focus in
        // the tree both are hidden.
        add({ActDelete, ActDeletePermanently});
        bar();
        add({ActExport});
    } else {
        add({ActShowInExplorer, ActGoToWebFileManager});
        bar();
        add({ActNewFolder});
        bar();
        add({ActImportFiles, ActImportFolder, ActExport});
        bar();
        standard(kStandardCut);
        standard(kStandardCopy);
        standard(kStandardPaste);
        bar();
        add({ActDelete, ActRename});
        bar();
        // Share Folder and Edit Share Options are alternatives: the rules never make both visible
        // at once, so at most one of them is seen here.
        add({ActShareFolder, ActEditShareOptions, ActShareAlbum});
    }
    return entries;
}

// The caller owns the menu. Adding an action to a menu does not hand it over, so deleting the menu
// removes only the separators it made itself and leaves the shared actions intact.
QMenu* QOvFilesActionManager::createTreeMenu(bool itemUnderCursor, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (QAction* entry : treeMenuActions(itemUnderCursor)) {
        if (!entry) {
            // Bars next to each other or at the ends, left behind when the actions between them
            // are hidden, are no problem: QMenu collapses such separators by default.
            menu->addSeparator();
            continue;
        }
        menu->addAction(entry);
    }
    return menu;
}

// Serves two kinds of watched objects: the main window, for its activation, and the tree with its
// viewport, for the context menu. The activation change is passed on after it has been used, while
// a context menu request is consumed.
bool QOvFilesActionManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && watched == m_standingWindow) {
        // The window comes back (a modal dialog closed, the user switched
        // back) without a new row or focus the rules would hear of, and
        // Add/Edit Sync Folders stands in the menu whichever module is
        // active: its rule is the window's activation by another window of
        // this program. Another program taking the focus changes nothing.
        QOvShellInterface* shellInterface = shell();
        if (QApplication::activeWindow())
            action(ActManageSyncFolders)->setEnabled(shellInterface && shellInterface->isMainWindowActive());
        return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    // Asked for on each event and tested for null, so no pointer to the tree is kept that could go
    // stale.
    QTreeWidget* treeWidget = m_filesManager->treeManager()->treeWidget();
    const bool onViewport = treeWidget && watched == treeWidget->viewport();
    if (treeWidget && (watched == treeWidget || onViewport)) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // itemAt expects viewport coordinates. An event that arrived at the tree itself counts
        // from the tree's corner, so its position is shifted by the frame and header before the
        // lookup.
        const QPoint at = onViewport ? menuEvent->pos() : treeWidget->viewport()->mapFrom(treeWidget, menuEvent->pos());
        QTreeWidgetItem* item = treeWidget->itemAt(at);
        // The rules read the item the right click made current.
        if (item && treeWidget->currentItem() != item)
            treeWidget->setCurrentItem(item);
        // Called even if the item was current already. In that case no signal announces a change,
        // and the actions could still carry the state of an earlier focus or selection.
        updateForCurrentItem();
        QMenu* menu = createTreeMenu(item != nullptr, treeWidget);
        // exec returns only when the menu has closed, so the menu can be deleted right after it.
        // The event is then reported as handled; otherwise the request could travel on from the
        // viewport to the tree and open a second menu.
        menu->exec(menuEvent->globalPos());
        delete menu;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Sets up what has to work whichever module is active: Add/Edit Sync Folders in the File menu, the
// audit key, and the filter that watches the main window's activation.
void QOvFilesActionManager::registerStandingActions(QOvShellInterface* shellInterface)
{
    if (shellInterface)
        shellInterface->addAction(action(ActManageSyncFolders), QStringLiteral("File/separatorPreExit"), kBeforeAnchor,
                                  false);
    action(ActAudit)->setVisible(false);
    // The audit's key works whichever module is active, its action hidden.
    QWidget* window = shellInterface ? shellInterface->mainWindow() : nullptr;
    if (!window)
        window = m_mainWindow;
    if (window) {
        // Qt does not fire the shortcut of a hidden action, so a separate QShortcut on the window
        // carries the same key to the same slot. The window is its parent and deletes it.
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Y")), window);
        connect(shortcut, &QShortcut::activated, this, &QOvFilesActionManager::slot_actAuditTriggered);
        shortcut->setEnabled(true);
        // The filter sits on one window at a time. If the shell names another window, the old one
        // is released first, because eventFilter recognises the activation change by comparing
        // with m_standingWindow.
        if (m_standingWindow != window) {
            if (m_standingWindow)
                m_standingWindow->removeEventFilter(this);
            m_standingWindow = window;
            window->installEventFilter(this);
        }
    }
}

// Puts the module's actions into the shell's menus and adds its tool bar. The order of the calls
// is the order on screen: entries placed before the same anchor or appended appear as they are
// added, those placed at the top appear reversed.
void QOvFilesActionManager::mergeIntoShell(QOvShellInterface* s)
{
    if (!s)
        return;
    const QString preExit = QStringLiteral("File/separatorPreExit");
    const QString edit = QStringLiteral("Edit");
    const QString view = QStringLiteral("View");
    const QString tools = QStringLiteral("Tools");
    const QString help = QStringLiteral("Help");
    auto add = [this, s](Act a, const QString& path, int mode) { s->addAction(action(a), path, mode, true); };
    auto bar = [s](const QString& path, int mode) { s->addSeparator(path, mode, true); };

    add(ActNewFolder, QStringLiteral("File"), kAtTop);
    add(ActManageSyncFolders, preExit, kBeforeAnchor);
    bar(preExit, kBeforeAnchor);
    for (Act a : {ActSendFiles, ActShareFolder, ActEditShareOptions, ActShareAlbum})
        add(a, preExit, kBeforeAnchor);
    bar(preExit, kBeforeAnchor);
    add(ActImportFiles, preExit, kBeforeAnchor);
    add(ActImportFolder, preExit, kBeforeAnchor);
    bar(preExit, kBeforeAnchor);
    add(ActEmptyDeletedFiles, preExit, kBeforeAnchor);
    bar(preExit, kBeforeAnchor);
    add(ActExport, preExit, kBeforeAnchor);
    add(ActRestore, preExit, kBeforeAnchor);

    add(ActRename, edit, kAppend);
    bar(edit, kAppend);
    add(ActSelectAll, edit, kAppend);
    add(ActClearSelection, edit, kAppend);
    bar(edit, kAppend);
    add(ActDelete, edit, kAppend);
    add(ActDeletePermanently, edit, kAppend);

    bar(view, kAtTop);
    for (Act a : {ActShowInExplorer, ActVersions, ActTransferStatus})
        add(a, view, kAppend);
    bar(view, kAppend);
    add(ActGoToWebHome, view, kAppend);
    add(ActGoToWebGallery, view, kAppend);

    bar(tools, kAppend);
    add(ActGoToMyAccount, tools, kAppend);
    bar(tools, kAppend);
    for (Act a : {ActNameYourComputer, ActRemoveComputer, ActReclaimStorage})
        add(a, tools, kAppend);

    // Each goes to the top, so the Help block is added last item first.
    bar(help, kAtTop);
    // Read from the top, the finished block is Online Help, a bar, Carrystash, Deepstore, How to
    // Restore, Security, Send Log and a closing bar, the exact reverse of the calls.
    for (Act a : {ActSendLog, ActHowIsSecure, ActHowToRestore, ActWhatIsArchive, ActWhatIsCarrystash})
        add(a, help, kAtTop);
    bar(help, kAtTop);
    add(ActOnlineHelp, help, kAtTop);

    // The tool bar is built on the first merge only; a later merge hands the same one, with its
    // buttons, to the shell again.
    if (!m_toolBar) {
        auto* toolBar = new QToolBar(tr("Files &Toolbar"));
        // QMainWindow identifies a tool bar by this name when it saves and restores its layout, so
        // a changed spelling would no longer match a layout saved before.
        toolBar->setObjectName(QStringLiteral("FilesToobar"));
        toolBar->setIconSize(QSize(30, 28));
        toolBar->setAllowedAreas(Qt::TopToolBarArea);
        toolBar->setMovable(false);
        toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        QOvStyleElementSet style;
        style.setPadding(0);
        style.applyTo(toolBar, QStringLiteral("QToolButton"));
        for (Act a : {ActManageSyncFolders, ActSendFiles, ActShare}) {
            auto* button = new QToolButton(toolBar);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setDefaultAction(action(a));
            // The Share action holds the share menu, so the button pops it
            // up (giving the button the same menu again would take the
            // action off the button).
            if (a == ActShare)
                button->setPopupMode(QToolButton::InstantPopup);
            toolBar->addWidget(button);
        }
        m_toolBar = toolBar;
    }
    s->addToolBar(m_toolBar, true);
    // Queued, so the rules run when control is back in the event loop and the shell has finished
    // merging, not in the middle of it.
    QMetaObject::invokeMethod(this, &QOvFilesActionManager::slot_newCurrentItem, Qt::QueuedConnection);
}

// The full pass, for a change of place in the tree. It first sets the actions that depend only on
// the current item, then the ones that also depend on selection and focus.
void QOvFilesActionManager::updateForCurrentItem()
{
    const QOvFilesActionState state = m_selectionManager->computeActionState();
    const bool deleted = state.inDeletedFiles;
    action(ActNewFolder)->setVisible(!deleted);
    // On a computer item New Folder stays visible but greyed out; inside Deleted Files it
    // disappears altogether.
    action(ActNewFolder)->setEnabled(!deleted && !state.computerItemCurrent);
    action(ActNewFolderShortcut)->setEnabled(!deleted);
    for (Act a : {ActImportFiles, ActImportFolder}) {
        action(a)->setVisible(!deleted);
        action(a)->setEnabled(!deleted && state.folderItemCurrent);
    }
    // Only the top item of Deleted Files can be emptied, so the action is hidden in its subfolders
    // as well as outside.
    const bool empty = deleted && state.topLevelCurrent;
    action(ActEmptyDeletedFiles)->setVisible(empty);
    action(ActEmptyDeletedFiles)->setEnabled(empty);
    action(ActUpOneFolder)->setEnabled(!state.topLevelCurrent);
    slot_newCurrentSelection();
    // Not held back by m_suppressSelectionUpdates, unlike the call above, so a new current item
    // gets its rules even while selection updates are suppressed.
    applySelectionRules(state);
}

// The lighter pass, for a changed selection or focus within the same place. New Folder, the
// imports, Empty Deleted Files and Up One Folder are left as the last full pass set them.
void QOvFilesActionManager::updateForSelection()
{
    applySelectionRules(m_selectionManager->computeActionState());
}

// Turns one snapshot into the flags of the selection-dependent actions. Besides the snapshot it
// reads only the tree's current folder and the clipboard. The shell is told last, because it asks
// back at once and the answer for Manage Quota is the flag of Add/Edit Sync Folders set in the
// first line.
void QOvFilesActionManager::applySelectionRules(const QOvFilesActionState& s)
{
    action(ActManageSyncFolders)->setEnabled(s.mainWindowActive);

    QAction* purge = action(ActDeletePermanently);
    // Deleted items can also be listed in an ordinary folder. If the selection holds only such
    // items, they can be purged from there. Once a live item is among them this case no longer
    // applies, and outside Deleted Files the action is hidden.
    if (s.detailFocus && s.deletedSelected && !s.liveSelected) {
        purge->setVisible(true);
        purge->setEnabled(true);
    } else {
        const bool visible = s.inDeletedFiles && (s.detailFocus || (s.treeFocus && !s.topLevelCurrent));
        purge->setVisible(visible);
        // Inside Deleted Files with the focus in the list and nothing selected, the action is
        // visible but disabled. With the focus in the tree below the top item it is enabled
        // without a selection, since the target is then the tree's folder.
        purge->setEnabled(visible && (s.anySelected || !s.detailFocus));
    }

    // In the list one live item is enough. A mix of live and deleted items therefore offers
    // Delete, while Restore and Delete Permanently, which want deleted items only, stay off.
    const bool canDelete = (s.detailFocus && !s.inDeletedFiles && !s.computerItemCurrent && s.liveSelected) ||
                           (s.treeFocus && !s.topLevelCurrent && !s.inDeletedFiles);
    action(ActDelete)->setVisible(canDelete);
    action(ActDelete)->setEnabled(canDelete);

    action(ActRestore)->setEnabled(s.detailFocus && !s.inDeletedFiles && s.deletedSelected && !s.liveSelected);
    action(ActRename)->setEnabled((s.detailFocus && s.oneSelected && !s.deletedSelected && !s.computerItemCurrent &&
                                   !s.inDeletedFiles) ||
                                  (s.treeFocus && !s.topLevelCurrent));
    action(ActExport)->setEnabled((s.treeFocus && s.folderItemCurrent) || (s.detailFocus && s.anySelected));
    // Asks for the focus in the list on top of the common paste rule, which the shell's standard
    // Paste uses without it.
    action(ActPasteDetails)->setEnabled(s.detailFocus && isPasteEnabled(s));

    const bool oneFolder = s.oneSelected && s.folderSelected;
    // Matches the two cases in which slot_aboutToShowMenu adds entries: a current folder in the
    // tree, or a single folder selected in the focused list. A condition changed here should be
    // changed there too, or the button could open an empty menu.
    action(ActShare)->setEnabled(s.mainWindowActive && !s.inDeletedFiles &&
                                 (s.folderItemCurrent || (s.detailFocus && oneFolder)));

    QOvInternalTreeFolder* currentFolder = m_filesManager->treeManager()->currentFolderItem();
    QAction* shareFolder = action(ActShareFolder);
    const bool shareable = !s.inDeletedFiles && (s.folderItemCurrent || oneFolder);
    // A true canShare() leads to Edit Share Options and a false one to Share Folder;
    // slot_aboutToShowMenu reads it the same way. The folder asked is the tree's current one,
    // which is also what shareTargetId returns for these two actions, not the selected row.
    if (shareable && currentFolder) {
        shareFolder->setVisible(!currentFolder->canShare());
        shareFolder->setEnabled(!currentFolder->canShare());
    } else {
        // Without a current folder there is nothing to ask, so Share Folder may still be shown but
        // cannot be used.
        shareFolder->setVisible(shareable);
        shareFolder->setEnabled(false);
    }
    const bool editShare = shareable && currentFolder && currentFolder->canShare();
    action(ActEditShareOptions)->setVisible(editShare);
    action(ActEditShareOptions)->setEnabled(editShare);

    action(ActShareAlbum)->setEnabled(!s.inDeletedFiles && s.folderHasPhotos);

    QAction* send = action(ActSendFiles);
    // One folder in the selection is enough to switch sending off, even if files are selected with
    // it, and the tool tip gives the reason.
    if (s.detailFocus && s.folderSelected) {
        send->setEnabled(false);
        send->setToolTip(tr("Sending folders is not supported yet"));
    } else {
        // The selection must hold live items only, and none that is missing on the server.
        send->setEnabled(s.mainWindowActive && !s.inDeletedFiles && s.liveSelected && !s.deletedSelected &&
                         !s.notOnServerSelected);
        send->setToolTip(tr("Send selected %1").arg(s.severalSelected ? tr("files") : QStringLiteral("file")));
    }

    action(ActVersions)->setEnabled(s.detailFocus && s.oneSelected && !s.deletedSelected && !s.folderSelected);
    action(ActShowInExplorer)->setVisible(!s.inDeletedFiles);
    action(ActShowInExplorer)->setEnabled(!s.inDeletedFiles && s.currentIsLocal && !s.deletedSelected &&
                                          (s.folderItemCurrent || s.oneSelected));

    // The shell asks back about Cut, Copy and Paste from inside this call;
    // nothing changes meanwhile, so the state just read answers them
    // instead of three more passes over a selection that may hold every
    // row of a long list.
    if (QOvShellInterface* shellInterface = shell()) {
        // Points at the caller's snapshot, which usually lives on the stack, so it must be null
        // again as soon as the shell returns. A pointer left set would be read by the next
        // isStandardActionEnabled after the snapshot is gone.
        m_updatingState = &s;
        shellInterface->updateStandardActions();
        m_updatingState = nullptr;
    }
}

// Decides from the clipboard and the current item together. Deleted Files adds conditions of its
// own but does not replace the general ones: a cut that passes there must still meet the checks
// that follow.
bool QOvFilesActionManager::isPasteEnabled(const QOvFilesActionState& s) const
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // Into Deleted Files a paste deletes: only items this plug-in cut from
    // outside it. A copy would make items that were never deleted look
    // deleted, local files cannot be imported there, and a cut from inside
    // would only move deleted items among themselves.
    if (s.inDeletedFiles) {
        const auto* own = qobject_cast<const QOvFilesMimeData*>(data);
        // The order of the tests matters: own is null for clipboard data from elsewhere, so it is
        // read only after isOwnCut has recognised the data as this plug-in's cut.
        if (!QOvFilesMimeManager::isOwnCut(data) || own->recordPairs().isEmpty() ||
            QOvFilesDetailsHost(m_filesManager).isInDeletedFiles(own->sourceParentId()))
            return false;
    }
    // A paste needs a folder to go into. A computer item is not one, and an empty id means that
    // nothing is current.
    if (s.computerItemCurrent || m_selectionManager->currentItemId().isEmpty())
        return false;
    return data && (data->hasUrls() || data->hasFormat(QString::fromLatin1(kPathFormat)));
}

// The shell's question whether one of its standard actions may be used now. During
// updateStandardActions the answer comes from the snapshot in m_updatingState; at other times a
// fresh state is computed. Unknown types are answered with no.
bool QOvFilesActionManager::isStandardActionEnabled(int type)
{
    const QOvFilesActionState s = m_updatingState ? *m_updatingState : m_selectionManager->computeActionState();
    switch (type) {
    case kStandardCut:
        // If the list has the focus it alone decides, and the tree is not considered. On a
        // computer item a selected row can be copied but not cut, because only Cut excludes that
        // place.
        if (s.detailFocus)
            return s.anySelected && !s.computerItemCurrent;
        return s.treeFocus && !s.topLevelCurrent;
    case kStandardCopy:
        if (s.detailFocus)
            return s.anySelected;
        return s.treeFocus && s.folderItemCurrent;
    case kStandardPaste:
        return isPasteEnabled(s);
    case kStandardAbout:
        return false;
    case kStandardManageQuota:
        // Manage Quota is Add/Edit Sync Folders under another name: it shares the enabled flag
        // here, and triggerStandardAction triggers that action.
        return action(ActManageSyncFolders)->isEnabled();
    default:
        return false;
    }
}

void QOvFilesActionManager::triggerStandardAction(int type)
{
    QOvFilesCommands::clearTextFocus();
    switch (type) {
    case kStandardCut: m_commands->cutOrCopy(true); break;
    case kStandardCopy: m_commands->cutOrCopy(false); break;
    case kStandardPaste: m_commands->paste(false); break;
    case kStandardAbout: m_commands->showAboutDialog(); break;
    case kStandardManageQuota: action(ActManageSyncFolders)->trigger(); break;
    default: break;
    }
}

// While the focus is in a menu the rules are left alone. Neither the tree nor the list would count
// as focused then, and the entries the user is about to choose would be switched off.
void QOvFilesActionManager::focusChanged(QWidget* now)
{
    if (isMenuFocus(now))
        return;
    updateForSelection();
}

bool QOvFilesActionManager::startSetup(int stage)
{
    return m_filesManager->setup()->startSetup(stage);
}

void QOvFilesActionManager::activateFilesModule()
{
    m_filesManager->setup()->activateFilesModule();
}

void QOvFilesActionManager::slot_actNewFolderTriggered()
{
    m_commands->newFolder();
}

void QOvFilesActionManager::slot_actImportFilesTriggered()
{
    m_commands->importFiles();
}

void QOvFilesActionManager::slot_actImportFolderTriggered()
{
    m_commands->importFolder();
}

void QOvFilesActionManager::slot_actManageSyncFoldersTriggered()
{
    m_commands->manageSyncFolders();
}

void QOvFilesActionManager::slot_actDownloadTriggered()
{
    m_commands->download();
}

void QOvFilesActionManager::slot_actExportTriggered()
{
    m_commands->exportTargets();
}

void QOvFilesActionManager::slot_actEmptyRecycleBinTriggered()
{
    m_commands->emptyDeletedFiles();
}

void QOvFilesActionManager::slot_actRenameTriggered()
{
    m_commands->rename();
}

void QOvFilesActionManager::slot_actSelectAllTriggered()
{
    QOvFilesCommands::clearTextFocus();
    QOvFolderDetailsWidget* details = m_filesManager->existingDetailsWidget();
    if (!details)
        return;
    // Each row selected would run the rules once; they run once at the end.
    m_suppressSelectionUpdates = true;
    details->selectAll();
    // Cleared before the call below, which returns at once while the flag is set. The updates held
    // back so far then shrink to one pass over the finished selection.
    m_suppressSelectionUpdates = false;
    slot_newCurrentSelection();
}

void QOvFilesActionManager::slot_actClearSelectionTriggered()
{
    m_commands->clearSelection();
}

void QOvFilesActionManager::slot_actDeleteTriggered()
{
    m_commands->deleteTargets(false);
}

void QOvFilesActionManager::slot_actPurgeTriggered()
{
    // The argument is the whole difference from Delete: true removes for good. Both slots arrive
    // through queued connections, so the targets are worked out when the slot runs, not at the
    // moment of the click.
    m_commands->deleteTargets(true);
}

void QOvFilesActionManager::slot_actRestoreTriggered()
{
    m_commands->restore();
}

void QOvFilesActionManager::slot_actOpenInExplorerTriggered()
{
    m_commands->showInFileManager();
}

void QOvFilesActionManager::slot_actFileVersionsTriggered()
{
    m_commands->versions();
}

void QOvFilesActionManager::slot_actGoToWebFileManagerTriggered()
{
    m_commands->viewOnline();
}

void QOvFilesActionManager::slot_actGoToWebHomeTriggered()
{
    m_commands->openWebPage(QStringLiteral("home"));
}

void QOvFilesActionManager::slot_actGoToWebGalleryTriggered()
{
    m_commands->photoGallery();
}

void QOvFilesActionManager::slot_actGoToMyAccountTriggered()
{
    m_commands->openWebPage(QStringLiteral("myaccount"));
}

void QOvFilesActionManager::slot_actTellAFriendTriggered()
{
    m_commands->openWebPage(QStringLiteral("tellfriend"));
}

void QOvFilesActionManager::slot_actUpgradeMyAccountTriggered()
{
    m_commands->openWebPage(QStringLiteral("accountupgrade"));
}

void QOvFilesActionManager::slot_actTestSetupWizardVisuals()
{
    m_commands->testSetupWizardVisuals();
}

// Reached from the window's shortcut as well as from the action. The work is done by the log
// sender connected in the constructor.
void QOvFilesActionManager::slot_actAuditTriggered()
{
    QOvFilesCommands::clearTextFocus();
    emit sig_getAudit();
}

void QOvFilesActionManager::slot_actNameYourComputerTriggered()
{
    m_commands->renameComputer();
}

void QOvFilesActionManager::slot_actOrphanageTriggered()
{
    m_commands->reclaimStorage();
}

void QOvFilesActionManager::slot_actShowUploads()
{
    m_commands->transferStatus();
}

void QOvFilesActionManager::slot_actOnlineHelpTriggered()
{
    m_commands->onlineHelp();
}

void QOvFilesActionManager::slot_actSendLogTriggered()
{
    m_commands->sendLog();
}

void QOvFilesActionManager::slot_actRemoveComputerTriggered()
{
    m_commands->openWebPage(QStringLiteral("removecomputer"));
}

void QOvFilesActionManager::slot_actWhatIsCarrystashTriggered()
{
    m_commands->showInformation(29);
}

void QOvFilesActionManager::slot_actWhatIsArchiveTriggered()
{
    m_commands->showInformation(30);
}

void QOvFilesActionManager::slot_actHowIsSecureTriggered()
{
    m_commands->showInformation(31);
}

void QOvFilesActionManager::slot_actHowToRestoreTriggered()
{
    m_commands->showInformation(32);
}

void QOvFilesActionManager::slot_actUpOneFolderTriggered()
{
    m_commands->upOneFolder();
}

void QOvFilesActionManager::slot_actSendFilesTriggered()
{
    m_commands->sendFiles();
}

void QOvFilesActionManager::slot_actShareFolderTriggered()
{
    // Has to be fetched inside the slot, because shareTargetId asks for the sender of the signal
    // being handled. With an empty id nothing is shared, and the same holds for the two slots
    // after this one.
    const QString id = shareTargetId();
    if (!id.isEmpty())
        m_commands->shareFolder(id);
}

void QOvFilesActionManager::slot_actShareAlbumTriggered()
{
    const QString id = shareTargetId();
    if (!id.isEmpty())
        m_commands->shareAlbum(id);
}

void QOvFilesActionManager::slot_actEditShareOptions()
{
    const QString id = shareTargetId();
    if (!id.isEmpty())
        m_commands->editShareOptions(id);
}

void QOvFilesActionManager::slot_actViewSharedAlbumsTriggered()
{
    m_commands->openWebPage(QStringLiteral("sharedwithme"));
}

void QOvFilesActionManager::slot_actPasteDetailsTriggered()
{
    m_commands->paste(true);
}

void QOvFilesActionManager::slot_localWorkspaceAvailable()
{
    // Enabled first, so the action is usable by the time it is triggered below. If the account is
    // already over its quota, the sync folders open without waiting for the user.
    action(ActManageSyncFolders)->setEnabled(true);
    QOvShellInterface* shellInterface = shell();
    if (shellInterface && shellInterface->isOverQuota())
        action(ActManageSyncFolders)->trigger();
}

void QOvFilesActionManager::slot_newCurrentItem()
{
    updateForCurrentItem();
}

// The entry point for selection signals, which can come once per row. It does nothing while
// slot_actSelectAllTriggered has the suppression flag set.
void QOvFilesActionManager::slot_newCurrentSelection()
{
    if (m_suppressSelectionUpdates)
        return;
    updateForSelection();
}

// Moves the selectionChanged connection to the list's present model. The old connection is cut
// first, so running this twice for the same model, once from the constructor and once by signal,
// does not run the rules twice per change.
void QOvFilesActionManager::slot_newSelectionModel()
{
    if (m_selectionModel)
        disconnect(m_selectionModel, nullptr, this, nullptr);
    m_selectionModel = m_selectionManager->selectionModel();
    if (m_selectionModel)
        connect(m_selectionModel, &QItemSelectionModel::selectionChanged, this,
                &QOvFilesActionManager::slot_newCurrentSelection);
    // A new model does not report the selection it starts with, so the rules run once by hand.
    slot_newCurrentSelection();
}

// Lets go of the old model before it is replaced, so no pointer to it is kept. Until
// slot_newSelectionModel takes up the next one, m_selectionModel is null and selection changes do
// not arrive here.
void QOvFilesActionManager::slot_replacingSelectionModel()
{
    if (m_selectionModel)
        disconnect(m_selectionModel, nullptr, this, nullptr);
    m_selectionModel = nullptr;
}

// The arguments are ignored and the full pass runs whichever folder changed, since a folder's
// attributes can decide between sharing and editing a share.
void QOvFilesActionManager::slot_folderAttributesChanged(OV::OvFolder*, OV::OvView*)
{
    updateForCurrentItem();
}

// Rebuilds the share menu just before it is shown. clear() also deletes the entries of the
// previous opening, because the menu made and owns them. For example, with a photo folder current
// in the tree and one subfolder without photos selected in the focused list, it gets three
// entries: share and album for the first, share for the second.
void QOvFilesActionManager::slot_aboutToShowMenu()
{
    m_shareMenu->clear();
    const QOvFilesActionState s = m_selectionManager->computeActionState();
    QOvFolderTreeManager* tree = m_filesManager->treeManager();
    auto addEntries = [this](QOvInternalTreeFolder* folder, bool album) {
        const QString name = folder->name();
        QAction* share = folder->canShare()
                             ? m_shareMenu->addAction(tr("Edit share properties for folder \"%1\"").arg(name), this,
                                                      &QOvFilesActionManager::slot_actEditShareOptions)
                             : m_shareMenu->addAction(tr("Share folder \"%1\"").arg(name), this,
                                                      &QOvFilesActionManager::slot_actShareFolderTriggered);
        // The id travels with the entry, so the slot acts on the folder named in its text even if
        // that is the selected row and not the tree's current folder.
        share->setData(folder->id());
        if (album) {
            QAction* entry = m_shareMenu->addAction(tr("Share \"%1\" as photo album").arg(name), this,
                                                    &QOvFilesActionManager::slot_actShareAlbumTriggered);
            entry->setData(folder->id());
        }
    };
    if (s.folderItemCurrent) {
        if (QOvInternalTreeFolder* current = tree->currentFolderItem())
            addEntries(current, s.folderHasPhotos);
    }
    if (s.detailFocus && s.folderSelected && s.oneSelected) {
        const QList<QOvSdkRecordParentPair> pairs = m_selectionManager->selectedRecordPairs();
        if (!pairs.isEmpty()) {
            // A selected folder the tree does not know gives null and gets no entry.
            if (QOvInternalTreeFolder* selected = tree->folderItemById(pairs.first().record.id))
                addEntries(selected, s.photoAlbumSelected);
        }
    }
}

// Finds the folder a share slot is meant for. Entries of the share menu carry an id in their data
// and win. The permanent actions such as Share Folder carry none, so their data reads as an empty
// string and the tree's current item is used. sender() is valid only while a slot called directly
// by the signal is running, so a queued connection would lose the entry's id.
QString QOvFilesActionManager::shareTargetId() const
{
    if (auto* trigger = qobject_cast<QAction*>(sender())) {
        const QString id = trigger->data().toString();
        if (!id.isEmpty())
            return id;
    }
    return m_selectionManager->currentItemId();
}

// Can be null, so the callers here test the result before using it.
QOvShellInterface* QOvFilesActionManager::shell() const
{
    return m_filesManager->shell();
}
