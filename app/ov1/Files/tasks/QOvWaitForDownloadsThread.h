#pragma once

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class QOvFilesSdkUtil;
class QOvOpenFileDsTask;

namespace OV {
class OvFsSyncModule;
}

// Polls for the local files that open-file tasks wait for: at once, then
// every 2 seconds, until no task waits; a waiter added later starts it
// again. A task leaves the list when its file is complete (it then hears
// signal_fileDownloaded on its own thread) or when it gives up waiting.
class QOvWaitForDownloadsThread : public QThread
{
    Q_OBJECT
public:
    QOvWaitForDownloadsThread();
    // Stops polling and waits for the thread.
    ~QOvWaitForDownloadsThread() override;

    // Where the completeness is asked; not owned. Set before any wait.
    void setFsSyncModule(OV::OvFsSyncModule* fsSync);
    // The poll interval, 2 seconds unless a test shortens it.
    void setInterval(unsigned long milliseconds);

    // Called on the task's thread: the task's handler hears the answer.
    void waitForDownload(QOvOpenFileDsTask* task);
    // The task stops waiting (its download failed or it was cancelled);
    // true when it was still in the list.
    bool stopWaiting(QOvOpenFileDsTask* task);
    int waitingCount() const;

signals:
    void signal_fileDownloaded(QOvOpenFileDsTask* pTask);

protected:
    void run() override;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QList<QOvOpenFileDsTask*> m_waiting;
    OV::OvFsSyncModule* m_fsSync = nullptr;
    unsigned long m_intervalMs = 2000;
    bool m_stopping = false;
    // Set by the starter, cleared by run as it ends (both under the mutex).
    bool m_running = false;
};
