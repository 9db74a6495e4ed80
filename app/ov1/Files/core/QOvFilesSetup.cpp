#include "QOvFilesSetup.h"

#include <climits>

#include <QHostInfo>
#include <QUrl>

#include "OvFolderViews.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvUrlActivator.h"

namespace {

constexpr int kAuthenticationRequired = 7;

} // namespace

QOvFilesSetup::QOvFilesSetup(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}

bool QOvFilesSetup::handleSdkEvent(int event)
{
    if (m_setupWizard) {
        emit sig_wizardEvent(event);
        return true;
    }
    if (event == kAuthenticationRequired)
        return startSetup(SignIn);
    return false;
}

bool QOvFilesSetup::startSetup(int stage)
{
    QOvShellInterface* shell = m_filesManager->shell();
    if (!shell)
        return false;
    if (m_setupWizard) {
        emit sig_wizardStage(stage);
        return true;
    }
    switch (stage) {
    case SignIn: {
        const QString user = shell->argument(QStringLiteral("user"));
        const QString password = shell->argument(QStringLiteral("password"));
        if (user.isEmpty() || password.isEmpty())
            return false;
        shell->submitCredentials(user, password);
        return true;
    }
    case Restore: {
        const QString restoreArgument = shell->argument(QStringLiteral("restoreWksp"));
        if (restoreArgument.isEmpty() || restoreArgument.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
            restore();
            return true;
        }
        // Any other answer names this computer anew.
        return startSetup(NameComputer);
    }
    case NameComputer: {
        const QString name = shell->argument(QStringLiteral("localWksp"));
        if (name.isEmpty()) {
            createLocalWorkspace(kDefaultIcon, defaultComputerName(QHostInfo::localHostName()));
            return true;
        }
        bool number = false;
        const uint icon = shell->argument(QStringLiteral("wkspIconIndex")).toUInt(&number, 10);
        createLocalWorkspace(number && icon <= uint(INT_MAX) ? int(icon) : 0, name);
        return true;
    }
    default:
        return false;
    }
}

void QOvFilesSetup::restore()
{
    QOvShellInterface* shell = m_filesManager->shell();
    if (OV::OvWorkspacesView* view = m_filesManager->workspacesView())
        view->startFsSync();
    else if (shell->logLevel() >= 5)
        shell->log(5, QStringLiteral("QOvFilesSetup::restore: no workspaces view"));
    shell->showShell();
    activateFilesModule();
}

void QOvFilesSetup::createLocalWorkspace(int icon, const QString& name)
{
    QOvShellInterface* shell = m_filesManager->shell();
    if (OV::OvWorkspacesView* view = m_filesManager->workspacesView())
        view->createLocalWorkspace(icon, ovWString(name).c_str());
    else if (shell->logLevel() >= 5)
        shell->log(5, QStringLiteral("QOvFilesSetup::createLocalWorkspace: no workspaces view"));
    shell->showShell();
    activateFilesModule();
}

void QOvFilesSetup::activateFilesModule()
{
    QOvShellInterface* shell = m_filesManager->shell();
    if (!shell)
        return;
    if (!shell->isActiveModule(m_filesManager->module())) {
        if (QOvUrlActivator* activator = shell->urlActivator())
            activator->activate(QUrl(QStringLiteral("command=activateModule,module=Files")));
    }
    shell->restoreMainWindow();
}

QString QOvFilesSetup::defaultComputerName(const QString& hostName)
{
    QString name = hostName;
    if (name.isEmpty())
        return QStringLiteral("Untitled Computer");
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name.left(1).toUpper() + name.mid(1).toLower();
}
