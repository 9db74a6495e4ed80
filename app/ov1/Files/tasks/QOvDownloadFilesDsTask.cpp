/*
 * Fetches account files, and folders with their members, either to their usual local place (empty
 * destination) or as an export into a directory. downloadRecords() walks the records; files with a
 * local copy are copied or passed over, the others become requests whose listeners wait in
 * m_pending. The finish is signalled once m_pending is empty, by the walk itself, the completion
 * slot or a cancel. Each exported record is built under a hidden name kept in m_exports, and
 * cleanUp() moves it to its final name or throws it away. m_currentItem ties requests and failures
 * to the record being walked.
 */
#include "QOvDownloadFilesDsTask.h"

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFileModule.h"
#include "OvFolderViews.h"
#include "OvPlatformError.h"
#include "OvPlatformFile.h"
#include "QOvFilesAdaptors.h"
#include "QOvFilesSdkUtil.h"
#include "QOvLocalFileOps.h"
#include "QOvLocalName.h"
#include "QOvStrings.h"

namespace {

// The single-file dialog shows its full bar this long before it closes.
constexpr unsigned long kSingleFileFullBarMs = 200;
// Attempts at a free hidden name before an export gives up.
constexpr int kTempNameAttempts = 16;
constexpr int kDownloadLogInfo = 6;

// The entry itself, a link not followed; false when nothing is there.
bool downloadEntryExists(const QString& path, bool* isRealDirectory)
{
    // The out value is written only when the entry exists, so callers give it a starting value and
    // test the result first.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (isRealDirectory)
        *isRealDirectory = S_ISDIR(info.st_mode);
    return true;
}

// Every regular file below (and including) path; links never followed.
void downloadDropExecuteTree(const QString& path)
{
    bool isDirectory = false;
    if (!downloadEntryExists(path, &isDirectory))
        return;
    if (!isDirectory) {
        QOvLocalName::dropExecuteBits(path);
        return;
    }
    // Hidden entries are listed as well, since an account file may have a name that begins with a
    // dot.
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        downloadDropExecuteTree(path + QLatin1Char('/') + entry);
}

// Takes path for a new item when nothing stands there, atomically: a folder
// is made, a file stands as an empty placeholder that the download writes
// over. taken tells a name in use (by this export's own items too, on a
// file system that folds case) from a failure.
bool downloadClaimPath(const QString& path, bool folder, bool* taken)
{
    const QByteArray native = QFile::encodeName(path);
    bool made = false;
    if (folder) {
        made = ::mkdir(native.constData(), 0777) == 0;
    } else {
        // O_EXCL makes the test and the creation one step, and it refuses an existing link too.
        // The descriptor is closed at once, because only the occupied name matters.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // close() runs only on success, so after a failure errno still holds what mkdir or open
        // reported when taken is worked out below.
        made = fd >= 0;
        if (made)
            ::close(fd);
    }
    *taken = !made && errno == EEXIST;
    return made;
}

// Removes a partial copy the task made; links inside are removed, never
// followed.
void downloadRemovePartial(const QString& path)
{
    // A link to a directory is not a real directory here, so the link itself is removed and the
    // tree behind it stays.
    bool isDirectory = false;
    if (!downloadEntryExists(path, &isDirectory))
        return;
    if (isDirectory)
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

QOvDownloadFilesDsTask::QOvDownloadFilesDsTask(const QList<QOvSdkTypedRecord>& records,
                                               QOvFilesTaskManager* manager, const QString& title,
                                               const QString& errorTitle, const QString& destinationDirectory,
                                               bool singleFile, const QString& name)
    : QOvFilesDsTask(manager, nameOr(name, QStringLiteral("QOvDownloadFilesDsTask")), title, errorTitle),
      m_records(records),
      m_destination(destinationDirectory), m_singleFile(singleFile)
{
}

QOvDownloadFilesDsTask::~QOvDownloadFilesDsTask() = default;

void QOvDownloadFilesDsTask::run()
{
    bool anyFolder = false;
    openFilesViewWith(m_records, &anyFolder);
    if (anyFolder)
        waitForFilesView();
    else
        downloadRecords();
}

void QOvDownloadFilesDsTask::proceed()
{
    downloadRecords();
}

void QOvDownloadFilesDsTask::countOne()
{
    // The total is set under the same condition in downloadRecords(), so a task that is not shown
    // neither counts nor steps.
    if (isShown())
        incrementProgress();
}

void QOvDownloadFilesDsTask::downloadRecords()
{
    const bool exporting = !m_destination.isEmpty();
    if (isShown())
        countRecordItems(m_records);
    QOvFilesSdkUtil* util = sdkUtil();
    for (const QOvSdkTypedRecord& record : m_records) {
        bool ok = true;
        if (record.type == QOvSdkTypedRecord::OvFileGroup) {
            // Without a destination, a file that already has a local path needs no request.
            if (!exporting && util && !util->localPathForFile(record.id, filesView).isEmpty())
                continue;
            std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(record.id, filesView));
            if (!file) {
                fail(missingFileMessage(record.id));
                break;
            }
            if (exporting) {
                // beginExportItem() appends the record's entry even when it fails, so
                // m_exports.last() below is this record's own. The && keeps the transfer from
                // starting without a usable hidden path.
                ok = beginExportItem(record, QOvFilesSdkUtil::displayNameOf(file.get()));
                ok = ok && requestFile(file.get(), m_destination, m_exports.last().tempPath);
            } else {
                ok = requestFile(file.get(), QString());
            }
        } else if (record.type == QOvSdkTypedRecord::OvFolder) {
            std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(record.id, filesView));
            if (!folder) {
                fail(missingFolderMessage(record.id));
                break;
            }
            if (exporting) {
                ok = beginExportItem(record, QOvFilesSdkUtil::displayNameOf(folder.get()));
                ok = ok && createDirectories(folder.get(), m_destination, m_exports.last().tempPath);
            } else {
                ok = createDirectories(folder.get(), QString());
            }
        }
        if (!ok) {
            // Only the record that failed is marked, so finishExports() drops its partial copy
            // while records completed earlier can still land. Requests already accepted keep
            // running.
            if (m_currentItem >= 0)
                m_exports[m_currentItem].broken = true;
            break;
        }
    }
    // The walk is over and requests finish later, so they must find their record through
    // m_pendingItem and not through this index.
    m_currentItem = -1;
    // With requests still open, the last completion or a cancel gives this signal instead; giving
    // it here would end the task too early.
    if (m_pending.isEmpty())
        emit sig_finishLater();
}

