#include "QOvFolderSizeTaskRunner.h"

#include <atomic>
#include <memory>

#include <QPointer>
#include <QSet>

#include "QOvCalcFolderSizeBgTask.h"
#include "QOvCalcFolderSizeDsTask.h"
#include "QOvFilesTaskManager.h"
#include "QOvTask.h"

namespace {

// One size task seen as a measurement. The task reports on its worker
// thread; reports and the end reach the job queued, in the order the task
// sent them. The task's final state is read when it ends, on its thread,
// because the shell may delete the task before the queued end arrives.
class QOvFolderSizeTaskJob : public QOvFolderSizeJob
{
public:
    explicit QOvFolderSizeTaskJob(QOvTask* task) : m_task(task), m_state(std::make_shared<std::atomic<int>>(0))
    {
        const std::shared_ptr<std::atomic<int>> state = m_state;
        // Connected before the queued hop below, so the state is stored
        // before that event is posted.
        QObject::connect(
            task, &QOvTask::sig_taskCompleted, task, [state, task]() { *state = task->statusSnapshot().state; },
            Qt::DirectConnection);
        QObject::connect(
            task, &QOvTask::sig_taskCompleted, this,
            [this]() { emit sig_finished(m_state->load() == QOvTask::Completed); }, Qt::QueuedConnection);
    }

    void cancel() override
    {
        if (m_task)
            m_task->cancel();
    }

private:
    QPointer<QOvTask> m_task;
    std::shared_ptr<std::atomic<int>> m_state;
};

QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

QOvFolderSizeTaskRunner::QOvFolderSizeTaskRunner(QOvFilesTaskManager* taskManager) : m_taskManager(taskManager)
{
}

QOvFolderSizeJob* QOvFolderSizeTaskRunner::startDsSizeTask(quint64 itemId, const QString& folderId,
                                                           const QStringList& excluded, const QStringList& added)
{
    if (!m_taskManager)
        return nullptr;
    auto* task = new QOvCalcFolderSizeDsTask(itemId, folderId, toSet(excluded), toSet(added), m_taskManager);
    auto* job = new QOvFolderSizeTaskJob(task);
    QObject::connect(task, &QOvCalcFolderSizeDsTask::sig_dsFolderSize, job, &QOvFolderSizeJob::sig_dsFolderSize,
                     Qt::QueuedConnection);
    m_taskManager->addTask(task);
    return job;
}

QOvFolderSizeJob* QOvFolderSizeTaskRunner::startFsSizeTask(quint64 itemId, const QString& path,
                                                           const QStringList& excluded)
{
    if (!m_taskManager)
        return nullptr;
    auto* task = new QOvCalcFolderSizeBgTask(itemId, path, toSet(excluded), m_taskManager);
    auto* job = new QOvFolderSizeTaskJob(task);
    QObject::connect(task, &QOvCalcFolderSizeBgTask::sig_fsFolderSize, job, &QOvFolderSizeJob::sig_fsFolderSize,
                     Qt::QueuedConnection);
    m_taskManager->addTask(task);
    return job;
}
