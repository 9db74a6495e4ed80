/*
 * Replicates account files and folders into a target folder, saving each copy as it is made. A
 * copy within one folder first lists the names there through a view of its own, and its completion
 * slot leads to startCopy(); other copies start there directly. copyRecords() then hands each
 * record to copyFile() or copyFolder(), which calls itself for members. Both return false to stop
 * the whole run after a failure or cancel, and true for an item copied or skipped. m_takenNames is
 * shared by the top-level items and grows with each.
 */
#include "QOvCopyFilesDsTask.h"

#include <memory>
#include <vector>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesSdkUtil.h"
#include "QOvLocalFileOps.h"
#include "QOvStrings.h"

namespace {

// A folder's members, listed before any is copied: a copy made inside the
// folder must not join the walk over it.
std::vector<std::unique_ptr<OV::OvRecord>> copyMembersOf(OV::OvFolder* folder, bool* complete)
{
    std::vector<std::unique_ptr<OV::OvRecord>> members;
    *complete = true;
    std::unique_ptr<OV::OvFileFolderIterator> children(folder->getChildren());
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        // A member that is neither a folder nor a file cannot be stepped past.
        if (!child) {
            *complete = false;
            break;
        }
        members.push_back(std::move(child));
    }
    // A list cut short is still returned; the flag lets copyFolder() refuse it rather than make a
    // partial copy.
    return members;
}

} // namespace

QOvCopyFilesDsTask::QOvCopyFilesDsTask(const QList<QOvSdkTypedRecord>& records, const QString& sourceFolderId,
                                       const QString& targetFolderId, QOvFilesTaskManager* manager)
    : QOvFilesDsTask(manager, QStringLiteral("QOvCopyFilesDsTask"), QString(), QString()),
      m_records(records),
      m_sourceFolderId(sourceFolderId),
      m_targetFolderId(targetFolderId),
      m_sameFolder(targetFolderId == sourceFolderId)
{
}

QOvCopyFilesDsTask::~QOvCopyFilesDsTask() = default;

void QOvCopyFilesDsTask::run()
{
    if (m_sameFolder)
        loadTargetNames();
    else
        startCopy();
}

void QOvCopyFilesDsTask::proceed()
{
    copyRecords();
}

void QOvCopyFilesDsTask::cleanUp()
{
    // The view is removed before the listener it was created with is deleted, so it has no deleted
    // object left to notify.
    if (m_namesView) {
        if (OV::OvFolderModule* folders = folderModule())
            folders->removeFilesView(m_namesView);
        m_namesView = nullptr;
    }
    delete m_namesListener;
    m_namesListener = nullptr;
}

QString QOvCopyFilesDsTask::copyName(const QString& name, const QHash<QString, QOvSdkTypedRecord>& taken)
{
    QString candidate = tr("Copy of %1").arg(name);
    // For "a.txt" with "copy of a.txt" taken, the next try is "Copy (2) of a.txt", then (3) and so
    // on. The set of names is finite, so the loop ends.
    for (int i = 2; taken.contains(candidate.toLower()); ++i)
        candidate = tr("Copy (%1) of %2").arg(QString::number(i), name);
    return candidate;
}

// The copies of a same-folder copy are named after what the folder holds,
// so its members are listed first, in a view of their own.
void QOvCopyFilesDsTask::loadTargetNames()
{
    ensureSession();
    QOvFilesSdkUtil* util = sdkUtil();
    m_namesListener = new QOvFolderListener;
    m_namesView = util && session->session ? util->createFilesView(session->session, m_namesListener) : nullptr;
    if (!m_namesView) {
        fail(missingFolderMessage(m_targetFolderId));
        emit sig_finishLater();
        return;
    }
    m_namesView->openFolder(ovWString(m_targetFolderId).c_str(), 1);
    // Connected before refresh(), so its completion cannot be missed, and directly, so the slot
    // runs on the thread that emits the signal.
    connect(m_namesListener, &QOvFolderListener::sig_updatesComplete, this,
            &QOvCopyFilesDsTask::slot_updatesCompleteDirect, Qt::DirectConnection);
    m_namesView->refresh();
}

