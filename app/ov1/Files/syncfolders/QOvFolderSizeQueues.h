#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QOvRootFolderHost;
class QOvRootFolderItem;

// One running size measurement of a folder: in the account's datastore
// (with exclusions applied) or on this computer's disk. It reports running
// totals, then finishes once (completed false when cancelled or failed).
class QOvFolderSizeJob : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void cancel() = 0;
    // Set by the queues when they cancel the job: its later reports are
    // stale and are dropped, even those already on their way.
    bool cancelRequested = false;

signals:
    void sig_dsFolderSize(quint64 uItemId, QString strFolderId, quint64 uSizeDs, quint64 uSizeDsExcluded,
                          quint64 uSizeFsAdded);
    void sig_fsFolderSize(quint64 uItemId, QString strFolderPath, quint64 uSize);
    void sig_finished(bool bCompleted);
};

// Makes the measurements; the program's runs them as background tasks. The
// queues own the jobs it returns.
class QOvFolderSizeTaskFactory
{
public:
    virtual ~QOvFolderSizeTaskFactory() = default;
    // excluded: sub-folders left out; added: sub-folders whose exclusion
    // is to be dropped.
    virtual QOvFolderSizeJob* startDsSizeTask(quint64 itemId, const QString& folderId, const QStringList& excluded,
                                              const QStringList& added) = 0;
    virtual QOvFolderSizeJob* startFsSizeTask(quint64 itemId, const QString& path, const QStringList& excluded) = 0;
};

// The size estimates of the manage list's rows: at most one datastore and
// one local measurement at a time, rows waiting in two queues, checked rows
// ahead of the others. Nothing starts before setSizesEnabled.
class QOvFolderSizeQueues : public QObject
{
    Q_OBJECT

public:
    QOvFolderSizeQueues(QOvFolderSizeTaskFactory* factory, QOvRootFolderHost* host, QObject* parent = nullptr);
    ~QOvFolderSizeQueues() override;

    void queueSizeTasks(QOvRootFolderItem* row, bool skipDatastore);
    // The local size at the row's path, for a row about to be synced here.
    void queueFsSizeTask(QOvRootFolderItem* row);
    // Where later measurements come from; not owned.
    void setFactory(QOvFolderSizeTaskFactory* factory) { m_factory = factory; }
    // The rows' first updates are in: measurements may start.
    void setSizesEnabled();
    bool sizesEnabled() const { return m_sizesEnabled; }
    void reprioritizeSizeTasks(QOvRootFolderItem* row, bool checked);
    // The sum of the deltas of every row that has a size.
    qint64 totalSizeDelta();

    const QList<quint64>& dsQueue() const { return m_dsQueue; }
    const QList<quint64>& fsQueue() const { return m_fsQueue; }
    quint64 runningDsItem() const { return m_dsTask ? m_dsItem : 0; }
    quint64 runningFsItem() const { return m_fsTask ? m_fsItem : 0; }

signals:
    void sig_sizeDeltaChanged(qint64 sizeDelta);

private slots:
    void slot_dsFolderSize(quint64 uItemId, QString strFolderId, quint64 uSizeDs, quint64 uSizeDsExcluded,
                           quint64 uSizeFsAdded);
    void slot_fsFolderSize(quint64 uItemId, QString strFolderPath, quint64 uSize);

private:
    struct Running;
    QOvRootFolderItem* row(quint64 id);
    void startNextDsSizeTask();
    void startNextFsSizeTask();
    void finished(bool datastore, bool completed);
    bool staleReport() const;
    bool reprioritizeQueue(QList<quint64>& queue, QPointer<QOvFolderSizeJob>& task, quint64& taskItem,
                           QOvRootFolderItem* row, bool checked);
    void cancel(QPointer<QOvFolderSizeJob>& task);

    QOvFolderSizeTaskFactory* m_factory;
    QOvRootFolderHost* m_host;
    bool m_sizesEnabled = false;
    QList<quint64> m_dsQueue;
    QList<quint64> m_fsQueue;
    QPointer<QOvFolderSizeJob> m_dsTask;
    QPointer<QOvFolderSizeJob> m_fsTask;
    quint64 m_dsItem = 0;
    quint64 m_fsItem = 0;
};
