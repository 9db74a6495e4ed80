#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

namespace OV {
class OvFolder;
} // namespace OV

// Moves files and folders of the account from one folder into another; a
// move into 'Deleted Files' is how the user deletes, and stamps the date.
// A file of a folder synced here that goes to 'Deleted Files' while that
// folder exists locally is renamed into it on disk instead (localPaths
// parallel to records), and the sync engine carries the change to the
// record. Of items whose names differ only in case the first is moved.
// Works inside run, on records already in the local datastore; never
// cancelled half way.
class QOvMoveFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvMoveFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                       const QString& targetFolderId, const QStringList& localPaths, QOvFilesTaskManager* manager);
    ~QOvMoveFilesDsTask() override;

protected:
    void run() override;

private:
    void moveRecords(OV::OvFolder* source, OV::OvFolder* target);
    bool moveFolder(const QOvSdkTypedRecord& record, OV::OvFolder* source, OV::OvFolder* target,
                    const QString& text2);
    bool moveFile(const QOvSdkTypedRecord& record, OV::OvFolder* source, OV::OvFolder* target,
                  const QString& text2);
    bool moveLocalFile(const QString& path, const QString& localDirectory, const QString& text2);

    QList<QOvSdkTypedRecord> m_records;
    QStringList m_localPaths;
    QString m_sourceFolderId;
    QString m_targetFolderId;
    bool m_toDeletedFiles = false;
    // Lower-case names moved so far.
    QSet<QString> m_folderNames;
    QSet<QString> m_fileNames;
};