void QOvCopyFilesDsTask::slot_updatesCompleteDirect(OV::OvView*)
{
    // One completion is enough: a later update of this view would otherwise start the copy a
    // second time.
    disconnect(m_namesListener, &QOvFolderListener::sig_updatesComplete, this,
               &QOvCopyFilesDsTask::slot_updatesCompleteDirect);
    std::unique_ptr<OV::OvFolder> target(QOvFilesSdkUtil::findInView(m_targetFolderId, m_namesView));
    // A target not found here leaves the names empty; copyRecords() looks it up again and fails if
    // it is still missing.
    if (target) {
        bool complete = true;
        for (const auto& child : copyMembersOf(target.get(), &complete)) {
            const QString key = QOvFilesSdkUtil::displayNameOf(child.get()).toLower();
            const bool isFolder = dynamic_cast<OV::OvFolder*>(child.get()) != nullptr;
            // Members whose names fold to the same key share one entry, which is enough because
            // copyName() asks only whether a key is taken.
            m_takenNames.insert(key, QOvSdkTypedRecord(isFolder ? QOvSdkTypedRecord::OvFolder
                                                                : QOvSdkTypedRecord::OvFileGroup,
                                                       ovQString(child->getPath())));
        }
    }
    if (checkCancelled())
        emit sig_finishLater();
    else
        startCopy();
}

void QOvCopyFilesDsTask::startCopy()
{
    bool anyFolder = false;
    openFilesViewWith(m_records, &anyFolder);
    if (filesView) {
        // Target and source are needed only as records to look up, not for their members, hence 0
        // and not the 1 used in loadTargetNames().
        filesView->openFolder(ovWString(m_targetFolderId).c_str(), 0);
        if (!m_sourceFolderId.isEmpty())
            filesView->openFolder(ovWString(m_sourceFolderId).c_str(), 0);
    }
    // A folder is copied with everything below it, which must be loaded.
    if (anyFolder)
        waitForFilesView();
    else
        copyRecords();
}

void QOvCopyFilesDsTask::copyRecords()
{
    std::unique_ptr<OV::OvFolder> target(QOvFilesSdkUtil::findInView(m_targetFolderId, filesView));
    if (!target) {
        fail(missingFolderMessage(m_targetFolderId));
        emit sig_finishLater();
        return;
    }
    QOvFilesSdkUtil* util = sdkUtil();
    // Asked once here and used for every file replicated, at whatever depth.
    m_targetIsMapped = util && !util->mappedFsPath(m_targetFolderId).isEmpty();
    QString text2;
    {
        // The source serves only the progress text; when it is not found the text stays empty and
        // the copy goes on.
        std::unique_ptr<OV::OvFolder> source(QOvFilesSdkUtil::findInView(m_sourceFolderId, filesView));
        if (source)
            text2 = QOvLocalFileOps::fromToText(target.get(), source.get());
    }
    countRecordItems(m_records);
    for (const QOvSdkTypedRecord& record : qAsConst(m_records)) {
        bool copied = false;
        if (record.type == QOvSdkTypedRecord::OvFolder) {
            std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(record.id, filesView));
            if (!folder) {
                fail(missingFolderMessage(record.id));
                break;
            }
            // Names are checked for the records themselves only; the calls for members pass false.
            copied = copyFolder(folder.get(), target.get(), text2, true);
        } else {
            std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(record.id, filesView));
            if (!file) {
                fail(missingFileMessage(record.id));
                break;
            }
            copied = copyFile(file.get(), target.get(), text2, true);
        }
        // Items copied before this one stay in the target, as each was saved on its own.
        if (!copied)
            break;
    }
    // The folder is released before the signal that lets the task end.
    target.reset();
    emit sig_finishLater();
}

