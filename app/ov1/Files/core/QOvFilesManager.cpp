#include "QOvFilesManager.h"

#include <QIcon>
#include <QModelIndex>
#include <QTreeWidgetItem>

#include "OvFolderModule.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesSetup.h"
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
    delete m_setup;
    delete m_sdkUtil;
    // The folder module frees the workspaces view; its listener goes after.
    delete m_sdkManager;
    delete m_workspacesListener;
}

QOvFilesManager* QOvFilesManager::instance()
{
    return s_filesManager;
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
    OV::OvFolderModule* folders = m_sdkManager->folderModule();
    if (!folders || m_workspacesView)
        return;
    m_workspacesListener = new QOvFolderListener;
    connect(m_workspacesListener, &QOvFolderListener::sig_localWorkspaceNeeded, m_setup,
            [this](bool found) { m_setup->startSetup(found ? QOvFilesSetup::Restore : QOvFilesSetup::NameComputer); });
    m_workspacesView = folders->createWorkspacesView(m_workspacesListener, m_sdkManager->fsSyncModule());
}
