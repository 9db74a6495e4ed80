#include "QOvWaitForDownloadsThread.h"

#include <QMetaType>
#include <QMutexLocker>

#include "OvFsSyncModule.h"
#include "QOvOpenFileDsTask.h"
#include "QOvStrings.h"

QOvWaitForDownloadsThread::QOvWaitForDownloadsThread()
{
    qRegisterMetaType<QOvOpenFileDsTask*>("QOvOpenFileDsTask*");
}

QOvWaitForDownloadsThread::~QOvWaitForDownloadsThread()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_waiting.clear();
        m_wake.wakeAll();
    }
    wait();
}

void QOvWaitForDownloadsThread::setFsSyncModule(OV::OvFsSyncModule* fsSync)
{
    QMutexLocker lock(&m_mutex);
    m_fsSync = fsSync;
}

void QOvWaitForDownloadsThread::setInterval(unsigned long milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_intervalMs = milliseconds;
}

void QOvWaitForDownloadsThread::waitForDownload(QOvOpenFileDsTask* task)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopping || !task)
        return;
    m_waiting.append(task);
    m_wake.wakeAll();
    if (m_running)
        return;
    // A thread that found its list empty cleared the flag under the mutex
    // and is only returning: it is waited for, then started again.
    m_running = true;
    lock.unlock();
    wait();
    start(QThread::InheritPriority);
}

bool QOvWaitForDownloadsThread::stopWaiting(QOvOpenFileDsTask* task)
{
    QMutexLocker lock(&m_mutex);
    return m_waiting.removeAll(task) > 0;
}

int QOvWaitForDownloadsThread::waitingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting.size();
}

void QOvWaitForDownloadsThread::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_waiting.isEmpty() || m_stopping) {
            m_running = false;
            return;
        }
        const QList<QOvOpenFileDsTask*> waiting = m_waiting;
        for (QOvOpenFileDsTask* task : waiting) {
            const bool complete =
                m_fsSync && m_fsSync->isFileDownloadComplete(ovWString(task->localPath()).c_str());
            if (complete) {
                m_waiting.removeAll(task);
                // Queued to each handler's thread; the task cannot end
                // before its handler hears this, as it is off the list.
                emit signal_fileDownloaded(task);
            }
        }
        if (m_waiting.isEmpty()) {
            m_running = false;
            return;
        }
        m_wake.wait(&m_mutex, m_intervalMs);
    }
}