QString QOvDownloadFilesDsTask::newTempPath() const
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const QString name = QStringLiteral(".ovexport-%1")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        // Sixteen hex digits padded with zeros: a random value of 255 gives
        // ".ovexport-00000000000000ff". The hidden item lies in the destination itself, so the
        // final step can be a plain rename.
        const QString path = QOvLocalName::childPath(m_destination, name);
        if (!path.isEmpty() && !downloadEntryExists(path, nullptr))
            return path;
    }
    // Empty tells beginExportItem() that no attempt gave a usable free name.
    return QString();
}

bool QOvDownloadFilesDsTask::beginExportItem(const QOvSdkTypedRecord& record, const QString& name)
{
    ExportItem item;
    item.id = record.id;
    item.folder = record.type == QOvSdkTypedRecord::OvFolder;
    item.finalPath = QOvLocalName::childPath(m_destination, QOvLocalName::fromAccountName(name));
    item.tempPath = newTempPath();
    // Appended before the paths are checked, so that the caller's broken mark lands on this
    // record. An entry without a hidden path is passed over by finishExports().
    m_exports.append(item);
    m_currentItem = m_exports.size() - 1;
    if (item.finalPath.isEmpty() || item.tempPath.isEmpty()) {
        fail(tr("Could not create directory: '%1'").arg(m_destination));
        return false;
    }
    return true;
}

