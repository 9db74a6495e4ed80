#pragma once

#include <QObject>
#include <QThread>

class QOvLoggerInterface;
class QOvTask;

// Stands in for the shell task manager: its four background queues start no
// threads yet and a handed task of unknown kind is ignored, as the real
// manager does. Child of the main window; GUI thread.
class QOvTaskManager : public QObject
{
    Q_OBJECT
public:
    explicit QOvTaskManager(QObject* parent);

    // Starts the worker thread of each background queue, in queue order.
    void startThreads(QThread::Priority priority);
    void setLogger(QOvLoggerInterface* logger);
    void addTask(QOvTask* task);

public slots:
    void slot_cancelStatusBarTask();

signals:
    void sig_updateStatusBar(QOvTask* task);

private:
    QOvLoggerInterface* m_logger = nullptr;
};
