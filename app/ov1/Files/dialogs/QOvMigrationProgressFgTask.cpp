/*
 * Turns numbered reports into the state of a dialog task. Report 0 hands the task to its manager,
 * and two flags let whichever of run() and report 2 comes second call finish().
 */
#include "QOvMigrationProgressFgTask.h"

#include "QOvFilesTaskManager.h"

QOvMigrationProgressFgTask::QOvMigrationProgressFgTask(QOvFilesTaskManager* taskManager)
    : QOvFilesFgTask(taskManager, QStringLiteral("QOvMigrationProgressFgTask"),
                     tr("Updating %1 Database").arg(QStringLiteral("Brimwater")), QString())
{
    cancellable = false;
    autoDelete = true;
}

void QOvMigrationProgressFgTask::slot_progressUpdate(int progress, const QString& strRow, qint64 iCurr)
{
    switch (progress) {
    case 0:
        if (taskManager)
            taskManager->runWithDialog(this);
        break;
    case 1:
        // Rows that arrive before run() are dropped. The remainder wraps the bar: if the scale
        // were 100, row 250 would show 50.
        if (m_started) {
            setProgress(strRow, tr("Processed %1 entries. This may take a few minutes.").arg(iCurr),
                        static_cast<int>(iCurr % ProgressScale));
        }
        break;
    case 2:
        m_done = true;
        if (m_started)
            finish();
        break;
    default:
        break;
    }
}

void QOvMigrationProgressFgTask::run()
{
    m_started = true;
    if (m_done) {
        finish();
        return;
    }
    setStatusText(tr("Preparing to update database. This may take a few minutes."));
}