// Ends in one of three ways: a local copy is copied to the export place, a file already local is
// left alone when nothing is exported, or a request goes to the core and its result arrives in
// slot_fileRequestCompleted(). True therefore means done or accepted, not downloaded.
bool QOvDownloadFilesDsTask::requestFile(OV::OvFileGroup* file, const QString& directory, const QString& targetPath)
{
    if (checkCancelled())
        return false;
    const QString name = QOvFilesSdkUtil::displayNameOf(file);
    const QString id = ovQString(file->getPath());
    QOvFilesSdkUtil* util = sdkUtil();
    const QString local = util ? util->localPathForFile(id, filesView) : QString();
    QString target;
    if (!directory.isEmpty()) {
        // A record exported by itself comes with its hidden path. A folder's member has none and
        // claims a name, which leaves an empty file there for the copy or download to fill.
        target = targetPath.isEmpty() ? claimExportPlace(directory, name, false) : targetPath;
        if (target.isEmpty()) {
            fail(tr("Could not copy '%1' to '%2'").arg(name, directory));
            return false;
        }
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            // The copy lands under the claimed name, never over another
            // file, and only a regular file is read (never through a link).
            ::unlink(QFile::encodeName(target).constData());
            ovplatform::DeclaredChanges declared;
            const bool copied = ovplatform::copyFile(QFile::encodeName(local).toStdString(),
                                                     QFile::encodeName(target).toStdString(), declared);
            if (copied)
                QOvLocalName::dropExecuteBits(target);
            else
                fail(tr("Could not copy '%1' to '%2'").arg(local, shownPath(target)));
            countOne();
            return copied;
        }
    }
    // downloadRecords() makes this test for single records only; members of a folder reach it
    // here.
    if (directory.isEmpty() && !local.isEmpty()) {
        countOne();
        return true;
    }
    if (m_singleFile) {
        // The total is set to two whatever the size of the file; slot_fileRequestCompleted() steps
        // the bar when the request ends and holds it for a moment.
        setProgressTotal(2);
        setProgressItem(tr("Downloading: '%1'").arg(name), tr("Please wait."));
    }
    OV::OvFileInfo* version = file->getLatestFileInfo();
    if (!version) {
        fail(tr("Could not find file details for file '%1'").arg(name));
        return false;
    }
    // The request below uses the file and version held by the listener, because version is deleted
    // right away and file belongs to a caller that frees it while the request may still run.
    auto* listener = new QOvFilesFileRequestListener(file, version, filesView);
    delete version;
    connect(listener, &QOvFilesFileRequestListener::sig_requestCompleted, this,
            &QOvDownloadFilesDsTask::slot_fileRequestCompleted);
    logLine(kDownloadLogInfo, QStringLiteral("QOvDownloadFilesDsTask::requestFile: id='%1', path='%2'").arg(id, target));
    // The core refuses for the size limit by setting this to "too large".
    int refusal = OV::OvFileModule::OV_REQUEST_REFUSED;
    // A missing module leaves refusal at its starting value, so the user gets the general text and
    // not the one about size.
    OV::OvFileModule* files = fileModule();
    const bool accepted = files && listener->fileGroup() && listener->fileInfo() &&
                          files->requestFile(listener->fileGroup(), listener->fileInfo(),
                                             ovWString(target).c_str(), filesView, listener, false, &refusal);
    if (accepted) {
        // From here the listener belongs to the pending set until removeRequest() lets it go. The
        // record's index is stored beside it, because m_currentItem will have moved on by the time
        // the request ends.
        m_pending.insert(listener, id);
        if (m_currentItem >= 0)
            m_pendingItem.insert(listener, m_currentItem);
        ++m_requests;
        return true;
    }
    // A refused listener never entered m_pending, so it is deleted directly and does not go
    // through removeRequest().
    disconnect(listener, nullptr, this, nullptr);
    delete listener;
    if (refusal == OV::OvFileModule::OV_REQUEST_TOO_LARGE)
        fail(tr("'%1' is too big to download in lite sync mode since it is larger than 2 GB.\nIf you full sync the "
                "folder, you will be able to download the file to this computer.")
                 .arg(name));
    else
        fail(tr("Unable to download file '%1'").arg(name));
    return false;
}

bool QOvDownloadFilesDsTask::createDirectories(OV::OvFolder* folder, const QString& parentDirectory,
                                               const QString& directoryPath)
{
    if (checkCancelled())
        return false;
    // Stays empty when nothing is exported; the walk then makes no directories and only requests
    // the files below.
    QString directory;
    if (!parentDirectory.isEmpty()) {
        // mkdir fails on anything already there, a link included: a member
        // folder takes the first free name its local name leads to; an item
        // written under its hidden name is named by the place it is for.
        directory = directoryPath.isEmpty()
                        ? claimExportPlace(parentDirectory, QOvFilesSdkUtil::displayNameOf(folder), true)
                        : directoryPath;
        // claimExportPlace() has already made a member's directory, so mkdir runs only for a path
        // given by the caller. If no place could be claimed, the message names the parent instead.
        if (directory.isEmpty() ||
            (!directoryPath.isEmpty() && ::mkdir(QFile::encodeName(directory).constData(), 0777) != 0)) {
            const QString shown = shownPath(directory);
            fail(tr("Could not create directory: '%1'").arg(shown.isEmpty() ? parentDirectory : shown));
            return false;
        }
    }
    countOne();
    std::unique_ptr<OV::OvFileFolderIterator> children(folder->getChildren());
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        bool ok = true;
        // Members are passed without a path of their own, so each one claims a place inside
        // directory. The first that fails ends the walk at every level above it.
        if (auto* member = dynamic_cast<OV::OvFolder*>(child.get()))
            ok = createDirectories(member, directory);
        else if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get()))
            ok = requestFile(file, directory);
        if (!ok)
            return false;
    }
    return true;
}

