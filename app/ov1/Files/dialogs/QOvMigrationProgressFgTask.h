#pragma once

#include <QString>

#include "QOvFilesTask.h"

// The sync engine's database migration shown in the task progress dialog:
// started by the dialog, fed the engine's progress, finished when the
// engine says it is done (whichever of the two comes second finishes it).
// There is no known total: the bar wraps around as entries go by.
class QOvMigrationProgressFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    explicit QOvMigrationProgressFgTask(QOvFilesTaskManager* taskManager);

public slots:
    // progress: 0 started, 1 a row done (iCurr rows so far), 2 done, 3 failed.
    void slot_progressUpdate(int progress, const QString& strRow, qint64 iCurr);

protected:
    void run() override;

private:
    bool m_started = false;
    bool m_done = false;
};
