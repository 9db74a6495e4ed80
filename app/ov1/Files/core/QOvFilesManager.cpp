#include "QOvFilesManager.h"

#include <QIcon>
#include <QModelIndex>
#include <QTreeWidgetItem>

#include "OvFolderModule.h"
#include "QOvFilesActionManager.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesMimeManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesSetup.h"
#include "QOvFilesTaskManager.h"
#include "QOvFilesTreeHost.h"
#include "QOvFolderDetailsWidget.h"
#include "QOvFolderSelection.h"
#include "QOvFolderTreeManager.h"
#include "QOvShellInterface.h"
#include "QOvUiUtil.h"

namespace {

QOvFilesManager* s_filesManager = nullptr;

} // namespace

QOvFilesManager::QOvFilesManager(QOvFilesModule* module) : m_module(module)
{
    m_sdkManager = new QOvFilesSdkManager(this);
    m_sdkUtil = new QOvFilesSdkUtil(this, m_sdkManager);
    m_setup = new QOvFilesSetup(this);
    qRegisterMetaType<QModelIndex>("QModelIndex");
    qRegisterMetaType<QTreeWidgetItem*>("QTreeWidgetItem*");
    s_filesManager = this;
}

QOvFilesManager::~QOvFilesManager()
{
    if (s_filesManager == this)
        s_filesManager = nullptr;
    if (uiLogger == shell())
        uiLogger = nullptr;
    // Its actions sit in the shell's menus and its commands reach every
    // other object here: it goes first.
    delete m_actionManager;
    m_actionManager = nullptr;
    delete m_mimeManager;
    m_mimeManager = nullptr;
    // Its wait thread asks the fs-sync module: it goes before the modules.
    delete m_taskManager;
    m_taskManager = nullptr;
    // The list's views go back to the folder module while it lives.
    delete m_detailsWidget.data();
    delete m_setup;
    delete m_sdkUtil;
    m_sdkUtil = nullptr;
    // The tree's folders views go back to the folder module while it lives;
    // the workspaces view has no remove and goes only with the module, so
    // the tree and its listener are deleted after the core's modules.
    if (m_treeManager)
        m_treeManager->closeViews();
    delete m_sdkManager;
    m_sdkManager = nullptr;
    delete m_selectionManager;
    m_selectionManager = nullptr;
    delete m_treeManager;
    m_treeManager = nullptr;
    m_treeHost.reset();
}

QOvFilesManager* QOvFilesManager::instance()
{
    return s_filesManager;
}

QOvFolderTreeManager* QOvFilesManager::treeManager()
{
    if (!m_treeManager) {
        m_treeHost = std::make_unique<QOvFilesTreeHost>(this);
        m_treeManager = new QOvFolderTreeManager(m_treeHost.get());
        m_sdkUtil->setTreeLookup(m_treeManager);
        m_selectionManager = new QOvFolderSelectionManager(m_treeManager, m_treeHost.get(), this);
        connect(m_treeManager->folderListener(), &QOvFolderListener::sig_localWorkspaceNeeded, m_setup,
                [this](bool found) {
                    m_setup->startSetup(found ? QOvFilesSetup::Restore : QOvFilesSetup::NameComputer);
                });
    }
    return m_treeManager;
}

QOvFilesTaskManager* QOvFilesManager::taskManager()
{
    if (!m_taskManager)
        m_taskManager = new QOvFilesTaskManager(this);
    return m_taskManager;
}

QOvFilesMimeManager* QOvFilesManager::mimeManager()
{
    if (!m_mimeManager)
        m_mimeManager = new QOvFilesMimeManager(this);
    return m_mimeManager;
}

QOvFolderSelectionManager* QOvFilesManager::selectionManager()
{
    treeManager();
    return m_selectionManager;
}

QOvFolderDetailsWidget* QOvFilesManager::detailsWidget()
{
    if (!m_detailsWidgetMade) {
        m_detailsWidgetMade = true;
        m_detailsWidget = new QOvFolderDetailsWidget(this);
        // The list asks; the task manager opens (downloading first when the
        // file has no local copy). Made on first use, as elsewhere.
        connect(m_detailsWidget.data(), &QOvFolderDetailsWidget::sig_openFileRequested, this,
                [this](QOvSdkTypedRecord record, bool download) { taskManager()->openFile(record, !download); });
        // A confirmed double click on a deleted file moves it back out of
        // Deleted Files into the folder shown.
        connect(m_detailsWidget.data(), &QOvFolderDetailsWidget::sig_restoreRequested, this,
                [this](QOvSdkTypedRecord record, QString sourceId, QString targetId) {
                    taskManager()->moveFiles({record}, sourceId, targetId);
                });
        if (m_actionManager)
            m_actionManager->attachDetailsWidget(m_detailsWidget);
    }
    return m_detailsWidget;
}

QOvFolderDetailsWidget* QOvFilesManager::existingDetailsWidget() const
{
    return m_detailsWidget.data();
}

QOvFolderListener* QOvFilesManager::workspacesListener() const
{
    return m_treeManager ? m_treeManager->folderListener() : nullptr;
}

QOvShellInterface* QOvFilesManager::shell() const
{
    return m_module ? m_module->shell : nullptr;
}

void QOvFilesManager::initialize()
{
    QOvShellInterface* shellInterface = shell();
    uiLogger = shellInterface;
    if (shellInterface) {
        QIcon icon;
        icon.addFile(QStringLiteral(":/images/appicon48.png"));
        icon.addFile(QStringLiteral(":/images/appicon32.png"));
        icon.addFile(QStringLiteral(":/images/appicon16.png"));
        shellInterface->setApplicationTitle(QStringLiteral("Brimwater Manager"));
        shellInterface->setWindowIcon(icon);
    }
    QOvFolderTreeManager* tree = treeManager();
    if (!m_actionManager) {
        m_actionManager = new QOvFilesActionManager(this);
        if (shellInterface)
            m_actionManager->registerStandingActions(shellInterface);
    }
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    if (!folders || m_workspacesView)
        return;
    m_workspacesView = folders->createWorkspacesView(tree->folderListener(), m_sdkManager->fsSyncModule());
    tree->setWorkspacesView(m_workspacesView);
}
