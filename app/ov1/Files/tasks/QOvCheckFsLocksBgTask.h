#pragma once

#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"

// Makes sure no file about to be moved or deleted is in use by another
// program: fails with the first item found locked.
class QOvCheckFsLocksBgTask : public QOvFilesBgTask
{
    Q_OBJECT
public:
    QOvCheckFsLocksBgTask(const QStringList& paths, QOvFilesTaskManager* taskManager);

protected:
    void run() override;

private:
    bool checkPaths(const QStringList& paths, QString* reason);
    bool checkFolder(const QString& path, QString* reason);

    QStringList m_paths;
};
