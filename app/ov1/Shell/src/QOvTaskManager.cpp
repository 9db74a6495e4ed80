#include "QOvTaskManager.h"

QOvTaskManager::QOvTaskManager(QObject* parent) : QObject(parent)
{
}

void QOvTaskManager::startThreads(QThread::Priority)
{
}

void QOvTaskManager::setLogger(QOvLoggerInterface* logger)
{
    m_logger = logger;
}

void QOvTaskManager::addTask(QOvTask*)
{
}

void QOvTaskManager::slot_cancelStatusBarTask()
{
}
