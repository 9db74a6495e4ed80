#include "QOvShellManager.h"

#include <QCoreApplication>
#include <QMainWindow>

QOvShellManager::QOvShellManager(QObject* parent) : QObject(parent) {}

QOvShellManager::~QOvShellManager()
{
    delete m_mainWindow;
}

bool QOvShellManager::start()
{
    m_mainWindow = new QMainWindow;
    m_mainWindow->setObjectName(QStringLiteral("QOvMainWindow"));
    m_mainWindow->resize(640, 480);
    m_mainWindow->show();
    return true;
}

void QOvShellManager::showMainWindow()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void QOvShellManager::quit()
{
    QCoreApplication::quit();
}
