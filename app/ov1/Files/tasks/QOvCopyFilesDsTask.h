#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvFolderListener;

namespace OV {
class OvFileGroup;
class OvFilesView;
class OvFolder;
class OvView;
} // namespace OV

// Copies files and folders of the account into a folder, folders with
// everything below them. A copy inside the folder the items come from
// names each copy "Copy of ...", "Copy (2) of ..." after the names the
// folder holds, which a second view on that folder lists first. Names are
// compared folded to lower case, as the local file systems the folders
// sync to may do. Runs on a datastore worker; the first failure ends it.
class QOvCopyFilesDsTask : public QOvFilesDsTask
{
    Q_OBJECT
public:
    QOvCopyFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                       const QString& targetFolderId, QOvFilesTaskManager* manager);
    ~QOvCopyFilesDsTask() override;

    void proceed() override;
    void cleanUp() override;

    // "Copy of name", else "Copy (2) of name", "Copy (3) of name" ...: the
    // first whose lower-case form is not a key of taken.
    static QString copyName(const QString& name, const QHash<QString, QOvSdkTypedRecord>& taken);

protected:
    void run() override;

private slots:
    void slot_updatesCompleteDirect(OV::OvView* pView);

private:
    void loadTargetNames();
    void startCopy();
    void copyRecords();
    bool copyFile(OV::OvFileGroup* file, OV::OvFolder* target, const QString& text2, bool checkNames);
    bool copyFolder(OV::OvFolder* folder, OV::OvFolder* target, const QString& text2, bool checkNames);
    // The name a top-level item is copied under; false when an item of the
    // same folded name was copied already (it is skipped).
    bool claimName(const QString& name, const QOvSdkTypedRecord& record, bool checkNames, QString* newName);

    QList<QOvSdkTypedRecord> m_records;
    QString m_sourceFolderId;
    QString m_targetFolderId;
    bool m_sameFolder = false;
    bool m_targetIsMapped = false;
    // Lower-case name -> the item that holds it.
    QHash<QString, QOvSdkTypedRecord> m_takenNames;
    // A same-folder copy's view of the target's members, on the task's
    // session; removed in cleanUp.
    QOvFolderListener* m_namesListener = nullptr;
    OV::OvFilesView* m_namesView = nullptr;
    // Ids of the folders this task made.
    QSet<QString> m_madeFolders;
};
