/*
 * Moves the core's update calls onto the GUI thread and carries them out there. Each callback
 * emits a signal of this object, which the constructor has connected to the slot that does the
 * work, so a call from another thread returns without waiting for the user. The prompt's answer
 * leaves as a signal of its own, and the tray icon is hidden on acceptance and brought back when
 * an error is reported.
 */
#include "QOvUpdateHandler.h"

#include <QCoreApplication>

#include "QOvBoxSeam.h"
#include "QOvInstallationProgressDialog.h"
#include "QOvMainWindow.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvTrayManager.h"
#include "QOvUpdateDialog.h"
#include "QOvStrings.h"

QOvUpdateHandler::QOvUpdateHandler(QOvShellManager* shellManager) : m_shellManager(shellManager)
{
    // Automatic: the core calls from its own threads, so each signal is
    // queued to the GUI thread this object lives on.
    connect(this, &QOvUpdateHandler::sig_updateRequired, this, &QOvUpdateHandler::slot_updateRequired);
    connect(this, &QOvUpdateHandler::sig_handleUpdateError, this, &QOvUpdateHandler::slot_handleUpdateError);
    connect(this, &QOvUpdateHandler::sig_showInstallationDialog, this, &QOvUpdateHandler::slot_showInstallationDialog);
    connect(this, &QOvUpdateHandler::sig_closeInstallationDialog, this, &QOvUpdateHandler::slot_closeInstallationDialog);
}

QOvUpdateHandler::~QOvUpdateHandler()
{
    delete m_installationDialog;
}

bool QOvUpdateHandler::updateRequired(const wchar_t* version, bool forced)
{
    // The text is turned into a QString first, because a queued signal stores copies of its
    // arguments and a bare pointer might not outlive the call.
    emit sig_updateRequired(ovQString(version), forced);
    // The answer comes later, through the client's update prompt result.
    return true;
}

void QOvUpdateHandler::handleUpdateError()
{
    emit sig_handleUpdateError();
}

void QOvUpdateHandler::showInstallationDialog()
{
    emit sig_showInstallationDialog();
}

void QOvUpdateHandler::closeInstallationDialog()
{
    emit sig_closeInstallationDialog();
}

QOvInstallationProgressDialog* QOvUpdateHandler::installationDialog() const
{
    return m_installationDialog;
}

void QOvUpdateHandler::slot_updateRequired(const QString& version, bool bForceUpdate)
{
    bool accepted = false;
    {
        QOvUpdateDialog dialog(m_shellManager, version, bForceUpdate);
        // exec runs its own event loop, so other queued slots of this object can run while the
        // prompt is open. The inner scope destroys the dialog before the answer is sent.
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // Sent before any quit below, so a declined forced update is announced while the program still
    // runs. Declining an optional update does nothing beyond this.
    emit sig_updatePromptResult(accepted);
    if (accepted) {
        // The installer replaces this program; its icon goes while it runs.
        if (m_shellManager && m_shellManager->trayManager())
            m_shellManager->trayManager()->hideTrayIcon();
    } else if (bForceUpdate) {
        if (m_shellManager)
            m_shellManager->quit();
        else
            QCoreApplication::quit();
    }
}

void QOvUpdateHandler::slot_handleUpdateError()
{
    QOvBoxSeam::show(QOvBoxSeam::Information, m_shellManager ? m_shellManager->mainWindow() : nullptr,
                     tr("AutoUpdate Error"),
                     tr("%1 failed to update.  It will automatically try to update again in a few hours.")
                         .arg(QLatin1String(QOvShellApplication::kApplicationTitle)));
    // Undoes the hiding done on acceptance, once the box has been closed; an icon that is already
    // visible is left as it is.
    if (m_shellManager && m_shellManager->trayManager())
        m_shellManager->trayManager()->showTrayIcon();
}

void QOvUpdateHandler::slot_showInstallationDialog()
{
    // A second notice replaces the first rather than leaving it behind.
    slot_closeInstallationDialog();
    m_installationDialog = new QOvInstallationProgressDialog(m_shellManager);
    // Shown without a loop of its own, so this slot returns and the later close signal can be
    // handled.
    m_installationDialog->show();
}

void QOvUpdateHandler::slot_closeInstallationDialog()
{
    if (!m_installationDialog)
        return;
    m_installationDialog->hide();
    delete m_installationDialog;
    m_installationDialog = nullptr;
}
