#pragma once

#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"

namespace OV {
class OvFolder;
} // namespace OV

// Makes file and folder records in a folder of the account from local
// files and folders, folders with everything in them. With the move flag
// the local files go into the core's store (nothing is left behind);
// otherwise they are copied. Names the program never imports (Thumbs.db
// and the like) are passed over; a symbolic link is imported as a file,
// never entered, so a link back up the tree cannot loop. Runs inside run
// on a datastore worker; the first failure ends it.
class QOvImportFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvImportFilesDsTask(const QStringList& localPaths, const QString& targetFolderId, bool move,
                         QOvFilesTaskManager* manager);
    ~QOvImportFilesDsTask() override;

protected:
    void run() override;

private:
    bool importEntry(OV::OvFolder* folder, const QString& localPath);
    bool importFile(OV::OvFolder* folder, const QString& localPath);
    bool importFolder(OV::OvFolder* folder, const QString& localPath);

    QStringList m_localPaths;
    QString m_targetFolderId;
    bool m_move = false;
};