QString QOvDownloadFilesDsTask::claimExportPlace(const QString& directory, const QString& accountName, bool folder)
{
    const QString local = QOvLocalName::fromAccountName(accountName);
    // Number 0 stands for the plain name. On a file system that folds case, members "A" and "a"
    // collide: the first gets number 0, the second finds it taken and goes on to number 1. The
    // loop ends with a claimed path, with a failure other than a taken name, or when no further
    // name can be formed.
    for (int number = 0;; ++number) {
        const QString name = QOvLocalName::conflictName(local, number);
        const QString path = name.isEmpty() ? QString() : QOvLocalName::childPath(directory, name);
        if (path.isEmpty())
            return QString();
        bool taken = false;
        if (downloadClaimPath(path, folder, &taken)) {
            if (number > 0)
                logLine(kDownloadLogInfo, QStringLiteral("QOvDownloadFilesDsTask: '%1' exported as '%2': its name is "
                                                         "taken by another item")
                                              .arg(accountName, shownPath(path)));
            return path;
        }
        if (!taken)
            return QString();
    }
}

QString QOvDownloadFilesDsTask::shownPath(const QString& path) const
{
    // Messages should show the name the user expects, not the hidden one. Only the record's own
    // hidden path is replaced; other paths come back unchanged.
    if (m_currentItem >= 0 && path == m_exports.at(m_currentItem).tempPath)
        return m_exports.at(m_currentItem).finalPath;
    return path;
}

void QOvDownloadFilesDsTask::slot_fileRequestCompleted()
{
    auto* listener = qobject_cast<QOvFilesFileRequestListener*>(sender());
    // A completion that arrives for a request already removed, for instance by a cancel, is
    // ignored, so no request is counted twice.
    if (!listener || !m_pending.contains(listener))
        return;
    if (m_singleFile) {
        incrementProgress();
        QThread::msleep(kSingleFileFullBarMs);
    }
    logLine(kDownloadLogInfo,
            QStringLiteral("QOvDownloadFilesDsTask::fileRequestCompleted: id='%1'").arg(m_pending.value(listener)));
    // Read before removeRequest() drops the entry; -1 means that the request belongs to no
    // exported record.
    const int item = m_pendingItem.value(listener, -1);
    // One failed file breaks the whole record: an exported folder with three files, one of them
    // failed, is discarded and does not land incomplete.
    if (listener->outcome() != QOvFilesFileRequestListener::Completed) {
        ++m_failures;
        if (item >= 0)
            m_exports[item].broken = true;
    }
    removeRequest(listener);
    countOne();
    if (!m_pending.isEmpty())
        return;
    // After a cancel no failure text is given. Otherwise one failure out of 3 requests reads "1 of
    // the 3 files", 3 out of 3 reads "any of the 3 files", and a lone request has its own wording.
    if (m_failures > 0 && !checkCancelled()) {
        if (m_requests == 1)
            fail(tr("Unable to download the specified file."));
        else if (m_failures == m_requests)
            fail(tr("Unable to download any of the %1 files.").arg(m_requests));
        else
            fail(tr("Unable to download %1 of the %2 files.").arg(m_failures).arg(m_requests));
    }
    emit sig_finishLater();
}

void QOvDownloadFilesDsTask::removeRequest(QOvFilesFileRequestListener* listener)
{
    disconnect(listener, nullptr, this, nullptr);
    m_pending.remove(listener);
    m_pendingItem.remove(listener);
    // The listener may be the sender of the signal being handled, so it must outlive this call;
    // deleteLater() frees it once control is back in the event loop.
    listener->deleteLater();
}

void QOvDownloadFilesDsTask::onTaskCancelled()
{
    if (!m_pending.isEmpty())
        cancelFileRequests();
}

