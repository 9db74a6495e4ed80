#include "QOvFilesActionManager.h"

#include <QMenu>
#include <QToolBar>

#include "QOvFilesManager.h"
#include "QOvFilesSetup.h"

QOvFilesActionManager::QOvFilesActionManager(QOvFilesManager* filesManager) : QObject(filesManager), m_filesManager(filesManager) {}

QOvFilesActionManager::~QOvFilesActionManager() = default;

QAction* QOvFilesActionManager::action(Act which)
{
    return &m_actions[which];
}

QMenu* QOvFilesActionManager::shareMenu() const
{
    return m_shareMenu;
}

QToolBar* QOvFilesActionManager::toolBar() const
{
    return m_toolBar;
}

void QOvFilesActionManager::registerStandingActions(QOvShellInterface*) {}

void QOvFilesActionManager::mergeIntoShell(QOvShellInterface*) {}

void QOvFilesActionManager::updateForCurrentItem() {}

void QOvFilesActionManager::updateForSelection() {}

bool QOvFilesActionManager::isStandardActionEnabled(int)
{
    return false;
}

void QOvFilesActionManager::triggerStandardAction(int) {}

void QOvFilesActionManager::focusChanged(QWidget*) {}

bool QOvFilesActionManager::startSetup(int stage)
{
    return m_filesManager->setup()->startSetup(stage);
}

void QOvFilesActionManager::activateFilesModule()
{
    m_filesManager->setup()->activateFilesModule();
}

void QOvFilesActionManager::slot_actNewFolderTriggered() {}

void QOvFilesActionManager::slot_actImportFilesTriggered() {}

void QOvFilesActionManager::slot_actImportFolderTriggered() {}

void QOvFilesActionManager::slot_actManageSyncFoldersTriggered() {}

void QOvFilesActionManager::slot_actDownloadTriggered() {}

void QOvFilesActionManager::slot_actExportTriggered() {}

void QOvFilesActionManager::slot_actEmptyRecycleBinTriggered() {}

void QOvFilesActionManager::slot_actRenameTriggered() {}

void QOvFilesActionManager::slot_actSelectAllTriggered() {}

void QOvFilesActionManager::slot_actClearSelectionTriggered() {}

void QOvFilesActionManager::slot_actDeleteTriggered() {}

void QOvFilesActionManager::slot_actPurgeTriggered() {}

void QOvFilesActionManager::slot_actRestoreTriggered() {}

void QOvFilesActionManager::slot_actOpenInExplorerTriggered() {}

void QOvFilesActionManager::slot_actFileVersionsTriggered() {}

void QOvFilesActionManager::slot_actGoToWebFileManagerTriggered() {}

void QOvFilesActionManager::slot_actGoToWebHomeTriggered() {}

void QOvFilesActionManager::slot_actGoToWebGalleryTriggered() {}

void QOvFilesActionManager::slot_actGoToMyAccountTriggered() {}

void QOvFilesActionManager::slot_actTellAFriendTriggered() {}

void QOvFilesActionManager::slot_actUpgradeMyAccountTriggered() {}

void QOvFilesActionManager::slot_actTestSetupWizardVisuals() {}

void QOvFilesActionManager::slot_actAuditTriggered() {}

void QOvFilesActionManager::slot_actNameYourComputerTriggered() {}

void QOvFilesActionManager::slot_actOrphanageTriggered() {}

void QOvFilesActionManager::slot_actShowUploads() {}

void QOvFilesActionManager::slot_actOnlineHelpTriggered() {}

void QOvFilesActionManager::slot_actSendLogTriggered() {}

void QOvFilesActionManager::slot_actRemoveComputerTriggered() {}

void QOvFilesActionManager::slot_actWhatIsCarrystashTriggered() {}

void QOvFilesActionManager::slot_actWhatIsArchiveTriggered() {}

void QOvFilesActionManager::slot_actHowIsSecureTriggered() {}

void QOvFilesActionManager::slot_actHowToRestoreTriggered() {}

void QOvFilesActionManager::slot_actUpOneFolderTriggered() {}

void QOvFilesActionManager::slot_actSendFilesTriggered() {}

void QOvFilesActionManager::slot_actShareFolderTriggered() {}

void QOvFilesActionManager::slot_actShareAlbumTriggered() {}

void QOvFilesActionManager::slot_actEditShareOptions() {}

void QOvFilesActionManager::slot_actViewSharedAlbumsTriggered() {}

void QOvFilesActionManager::slot_actPasteDetailsTriggered() {}

void QOvFilesActionManager::slot_localWorkspaceAvailable() {}

void QOvFilesActionManager::slot_newCurrentItem() {}

void QOvFilesActionManager::slot_newCurrentSelection() {}

void QOvFilesActionManager::slot_newSelectionModel() {}

void QOvFilesActionManager::slot_replacingSelectionModel() {}

void QOvFilesActionManager::slot_folderAttributesChanged(OV::OvFolder*, OV::OvView*) {}

void QOvFilesActionManager::slot_aboutToShowMenu() {}

void QOvFilesActionManager::createActions() {}

void QOvFilesActionManager::applySelectionRules(const QOvFilesActionState&) {}

QString QOvFilesActionManager::shareTargetId() const
{
    return QString();
}

QOvShellInterface* QOvFilesActionManager::shell() const
{
    return m_filesManager->shell();
}
