#include "QOvFilesSetup.h"

#include <climits>

#include <QUrl>

#include "OvFolderViews.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSetupWizard.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvUrlActivator.h"

namespace {

constexpr int kAuthenticationRequired = 7;

} // namespace

QOvFilesSetup::QOvFilesSetup(QOvFilesManager* filesManager) : m_filesManager(filesManager) {}

void QOvFilesSetup::setSetupWizard(QOvFilesSetupWizard* wizard)
{
    m_setupWizard = wizard;
}

QOvFilesSetupWizard* QOvFilesSetup::setupWizard() const
{
    return m_setupWizard;
}

bool QOvFilesSetup::handleSdkEvent(int event)
{
    // While the wizard is open every event is the module's, whether the
    // wizard acts on it or not: the shell's own sign-in dialog or boxes
    // would stack on the wizard (the service drops a connection that has
    // not signed in after a while, and the core asks again), and the wizard
    // closes such a dialog when it moves on, which the shell took as Cancel.
    if (m_setupWizard) {
        m_setupWizard->handleSdkEvent(event);
        return true;
    }
    if (event == kAuthenticationRequired)
        return startSetup(SignIn);
    return false;
}

bool QOvFilesSetup::startSetup(int stage)
{
    QOvShellInterface* shell = m_filesManager->shell();
    if (!shell || stage < SignIn || stage > NameComputer)
        return false;
    if (m_setupWizard) {
        m_setupWizard->setStage(stage);
        return true;
    }
    switch (stage) {
    case SignIn: {
        const QString user = shell->argument(QStringLiteral("user"));
        const QString password = shell->argument(QStringLiteral("password"));
        if (user.isEmpty() || password.isEmpty())
            break;
        if (!m_argumentsSignInSubmitted) {
            m_argumentsSignInSubmitted = true;
            shell->submitCredentials(user, password);
            return true;
        }
        // The core asks again only after a refused login: the arguments'
        // credentials are wrong, and giving them again would only be refused
        // again (and slow the account's other sign-ins down). The user is
        // told and asked on the wizard's sign-in page.
        runWizard(stage, user);
        return true;
    }
    case Restore: {
        const QString restoreArgument = shell->argument(QStringLiteral("restoreWksp"));
        if (restoreArgument.isEmpty())
            break;
        if (restoreArgument.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
            restore();
            return true;
        }
        // Any other answer names this computer anew.
        return startSetup(NameComputer);
    }
    default: {
        const QString name = shell->argument(QStringLiteral("localWksp"));
        if (name.isEmpty())
            break;
        bool number = false;
        const uint icon = shell->argument(QStringLiteral("wkspIconIndex")).toUInt(&number, 10);
        createLocalWorkspace(number && icon <= uint(INT_MAX) ? int(icon) : 0, name);
        return true;
    }
    }
    runWizard(stage);
    return true;
}

void QOvFilesSetup::runWizard(int stage, const QString& refusedUser)
{
    auto* wizard = new QOvFilesSetupWizard(nullptr, m_filesManager, stage, false);
    m_setupWizard = wizard;
    if (!refusedUser.isEmpty())
        wizard->showSignInRefused(refusedUser);
    const int result = wizard->exec();
    m_setupWizard = nullptr;
    // Not deleted here: the wizard's own handlers may still be on the stack
    // of the loop that ended.
    wizard->deleteLater();
    QOvShellInterface* shell = m_filesManager->shell();
    if (result == QDialog::Accepted) {
        shell->showShell();
        activateFilesModule();
    } else {
        shell->quit();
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
