/*
 * Keeps two separate lanes, one for datastore sizes and one for local sizes, each made of a queue
 * of item ids, the running job and the id of that job's row. Callers append ids, and each start
 * function takes the first id whose row still exists and asks the factory for a job. Reports write
 * sizes into the row, and the end of a job goes through finished, which frees the lane and starts
 * the next id. A cancelled job keeps its lane until its end signal arrives.
 */
#include "QOvFolderSizeQueues.h"

#include <QVariant>
#include <QVariantMap>

#include "QOvRootFolderHost.h"
#include "QOvRootFolderItem.h"

// The host is used without a check and must outlive the queues. The factory may be null: queued
// rows then just wait.
QOvFolderSizeQueues::QOvFolderSizeQueues(QOvFolderSizeTaskFactory* factory, QOvRootFolderHost* host, QObject* parent)
    : QObject(parent), m_factory(factory), m_host(host)
{
}

QOvFolderSizeQueues::~QOvFolderSizeQueues()
{
    // Whatever still runs reports to nobody; its job goes with the queues.
    for (QPointer<QOvFolderSizeJob>* task : {&m_dsTask, &m_fsTask})
        cancel(*task);
}

// Queues hold ids, not pointers, so a row may leave the list while it waits or is measured. Null
// means that it has gone.
QOvRootFolderItem* QOvFolderSizeQueues::row(quint64 id)
{
    for (QOvRootFolderItem* item : m_host->rootFolderItems()) {
        if (item->itemId() == id)
            return item;
    }
    return nullptr;
}

// The folder id picks the lane: a row with one is measured in the datastore, a local row without
// one on disk.
void QOvFolderSizeQueues::queueSizeTasks(QOvRootFolderItem* item, bool skipDatastore)
{
    if (!skipDatastore && !item->folderId().isEmpty() && !m_dsQueue.contains(item->itemId())) {
        m_dsQueue.append(item->itemId());
        startNextDsSizeTask();
    }
    if (!item->path().isEmpty() && item->isLocal() && item->folderId().isEmpty() &&
        !m_fsQueue.contains(item->itemId())) {
        m_fsQueue.append(item->itemId());
        startNextFsSizeTask();
    }
}

// Unlike queueSizeTasks, this also takes a row that has a folder id, and checks neither its path
// nor whether it is local.
void QOvFolderSizeQueues::queueFsSizeTask(QOvRootFolderItem* item)
{
    if (m_fsQueue.contains(item->itemId()))
        return;
    m_fsQueue.append(item->itemId());
    startNextFsSizeTask();
}

void QOvFolderSizeQueues::setSizesEnabled()
{
    m_sizesEnabled = true;
    startNextDsSizeTask();
    startNextFsSizeTask();
}

void QOvFolderSizeQueues::startNextDsSizeTask()
{
    if (!m_sizesEnabled || m_dsTask || !m_factory)
        return;
    // An id whose row is gone, or for which the factory returns no job, is dropped and the loop
    // tries the next one.
    while (!m_dsQueue.isEmpty()) {
        QOvRootFolderItem* item = row(m_dsQueue.takeFirst());
        if (!item)
            continue;
        QStringList excluded;
        QStringList added;
        const QVariantMap exclusions = item->exclusions();
        // Sub-folders marked Removed go to added, those with another value to excluded: {a:
        // Removed, b: other} gives added [a] and excluded [b].
        for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it)
            (it.value().toInt() == QOvRootFolderItem::Removed ? added : excluded) << it.key();
        QOvFolderSizeJob* job = m_factory->startDsSizeTask(item->itemId(), item->folderId(), excluded, added);
        if (!job)
            continue;
        job->setParent(this);
        m_dsTask = job;
        m_dsItem = item->itemId();
        connect(job, &QOvFolderSizeJob::sig_dsFolderSize, this, &QOvFolderSizeQueues::slot_dsFolderSize,
                Qt::QueuedConnection);
        // The end arrives through the event loop, so the job is compared with the current one: a
        // late end must not free a lane that a newer job holds.
        connect(job, &QOvFolderSizeJob::sig_finished, this, [this, job](bool completed) {
            if (job == m_dsTask)
                finished(true, completed);
        }, Qt::QueuedConnection);
        return;
    }
}

void QOvFolderSizeQueues::startNextFsSizeTask()
{
    if (!m_sizesEnabled || m_fsTask || !m_factory)
        return;
    while (!m_fsQueue.isEmpty()) {
        QOvRootFolderItem* item = row(m_fsQueue.takeFirst());
        if (!item)
            continue;
        QStringList excluded;
        const QVariantMap exclusions = item->exclusions();
        for (auto it = exclusions.cbegin(); it != exclusions.cend(); ++it) {
            // There is no added list here: a Removed exclusion is simply left out of the list, so
            // that sub-folder is counted.
            if (it.value().toInt() != QOvRootFolderItem::Removed)
                excluded << it.key();
        }
        excluded << m_host->protectedPaths();
        QOvFolderSizeJob* job = m_factory->startFsSizeTask(item->itemId(), item->path(), excluded);
        if (!job)
            continue;
        job->setParent(this);
        m_fsTask = job;
        m_fsItem = item->itemId();
        connect(job, &QOvFolderSizeJob::sig_fsFolderSize, this, &QOvFolderSizeQueues::slot_fsFolderSize,
                Qt::QueuedConnection);
        connect(job, &QOvFolderSizeJob::sig_finished, this, [this, job](bool completed) {
            if (job == m_fsTask)
                finished(false, completed);
        }, Qt::QueuedConnection);
        return;
    }
}

