#pragma once

#include <QList>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

namespace OV {
class OvFileGroup;
class OvFolder;
} // namespace OV

// Removes files and folders from the account for good, a folder's members
// before the folder, so that a folder goes only once everything in it
// went. Runs on a datastore worker; the first refusal ends it and leaves
// the rest in place. An empty parent id (root folders) counts progress
// without status lines.
class QOvDeleteFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvDeleteFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& parentFolderId,
                         QOvFilesTaskManager* manager);
    ~QOvDeleteFilesDsTask() override;

    void proceed() override;

protected:
    void run() override;

private:
    void deleteRecords();
    bool deleteFile(OV::OvFileGroup* file, const QString& text2);
    bool deleteFolder(OV::OvFolder* folder, const QString& text2);
    void showItem(const QString& name, const QString& text2);

    QList<QOvSdkTypedRecord> m_records;
    QString m_parentFolderId;
};
