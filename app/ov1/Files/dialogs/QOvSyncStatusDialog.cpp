/*
 * Builds the transfer window from two panels on tabs above an OK button, and keeps one instance
 * behind a function-local pointer. showWindow creates it on first use and afterwards only brings
 * it forward, so the manager passed on later calls is not used while the window exists. Closing
 * hides the window, which leaves the panels and their models alive.
 */
#include "QOvSyncStatusDialog.h"

#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPointer>
#include <QTabWidget>

#include "QOvFilesManager.h"
#include "QOvShellInterface.h"
#include "QOvSyncStatusDialogLayout.h"
#include "QOvSyncStatusPanel.h"

namespace {

// QPointer turns null when the window is destroyed, for example along with its parent main window,
// so the next showWindow makes a new one instead of using a dangling pointer.
QPointer<QOvSyncStatusDialog>& transferWindow()
{
    static QPointer<QOvSyncStatusDialog> window;
    return window;
}

// Gives null when the manager or its shell is missing; the panels are then built with a null
// status manager.
QOvStatusManager* transferStatusManager(QOvFilesManager* manager)
{
    QOvShellInterface* shell = manager ? manager->shell() : nullptr;
    return shell ? shell->statusManager() : nullptr;
}

} // namespace

QOvSyncStatusDialog::QOvSyncStatusDialog(QOvFilesManager* manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok, this)), m_tabs(new QTabWidget(this))
{
    QOvStatusManager* statusManager = transferStatusManager(manager);
    m_uploads = new QOvUploadSyncStatusPanel(this, manager, statusManager);
    m_downloads = new QOvDownloadSyncStatusPanel(this, manager, statusManager);
    setWindowTitle(tr("File Transfer Status"));
    m_tabs->addTab(m_uploads, tr("Uploads"));
    m_tabs->addTab(m_downloads, tr("Downloads"));

    m_buttons->setFixedHeight(m_buttons->sizeHint().height());
    setMinimumSize(800, 500);
    resize(800, 500);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QOvSyncStatusDialog::slot_accept);

    auto* layout = new QOvSyncStatusDialogLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A starting step of 22 pixels for the layout's rounding; the tables replace it with their
    // real row height once rows arrive.
    m_tabs->setSizeIncrement(1, 22);
    m_buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
}

QOvSyncStatusDialog* QOvSyncStatusDialog::showWindow(QOvFilesManager* manager)
{
    QPointer<QOvSyncStatusDialog>& window = transferWindow();
    if (!window) {
        QOvShellInterface* shell = manager ? manager->shell() : nullptr;
        window = new QOvSyncStatusDialog(manager, shell ? shell->mainWindow() : nullptr);
    }
    window->show();
    // show() does nothing for a window already visible, so these two calls bring it out from
    // behind others.
    window->raise();
    window->activateWindow();
    return window;
}

QOvSyncStatusDialog* QOvSyncStatusDialog::existingWindow()
{
    return transferWindow();
}

void QOvSyncStatusDialog::slot_accept()
{
    accept();
}
