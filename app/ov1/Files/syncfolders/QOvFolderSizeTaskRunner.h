#pragma once

#include "QOvFolderSizeQueues.h"

class QOvFilesTaskManager;

// The program's size measurements: each one a background task (a datastore
// task for an account folder, a local task for a folder on this disk) that
// the Files task manager hands to the shell's queues. Without a task
// manager nothing is measured. GUI thread.
class QOvFolderSizeTaskRunner : public QOvFolderSizeTaskFactory
{
public:
    explicit QOvFolderSizeTaskRunner(QOvFilesTaskManager* taskManager);

    QOvFolderSizeJob* startDsSizeTask(quint64 itemId, const QString& folderId, const QStringList& excluded,
                                      const QStringList& added) override;
    QOvFolderSizeJob* startFsSizeTask(quint64 itemId, const QString& path, const QStringList& excluded) override;

private:
    QOvFilesTaskManager* m_taskManager;
};