// Names fold to lower case: two items that differ only in case would meet
// as one on a local file system that folds them.
bool QOvCopyFilesDsTask::claimName(const QString& name, const QOvSdkTypedRecord& record, bool checkNames,
                                   QString* newName)
{
    *newName = name;
    // Members go into a folder newly made for them, where they can keep the names they had side by
    // side in the source.
    if (!checkNames)
        return true;
    if (m_sameFolder) {
        // The copy's name is taken from then on, so a second item whose
        // copy would fold to it gets the next number.
        *newName = copyName(name, m_takenNames);
        m_takenNames.insert(newName->toLower(), record);
        return true;
    }
    const QString key = name.toLower();
    // Between different folders the table starts empty, so only items of this run are compared:
    // after "Report.txt", a record named "REPORT.TXT" is refused and the caller skips it.
    if (m_takenNames.contains(key))
        return false;
    m_takenNames.insert(key, record);
    return true;
}

bool QOvCopyFilesDsTask::copyFile(OV::OvFileGroup* file, OV::OvFolder* target, const QString& text2, bool checkNames)
{
    if (checkCancelled())
        return false;
    const QString name = QOvFilesSdkUtil::displayNameOf(file);
    setProgressItem(name, text2);
    QString newName;
    // A skipped item is reported as true, so the records after it are still copied.
    if (!claimName(name, QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, ovQString(file->getPath())), checkNames,
                   &newName))
        return true;
    QOvFilesSdkUtil* util = sdkUtil();
    std::unique_ptr<OV::OvFileGroup> copy(util ? util->replicateFile(file, target, m_targetIsMapped) : nullptr);
    if (!copy) {
        fail(tr("Unable to copy file: '%1'").arg(name));
        return false;
    }
    if (newName != name)
        QOvFilesSdkUtil::setDisplayName(newName, copy.get());
    // The copy exists only once saved; the source is saved after it because
    // the copy may share its versions.
    const bool saved = session && session->saveRecord(copy.get());
    copy.reset();
    // The test of saved comes first and also guards the session pointer, since saved is false when
    // there is no session.
    if (!saved || !session->saveRecord(file)) {
        fail(tr("Unable to copy file: '%1'").arg(name));
        return false;
    }
    return true;
}

bool QOvCopyFilesDsTask::copyFolder(OV::OvFolder* folder, OV::OvFolder* target, const QString& text2,
                                    bool checkNames)
{
    if (checkCancelled())
        return false;
    const QString name = QOvFilesSdkUtil::displayNameOf(folder);
    setProgressItem(name, text2);
    const QString folderId = ovQString(folder->getPath());
    QString newName;
    if (!claimName(name, QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, folderId), checkNames, &newName))
        return true;
    bool complete = true;
    const auto members = copyMembersOf(folder, &complete);
    std::unique_ptr<OV::OvFolder> copy(filesView ? filesView->newFolder() : nullptr);
    // Checked before the new folder is placed or saved, so a folder whose members could not all be
    // listed leaves nothing behind.
    if (!copy || !complete) {
        fail(tr("Unable to copy folder: '%1'").arg(name));
        return false;
    }
    QOvFilesSdkUtil::setDisplayName(newName, copy.get());
    copy->setBundle(folder->isBundle());
    // The new folder gets its place under the target before its first save.
    target->moveFolder(copy.get(), nullptr);
    if (!session || !session->saveRecord(copy.get())) {
        fail(tr("Unable to copy folder: '%1'").arg(name));
        return false;
    }
    // Noted before the members are walked. Copying A into its own sub-folder B puts the copy A2 in
    // B; when B is copied next, its list can hold A2, which is then skipped.
    m_madeFolders.insert(ovQString(copy->getPath()));
    const QString memberText2 = QOvLocalFileOps::fromToText(copy.get(), folder);
    for (const auto& child : members) {
        // Starts as true so that a member passed over below does not end the walk.
        bool copied = true;
        if (auto* member = dynamic_cast<OV::OvFolder*>(child.get())) {
            // A folder this task made (a copy into the copied folder's own
            // tree) is not copied again, or the copy would never end.
            if (!m_madeFolders.contains(ovQString(member->getPath())))
                copied = copyFolder(member, copy.get(), memberText2, false);
        } else if (auto* member = dynamic_cast<OV::OvFileGroup*>(child.get())) {
            copied = copyFile(member, copy.get(), memberText2, false);
        }
        // The false travels up through every level of the recursion and ends the loop in
        // copyRecords(); folders saved on the way remain.
        if (!copied)
            return false;
    }
    return true;
}
