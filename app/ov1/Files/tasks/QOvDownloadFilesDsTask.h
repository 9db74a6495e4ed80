#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvFilesFileRequestListener;

namespace OV {
class OvFileGroup;
class OvFolder;
} // namespace OV

// Makes files available: fetched into the cache or their synced places, or
// exported with their folders into a local directory. Each file is asked of
// the core's file module and the task waits for every answer.
//
// An export writes each chosen item under a fresh hidden name in the
// directory and gives it its real name only once all of it arrived: an item
// already there is replaced only then, and only when the user agreed
// (replaceIds), a folder going to the Trash and a file renamed over. A
// failure or a cancel leaves what was there untouched and removes the
// partial copy. Names from the account become local names by the sync
// engine's rule, so no target lies outside the directory, and no exported
// file keeps an execute bit. Two items whose local names meet (names that
// differ only in characters the rule replaces, or in case on a file system
// that folds it) each keep their content: the later one takes the engine's
// copy name beside the first.
class QOvDownloadFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvDownloadFilesDsTask(const QList<QOvSdkTypedRecord>& records, QOvFilesTaskManager* manager,
                           const QString& title, const QString& errorTitle, const QString& destinationDirectory,
                           bool singleFile, const QString& name = QString());
    ~QOvDownloadFilesDsTask() override;

    // Export: the records whose existing item may be replaced.
    QSet<QString> replaceIds;

    bool isSingleFile() const { return m_singleFile; }
    QString destinationDirectory() const { return m_destination; }

    void proceed() override;
    void onTaskCancelled() override;
    void cleanUp() override;

protected:
    void run() override;

private slots:
    void slot_fileRequestCompleted();

private:
    // One exported item of the records: its final place, the hidden name it
    // is written under, and whether all of it arrived.
    struct ExportItem {
        QString id;
        QString finalPath;
        QString tempPath;
        bool folder = false;
        bool broken = false;
    };

    void downloadRecords();
    bool requestFile(OV::OvFileGroup* file, const QString& directory, const QString& targetPath = QString());
    bool createDirectories(OV::OvFolder* folder, const QString& parentDirectory,
                           const QString& directoryPath = QString());
    void removeRequest(QOvFilesFileRequestListener* listener);
    void cancelFileRequests();
    void countOne();
    bool isShown() const { return statusBarPriority >= 0; }
    // A new hidden name in the export directory; empty when none is free.
    QString newTempPath() const;
    // The item's final path for its hidden one, for messages.
    QString shownPath(const QString& path) const;
    bool beginExportItem(const QOvSdkTypedRecord& record, const QString& name);
    void finishExports();
    // Gives the item its name; false when the partial copy is to go.
    bool commitExport(const ExportItem& item);
    // A new file or folder for an account item in directory under the
    // item's local name, else the first free copy name beside it
    // ("name (1).ext" ...), made at once so that no other item of the
    // export can take it; empty when none could be made.
    QString claimExportPlace(const QString& directory, const QString& accountName, bool folder);

    QList<QOvSdkTypedRecord> m_records;
    QString m_destination;
    bool m_singleFile;
    QHash<QOvFilesFileRequestListener*, QString> m_pending;
    // The export item each pending request belongs to.
    QHash<QOvFilesFileRequestListener*, int> m_pendingItem;
    int m_requests = 0;
    int m_failures = 0;
    QVector<ExportItem> m_exports;
    // The item being written; -1 outside an export.
    int m_currentItem = -1;
    // Where this export's items landed: never replaced by a later item.
    QSet<QString> m_landed;
};
