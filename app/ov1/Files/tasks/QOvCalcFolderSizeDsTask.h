#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"

// Adds up the size of a folder tree of the account, folder after folder
// (breadth first, one view at a time), with the part that lies below
// folders excluded on this computer, then the local size of folders about
// to be added. Every step reports running totals with the caller's item
// id; the last report holds the final values. Never fails; a cancel ends it
// early.
class QOvCalcFolderSizeDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvCalcFolderSizeDsTask(quint64 itemId, const QString& folderId, const QSet<QString>& excludePaths,
                            const QSet<QString>& addedPaths, QOvFilesTaskManager* manager);

    void proceed() override;
    void proceedLater() override;
    void cleanUp() override;

signals:
    void sig_dsFolderSize(quint64 uItemId, QString strFolderId, quint64 uSizeDs, quint64 uSizeDsExcluded,
                          quint64 uSizeFsAdded);
    void sig_proceedLater();

protected:
    void run() override;

private:
    void nextFolder();
    void folderLoaded();
    void addAddedPathSizes();
    void addLocalTreeSize(const QString& localPath);
    void report();

    quint64 m_itemId;
    QString m_folderId;
    QSet<QString> m_excludePaths;
    QSet<QString> m_addedPaths;
    QSet<QString> m_excludedFolderIds;
    QStringList m_queue;
    quint64 m_sizeDs = 0;
    quint64 m_sizeDsExcluded = 0;
    quint64 m_sizeFsAdded = 0;
};
