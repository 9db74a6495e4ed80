#include "QOvMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>

#include "QOvActionManager.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvTrayManager.h"

QOvMainWindow::QOvMainWindow(QOvShellManager* shellManager)
    : m_shell(shellManager), m_splitter(new QSplitter(this)), m_statusBar(new QOvStatusBar(shellManager, this)),
      m_inTray(shellManager->hasArgument(QStringLiteral("startInTray")))
{
    setObjectName(QStringLiteral("mainWindow"));
    setCentralWidget(m_splitter);
    setStatusBar(m_statusBar);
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
    bool added = false;
    for (QWidget* w : {navigation, content}) {
        if (!w)
            continue;
        if (m_splitter->indexOf(w) < 0) {
            m_splitter->addWidget(w);
            m_splitter->setCollapsible(m_splitter->indexOf(w), false);
            added = true;
        }
        w->show();
    }
    if (added && navigation && content)
        m_splitter->setSizes({200, 600});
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
    if (hidden) {
        if (isVisible())
            hide();
    } else if (!isVisible() && !m_inTray) {
        restoreMainWindow();
    }
    m_windowHidden = hidden;
}

void QOvMainWindow::activateShown(QWidget* widget)
{
    widget->raise();
    QApplication::setActiveWindow(widget);
    widget->activateWindow();
}

void QOvMainWindow::showMainWindow()
{
    if (!m_windowHidden) {
        restoreMainWindow();
        return;
    }
    if (m_pendingDialog) {
        m_pendingDialog->show();
        activateShown(m_pendingDialog);
    }
}

void QOvMainWindow::restoreMainWindow()
{
    if (isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    } else {
        if (windowState() & Qt::WindowMaximized)
            showMaximized();
        else
            showNormal();
        // A user who comes back to the window while over the limit is
        // offered the way to free storage at once.
        if (m_statusBar && m_statusBar->isOverQuota() && m_shell && m_shell->actionManager())
            m_shell->actionManager()->routeStandardAction(QOvActionManager::ManageQuota);
        if (m_pendingDialog) {
            QWidget* dialog = m_pendingDialog;
            m_pendingDialog = nullptr;
            dialog->show();
        }
    }
    m_inTray = false;
    activateShown(this);
}

void QOvMainWindow::setPendingDialog(QWidget* dialog)
{
    m_pendingDialog = nullptr;
    if (m_inTray)
        m_pendingDialog = dialog;
    else if (dialog)
        dialog->show();
}

void QOvMainWindow::closeEvent(QCloseEvent* event)
{
    QOvTrayManager* tray = m_shell->trayManager();
    if (tray && tray->isTrayIconVisible()) {
        m_inTray = true;
        hide();
        event->ignore();
        return;
    }
    // Without a notification area nothing could open the window again: a
    // process left running with no window is one the user cannot reach. The
    // quit path ends it, and meanwhile the window stays up.
    event->ignore();
    m_shell->quit();
}

void QOvMainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    for (QWidget* w = childAt(event->pos()); w && w != this; w = w->parentWidget()) {
        if (qobject_cast<QToolBar*>(w)) {
            if (QMenu* menu = m_shell->actionManager()->toolBarMenu())
                menu->exec(event->globalPos());
            return;
        }
    }
    QMainWindow::contextMenuEvent(event);
}

void QOvMainWindow::slot_tabify(QDockWidget* pDockWidget1, QDockWidget* pDockWidget2)
{
    tabifyDockWidget(pDockWidget1, pDockWidget2);
}
