#include "QOvActionManager.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "QOvShellManager.h"

QOvActionManager::QOvActionManager(QOvShellManager* shellManager)
    : QObject(shellManager), m_toolBarMenu(new QMenu())
{
    m_toolBarMenu->setObjectName(QStringLiteral("ToolBarContextMenu"));
    const char* const names[] = {"actionCut", "actionCopy", "actionPaste", "actionAbout", "actionManageQuota"};
    const char* const texts[] = {"Cu&t", "&Copy", "&Paste", "&About", "&Manage Quota"};
    for (int i = 0; i < 5; ++i) {
        m_standard[i] = new QAction(tr(texts[i]), this);
        m_standard[i]->setObjectName(QString::fromLatin1(names[i]));
    }
}

// The context menu has no widget parent (it pops up on its own), so it is
// deleted here.
QOvActionManager::~QOvActionManager()
{
    delete m_toolBarMenu;
}

void QOvActionManager::buildMenus(QMainWindow* mainWindow)
{
    QMenuBar* bar = mainWindow->menuBar();
    const char* const menus[] = {"File", "Edit", "View", "Tools", "Help"};
    for (const char* name : menus) {
        QMenu* menu = bar->addMenu(tr(name));
        menu->setObjectName(QString::fromLatin1(name));
        if (qstrcmp(name, "File") == 0) {
            menu->addSeparator()->setObjectName(QStringLiteral("separatorPreExit"));
            QAction* quit = menu->addAction(tr("E&xit"));
            quit->setObjectName(QStringLiteral("actionExit"));
            // Through the shell's quit path, which lets running tasks end first.
            auto* shell = static_cast<QOvShellManager*>(parent());
            connect(quit, &QAction::triggered, shell, &QOvShellManager::quit);
        }
    }
}

QMenu* QOvActionManager::toolBarMenu() const
{
    return m_toolBarMenu;
}

QAction* QOvActionManager::standardAction(int type) const
{
    return type >= 0 && type < 5 ? m_standard[type] : nullptr;
}

void QOvActionManager::updateStandardActions()
{
}

void QOvActionManager::setOptionsChanged()
{
}