void QOvFolderSizeQueues::slot_dsFolderSize(quint64 uItemId, QString strFolderId, quint64 uSizeDs,
                                            quint64 uSizeDsExcluded, quint64 uSizeFsAdded)
{
    Q_UNUSED(strFolderId);
    if (staleReport())
        return;
    QOvRootFolderItem* item = row(uItemId);
    if (!item)
        return;
    // A row that is not local keeps its own added size and gets no excluded size: a report of 500,
    // 200, 50 on a row with 70 added sets 500, 0, 70.
    if (item->isLocal())
        item->setSizes(uSizeDs, uSizeDsExcluded, uSizeFsAdded);
    else
        item->setSizes(uSizeDs, 0, item->fsAddedSize().toULongLong());
}

void QOvFolderSizeQueues::slot_fsFolderSize(quint64 uItemId, QString strFolderPath, quint64 uSize)
{
    if (staleReport())
        return;
    QOvRootFolderItem* item = row(uItemId);
    // The row's path may have changed since the job started, and a size for the old path must not
    // be shown for the new one.
    if (!item || item->path() != strFolderPath)
        return;
    // The known datastore size is kept only for a row with a folder id: with 300 known, a report
    // of 120 sets 300, 0, 120; without an id it sets 0, 0, 120.
    item->setSizes(item->folderId().isEmpty() ? 0 : item->dsSize().toULongLong(), 0, uSize);
}

// Depends on sender(), so it is meaningful only inside a slot called by a job's signal; without
// such a sender it returns false.
bool QOvFolderSizeQueues::staleReport() const
{
    // A report queued before the cancel still arrives here.
    const auto* job = qobject_cast<const QOvFolderSizeJob*>(sender());
    return job && job->cancelRequested;
}

void QOvFolderSizeQueues::finished(bool datastore, bool completed)
{
    QPointer<QOvFolderSizeJob>& task = datastore ? m_dsTask : m_fsTask;
    const quint64 id = datastore ? m_dsItem : m_fsItem;
    if (task) {
        task->disconnect(this);
        task->deleteLater();
    }
    // task refers to the member itself. It must be null before the next start below, which returns
    // at once while the lane is taken.
    task = nullptr;
    // A cancelled job ends here too, so a row that was put back in the queue shows no size until
    // it is measured again.
    if (!completed) {
        if (QOvRootFolderItem* item = row(id))
            item->clearSizes();
    }
    if (datastore)
        startNextDsSizeTask();
    else
        startNextFsSizeTask();
    emit sig_sizeDeltaChanged(totalSizeDelta());
}

void QOvFolderSizeQueues::cancel(QPointer<QOvFolderSizeJob>& task)
{
    if (!task)
        return;
    // A report that arrives after the cancel is stale: only the
    // completion still counts.
    disconnect(task.data(), &QOvFolderSizeJob::sig_dsFolderSize, this, nullptr);
    disconnect(task.data(), &QOvFolderSizeJob::sig_fsFolderSize, this, nullptr);
    // Set before cancel(), so that a report sent during that call already counts as stale.
    task->cancelRequested = true;
    task->cancel();
}

// Returns true when this lane knows the row, running or waiting. The lane is not restarted here:
// after a cancel, finished starts the new first id.
bool QOvFolderSizeQueues::reprioritizeQueue(QList<quint64>& queue, QPointer<QOvFolderSizeJob>& task,
                                            quint64& taskItem, QOvRootFolderItem* item, bool checked)
{
    const quint64 id = item->itemId();
    if (task && taskItem == id) {
        // An unchecked row gives way only if others wait: with 7 running and [3, 4] queued,
        // unchecking 7 cancels it and leaves [3, 4, 7].
        if (!checked && !queue.isEmpty()) {
            cancel(task);
            queue.append(id);
        }
        return true;
    }
    if (!queue.contains(id))
        return false;
    queue.removeAll(id);
    if (checked) {
        queue.prepend(id);
        QOvRootFolderItem* running = task ? row(taskItem) : nullptr;
        // A checked row also displaces a running unchecked one: with 7 running and [3, 5, 9]
        // queued, checking 9 gives [9, 3, 5, 7]. A job whose row is gone runs on.
        if (running && running->checkState() == Qt::Unchecked) {
            cancel(task);
            if (!queue.contains(taskItem))
                queue.append(taskItem);
        }
    } else {
        queue.append(id);
    }
    return true;
}

void QOvFolderSizeQueues::reprioritizeSizeTasks(QOvRootFolderItem* item, bool checked)
{
    // The datastore lane is tried only if the local lane does not know the row.
    if (!reprioritizeQueue(m_fsQueue, m_fsTask, m_fsItem, item, checked))
        reprioritizeQueue(m_dsQueue, m_dsTask, m_dsItem, item, checked);
}

qint64 QOvFolderSizeQueues::totalSizeDelta()
{
    qint64 total = 0;
    for (QOvRootFolderItem* item : m_host->rootFolderItems()) {
        qint64 size = 0;
        qint64 delta = 0;
        // Deltas are signed and rows without a size add nothing: +500, -200 and an unmeasured row
        // give 300.
        if (item->sizeAndDelta(size, delta))
            total += delta;
    }
    return total;
}
