/*
 * Carries out a move record by record, using one files view that holds the records and both end
 * folders. run looks up the two folders and hands them to moveRecords, which sends each record one
 * of three ways: a folder or a file is given to the target and saved through the session, or a
 * local file is renamed on disk. Each helper reports its own failure and answers false, which ends
 * the loop; whatever moved before that stays moved. The finish signal is emitted after success and
 * failure alike.
 */
#include "QOvMoveFilesDsTask.h"

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesSdkUtil.h"
#include "QOvLocalFileOps.h"
#include "QOvStrings.h"

QOvMoveFilesDsTask::QOvMoveFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                                       const QString& targetFolderId, const QStringList& localPaths,
                                       QOvFilesTaskManager* manager)
    : QOvFilesDsTask(manager, QStringLiteral("QOvMoveFilesDsTask"), QString(), QString()),
      m_records(records),
      m_localPaths(localPaths),
      m_sourceFolderId(sourceFolderId),
      m_targetFolderId(targetFolderId)
{
}

QOvMoveFilesDsTask::~QOvMoveFilesDsTask() = default;

void QOvMoveFilesDsTask::run()
{
    // Folders are opened alone: a move takes the folder, not its members.
    openFilesViewWith(m_records);
    if (filesView) {
        // Both end folders are opened in the view the records are in, since the look-ups here and
        // in the helpers all search that one view.
        filesView->openFolder(ovWString(m_sourceFolderId).c_str(), 0);
        filesView->openFolder(ovWString(m_targetFolderId).c_str(), 0);
    }
    std::unique_ptr<OV::OvFolder> source(QOvFilesSdkUtil::findInView(m_sourceFolderId, filesView));
    std::unique_ptr<OV::OvFolder> target(QOvFilesSdkUtil::findInView(m_targetFolderId, filesView));
    if (!source)
        fail(missingFolderMessage(m_sourceFolderId));
    else if (!target)
        fail(missingFolderMessage(m_targetFolderId));
    else
        moveRecords(source.get(), target.get());
    // The folder objects are freed before the signal: a directly connected slot runs inside the
    // emit, and would otherwise find them still held.
    source.reset();
    target.reset();
    emit sig_finishLater();
}

void QOvMoveFilesDsTask::moveRecords(OV::OvFolder* source, OV::OvFolder* target)
{
    const QString text2 = QOvLocalFileOps::fromToText(target, source);
    QOvFilesSdkUtil* util = sdkUtil();
    // Set before the loop, because moveFolder and moveFile read it to decide on the deletion date.
    // It is true only with a utility at hand, so the block below can use util without testing it
    // again.
    m_toDeletedFiles = util && m_targetFolderId == util->recycleBinFolderId();
    // A file going to 'Deleted Files' while that folder exists on this
    // computer goes there on disk; the sync engine then moves its record.
    QString localDirectory;
    if (m_toDeletedFiles && !m_localPaths.isEmpty()) {
        const QString mapped = util->mappedFsPath(m_targetFolderId);
        if (!mapped.isEmpty() && QFileInfo(mapped).isDir())
            localDirectory = mapped;
    }
    setProgressTotal(m_records.size());
    for (int i = 0; i < m_records.size(); ++i) {
        const QOvSdkTypedRecord& record = m_records.at(i);
        bool moved = false;
        // A folder goes through the datastore even when it has a local path.
        if (record.type == QOvSdkTypedRecord::OvFolder) {
            moved = moveFolder(record, source, target, text2);
        } else if (!localDirectory.isEmpty() && !m_localPaths.value(i).isEmpty()) {
            // value(i) gives an empty string past the end of the list, so at(i) is reached only
            // with a valid index. With three file records and one path, the files at 1 and 2 go to
            // moveFile.
            moved = moveLocalFile(m_localPaths.at(i), localDirectory, text2);
        } else {
            // A file without a local path is not synced here: only its
            // record can go.
            moved = moveFile(record, source, target, text2);
        }
        if (!moved)
            return;
    }
}

bool QOvMoveFilesDsTask::moveFolder(const QOvSdkTypedRecord& record, OV::OvFolder* source, OV::OvFolder* target,
                                    const QString& text2)
{
    std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(record.id, filesView));
    if (!folder) {
        fail(missingFolderMessage(record.id));
        return false;
    }
    const QString name = QOvFilesSdkUtil::displayNameOf(folder.get());
    setProgressItem(name, text2);
    // Of two folders whose names differ only in case, the second stays:
    // they would be one folder on a file system that folds case.
    const QString key = name.toLower();
    // True, because false would end the whole move: after "Docs" has gone, "docs" gives the same
    // key and is passed over without a message, and the loop goes on.
    if (m_folderNames.contains(key))
        return true;
    // Stamped before saveRecord, so the date is on the record when it is saved.
    if (m_toDeletedFiles)
        folder->setDateDeleted(QDateTime::currentSecsSinceEpoch());
    target->moveFolder(folder.get(), source);
    if (!session || !session->saveRecord(folder.get())) {
        fail(tr("Unable to move folder: '%1'").arg(name));
        return false;
    }
    // Entered only after a successful save, so the set holds just the names that really went.
    m_folderNames.insert(key);
    return true;
}

bool QOvMoveFilesDsTask::moveFile(const QOvSdkTypedRecord& record, OV::OvFolder* source, OV::OvFolder* target,
                                  const QString& text2)
{
    std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(record.id, filesView));
    if (!file) {
        fail(missingFileMessage(record.id));
        return false;
    }
    const QString name = QOvFilesSdkUtil::displayNameOf(file.get());
    setProgressItem(name, text2);
    const QString key = name.toLower();
    // Files have a set of their own: a folder "Plan" moved earlier does not hold back a file
    // "plan", but a file "PLAN" does.
    if (m_fileNames.contains(key))
        return true;
    if (m_toDeletedFiles)
        file->setDateDeleted(QDateTime::currentSecsSinceEpoch());
    target->moveFile(file.get(), source);
    if (!session || !session->saveRecord(file.get())) {
        fail(tr("Unable to move file: '%1'").arg(name));
        return false;
    }
    m_fileNames.insert(key);
    return true;
}

bool QOvMoveFilesDsTask::moveLocalFile(const QString& path, const QString& localDirectory, const QString& text2)
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone; the second test lets such a
    // link be moved as an item itself.
    if (!info.exists() && !info.isSymLink()) {
        fail(tr("Unable to find one of the specified files (%1).  It may have been recently moved or removed.")
                 .arg(path));
        return false;
    }
    const QString name = info.fileName();
    setProgressItem(name, text2);
    // Only the last part of the path is carried over: "/a/b/x.txt" becomes "x.txt" directly inside
    // localDirectory, whatever folder it came from.
    const QString newPath = QDir(localDirectory).absoluteFilePath(name);
    // QFile::rename refuses a target that exists: an item of that name
    // already in 'Deleted Files' is never overwritten.
    if (!QFile::rename(path, newPath)) {
        fail(tr("Unable to move file: '%1' to '%2'").arg(path, newPath));
        return false;
    }
    return true;
}
