/*
 * Finds each record in the files view and removes it through the datastore session, going depth
 * first into folders. run() deletes directly when the records are all files; with a folder among
 * them it waits for the view, and proceed() takes up the work. Both ways lead to deleteRecords(),
 * which asks for the finish whether the records went or one of them stopped it. The delete helpers
 * return false after giving a reason or seeing a cancel, and their callers stop at the first
 * false.
 */
#include "QOvDeleteFilesDsTask.h"

#include <memory>
#include <vector>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"

QOvDeleteFilesDsTask::QOvDeleteFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& parentFolderId,
                                           QOvFilesTaskManager* manager)
    : QOvFilesDsTask(manager, QStringLiteral("QOvDeleteFilesDsTask"), QString(), QString()),
      m_records(records),
      m_parentFolderId(parentFolderId)
{
}

QOvDeleteFilesDsTask::~QOvDeleteFilesDsTask() = default;

void QOvDeleteFilesDsTask::run()
{
    bool anyFolder = false;
    openFilesViewWith(m_records, &anyFolder);
    // deleteRecords() looks the parent up in this same view to name it in the status line.
    if (filesView && !m_parentFolderId.isEmpty())
        filesView->openFolder(ovWString(m_parentFolderId).c_str(), 0);
    // A folder's members must be loaded before it can be emptied.
    if (anyFolder)
        waitForFilesView();
    else
        deleteRecords();
}

void QOvDeleteFilesDsTask::proceed()
{
    deleteRecords();
}

void QOvDeleteFilesDsTask::deleteRecords()
{
    countRecordItems(m_records);
    QString text2;
    {
        // An empty or unknown parent id leaves text2 empty, which costs only the status text and
        // not the deletion. The scope frees the parent object before the first removal.
        std::unique_ptr<OV::OvFolder> parent(QOvFilesSdkUtil::findInView(m_parentFolderId, filesView));
        if (parent)
            text2 = tr("From '%1'").arg(QOvFilesSdkUtil::displayNameOf(parent.get()));
    }
    for (const QOvSdkTypedRecord& record : qAsConst(m_records)) {
        bool deleted = false;
        if (record.type == QOvSdkTypedRecord::OvFolder) {
            std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(record.id, filesView));
            if (!folder) {
                fail(missingFolderMessage(record.id));
                break;
            }
            deleted = deleteFolder(folder.get(), text2);
        } else {
            std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(record.id, filesView));
            if (!file) {
                fail(missingFileMessage(record.id));
                break;
            }
            deleted = deleteFile(file.get(), text2);
        }
        // The helper has already given the reason, or a cancel was seen, so no text is added here.
        if (!deleted)
            break;
    }
    emit sig_finishLater();
}

// Root folders (no parent) are counted without status lines.
void QOvDeleteFilesDsTask::showItem(const QString& name, const QString& text2)
{
    if (m_parentFolderId.isEmpty())
        incrementProgress();
    else
        setProgressItem(name, text2);
}

bool QOvDeleteFilesDsTask::deleteFile(OV::OvFileGroup* file, const QString& text2)
{
    // Asked before each removal. Items removed before the cancel are gone and are not brought
    // back.
    if (checkCancelled())
        return false;
    const QString name = QOvFilesSdkUtil::displayNameOf(file);
    showItem(name, text2);
    // Without a session the item is reported exactly as if the datastore had refused it.
    if (session && session->removeRecord(ovQString(file->getPath())))
        return true;
    fail(tr("Unable to delete file: '%1'").arg(name));
    return false;
}

bool QOvDeleteFilesDsTask::deleteFolder(OV::OvFolder* folder, const QString& text2)
{
    if (checkCancelled())
        return false;
    const QString name = QOvFilesSdkUtil::displayNameOf(folder);
    // For a folder A holding folder B holding file c, the removals run c, B, A. The status shows c
    // with "From 'B'" and B with "From 'A'".
    const QString memberText2 = tr("From '%1'").arg(name);
    // Members first: a refusal below leaves this folder, and what was not
    // reached yet, where they are. The members are listed before any goes,
    // so no removal changes the listing while it is walked.
    std::vector<std::unique_ptr<OV::OvRecord>> members;
    {
        // The iterator lives only in this scope, so it is released before any member is removed.
        std::unique_ptr<OV::OvFileFolderIterator> children(folder->getChildren());
        while (children && children->hasNext()) {
            std::unique_ptr<OV::OvRecord> child(children->next());
            // A member that is neither a folder nor a file cannot be stepped
            // past; the folder is kept rather than orphan it.
            if (!child) {
                fail(tr("Unable to delete folder: '%1'").arg(name));
                return false;
            }
            members.push_back(std::move(child));
        }
    }
    for (const auto& child : members) {
        bool deleted = true;
        if (auto* member = dynamic_cast<OV::OvFolder*>(child.get()))
            deleted = deleteFolder(member, memberText2);
        else if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get()))
            deleted = deleteFile(file, memberText2);
        if (!deleted)
            return false;
    }
    // The folder takes its progress step after its members have taken theirs, just before its own
    // removal.
    showItem(name, text2);
    if (session && session->removeRecord(ovQString(folder->getPath())))
        return true;
    fail(tr("Unable to delete folder: '%1'").arg(name));
    return false;
}