void QOvDownloadFilesDsTask::cancelFileRequests()
{
    OV::OvFileModule* files = fileModule();
    // A copy of the keys, because removeRequest() takes entries out of m_pending during the loop.
    const QList<QOvFilesFileRequestListener*> listeners = m_pending.keys();
    for (QOvFilesFileRequestListener* listener : listeners) {
        const QString id = m_pending.value(listener);
        std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(id, filesView));
        // A request that cannot be cancelled stays pending, and its normal completion still brings
        // the task to its end.
        if (!file || !files)
            continue;
        std::unique_ptr<OV::OvFileInfo> version(file->getLatestFileInfo());
        logLine(kDownloadLogInfo, QStringLiteral("QOvDownloadFilesDsTask::cancelFileRequest: id='%1'").arg(id));
        if (version && files->cancelFileRequest(file.get(), version.get())) {
            // The file never arrived in full, so the record it belongs to must not land.
            const int item = m_pendingItem.value(listener, -1);
            if (item >= 0)
                m_exports[item].broken = true;
            removeRequest(listener);
        }
    }
    // Requests that could not be cancelled hold the finish back; the last of them signals it from
    // the completion slot.
    if (m_pending.isEmpty()) {
        checkCancelled();
        emit sig_finishLater();
    }
}

void QOvDownloadFilesDsTask::cleanUp()
{
    finishExports();
}

void QOvDownloadFilesDsTask::finishExports()
{
    // A cancelled export lands nothing: records that were already complete under their hidden
    // names are removed as well.
    const bool cancelled = statusSnapshot().state == Cancelled;
    for (const ExportItem& item : qAsConst(m_exports)) {
        if (item.tempPath.isEmpty())
            continue;
        if (cancelled || item.broken) {
            downloadRemovePartial(item.tempPath);
            continue;
        }
        // The result says whether the hidden path is to be left alone, either because the item has
        // landed or because it is now the only copy at hand. False hands it over for removal.
        if (!commitExport(item))
            downloadRemovePartial(item.tempPath);
    }
    // A second call then finds no entries and does nothing.
    m_exports.clear();
}

bool QOvDownloadFilesDsTask::commitExport(const ExportItem& item)
{
    // Done while the item still has its hidden name, so its files do not appear under the final
    // name with execute bits set.
    downloadDropExecuteTree(item.tempPath);
    // Only an item the user agreed to replace is replaced, and never one
    // another item of this export just put there: any other item lands
    // under its name or the first free copy name beside it.
    if (replaceIds.contains(item.id) && !m_landed.contains(item.finalPath) &&
        downloadEntryExists(item.finalPath, nullptr)) {
        QString message;
        if (QOvLocalFileOps::replaceEntry(item.tempPath, item.finalPath, &message)) {
            // Recorded so that a later record with the same final path takes a copy name, even
            // when the user agreed to replace that path.
            m_landed.insert(item.finalPath);
            return true;
        }
        fail(message);
        // When the old item is in the Trash already, the new copy stays where
        // it is rather than losing both.
        return !downloadEntryExists(item.finalPath, nullptr);
    }
    const QString local = QFileInfo(item.finalPath).fileName();
    // If "report.txt" exists and was not to be replaced, number 0 fails as taken and number 1
    // supplies the next name to try. Each try is a real rename, so no gap opens between testing a
    // name and using it.
    for (int number = 0;; ++number) {
        const QString name = QOvLocalName::conflictName(local, number);
        const QString path = name.isEmpty() ? QString() : QOvLocalName::childPath(m_destination, name);
        if (path.isEmpty())
            break;
        // A rename that never replaces: a name taken meanwhile, or by an
        // earlier item on a file system that folds case, is left as it is.
        if (ovplatform::moveFile(QFile::encodeName(item.tempPath).toStdString(),
                                 QFile::encodeName(path).toStdString(), 0)) {
            if (number > 0)
                logLine(kDownloadLogInfo,
                        QStringLiteral("QOvDownloadFilesDsTask: '%1' exported as '%2': its name is taken")
                            .arg(item.finalPath, path));
            // The path actually used is recorded, which differs from finalPath when a copy name
            // was needed; a later record then cannot replace this one.
            m_landed.insert(path);
            return true;
        }
        // Another name helps only against a taken one; any other error would come back on each
        // try, so the loop ends.
        if (ovplatform::getLastError() != ovplatform::kErrAlreadyExists)
            break;
    }
    // Also reached when no further name could be formed. The false below lets finishExports()
    // remove the hidden copy.
    fail(tr("Could not copy '%1' to '%2'").arg(item.tempPath, item.finalPath));
    return false;
}
