#pragma once

#include <QSet>
#include <QString>

#include "QOvFilesTask.h"

// Adds up the size of a local folder tree for the sync-folder size
// estimate. Folders given in excludedPaths (native separators) are left out
// with everything below them; linked folders are not followed and hidden
// files are not counted. sig_fsFolderSize comes once per folder, deepest
// first, with the running total; the last one carries the whole tree.
class QOvCalcFolderSizeBgTask : public QOvFilesBgTask
{
    Q_OBJECT
public:
    QOvCalcFolderSizeBgTask(quint64 itemId, const QString& rootPath, const QSet<QString>& excludedPaths,
                            QOvFilesTaskManager* taskManager);

signals:
    void sig_fsFolderSize(quint64 uItemId, QString strFolderPath, quint64 uSize);

protected:
    void run() override;

private:
    void addFolderSize(const QString& path);

    QSet<QString> m_excludedPaths;
    QString m_rootPath;
    quint64 m_itemId;
    quint64 m_total = 0;
};
