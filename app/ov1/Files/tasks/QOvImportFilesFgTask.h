#pragma once

#include <QString>
#include <QStringList>

#include "QOvConflictChainFgTask.h"

// Importing local files and folders into an account folder: name conflicts
// are settled first; then, when the folder is synced to this computer, the
// files are copied (or moved) into its local place and the sync engine
// uploads them; otherwise they are imported into the datastore directly.
// GUI thread.
class QOvImportFilesFgTask : public QOvConflictChainFgTask
{
    Q_OBJECT
public:
    QOvImportFilesFgTask(const QStringList& localPaths, const QString& targetId, const QString& localTarget,
                         bool move, QOvFilesTaskManager* manager, const QString& name = QString());

protected:
    void run() override;
    bool takeConflictResult(QOvNameConflictFgTask* conflicts) override;
    void startWork() override;

private:
    bool m_move;
    QStringList m_localPaths;
    QString m_targetId;
    QString m_localTarget;
};
