#include "QOvMainWindow.h"

#include <QSplitter>

#include "QOvShellManager.h"
#include "QOvStatusBar.h"

QOvMainWindow::QOvMainWindow(QOvShellManager* shellManager)
    : m_statusBar(new QOvStatusBar(this)), m_splitter(new QSplitter(this)),
      m_inTray(shellManager->hasArgument(QStringLiteral("startInTray")))
{
    setObjectName(QStringLiteral("mainWindow"));
    setStatusBar(m_statusBar);
    setCentralWidget(m_splitter);
}

QOvStatusBar* QOvMainWindow::ovStatusBar() const
{
    return m_statusBar;
}

void QOvMainWindow::setModuleWidgets(QWidget* navigation, QWidget* content)
{
    // Widgets of the module switched away from stay in the splitter, hidden,
    // so that its next activation only shows them again.
    for (int i = 0; i < m_splitter->count(); ++i)
        m_splitter->widget(i)->hide();
    for (QWidget* w : {navigation, content}) {
        if (!w)
            continue;
        if (m_splitter->indexOf(w) < 0)
            m_splitter->addWidget(w);
        w->show();
    }
}

bool QOvMainWindow::inTray() const
{
    return m_inTray;
}

bool QOvMainWindow::windowHidden() const
{
    return m_windowHidden;
}

void QOvMainWindow::setMainWindowHidden(bool hidden)
{
    m_windowHidden = hidden;
    if (hidden)
        hide();
}

void QOvMainWindow::showMainWindow()
{
    if (m_windowHidden) {
        if (m_pendingDialog)
            m_pendingDialog->show();
        return;
    }
    m_inTray = false;
    restoreMainWindow();
}

void QOvMainWindow::restoreMainWindow()
{
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
    if (m_pendingDialog) {
        m_pendingDialog->show();
        m_pendingDialog = nullptr;
    }
}

void QOvMainWindow::setPendingDialog(QWidget* dialog)
{
    m_pendingDialog = nullptr;
    if (m_inTray)
        m_pendingDialog = dialog;
    else if (dialog)
        dialog->show();
}
