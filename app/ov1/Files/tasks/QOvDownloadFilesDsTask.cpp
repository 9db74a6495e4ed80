#include "QOvDownloadFilesDsTask.h"

#include <cerrno>
#include <memory>

#include <sys/stat.h>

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
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        downloadDropExecuteTree(path + QLatin1Char('/') + entry);
}

// Removes a partial copy the task made; links inside are removed, never
// followed.
void downloadRemovePartial(const QString& path)
{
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
            if (!exporting && util && !util->localPathForFile(record.id, filesView).isEmpty())
                continue;
            std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(record.id, filesView));
            if (!file) {
                fail(missingFileMessage(record.id));
                break;
            }
            if (exporting) {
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
            if (m_currentItem >= 0)
                m_exports[m_currentItem].broken = true;
            break;
        }
    }
    m_currentItem = -1;
    if (m_pending.isEmpty())
        emit sig_finishLater();
}

QString QOvDownloadFilesDsTask::newTempPath() const
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const QString name = QStringLiteral(".ovexport-%1")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QString path = QOvLocalName::childPath(m_destination, name);
        if (!path.isEmpty() && !downloadEntryExists(path, nullptr))
            return path;
    }
    return QString();
}

bool QOvDownloadFilesDsTask::beginExportItem(const QOvSdkTypedRecord& record, const QString& name)
{
    ExportItem item;
    item.id = record.id;
    item.folder = record.type == QOvSdkTypedRecord::OvFolder;
    item.finalPath = QOvLocalName::childPath(m_destination, QOvLocalName::fromAccountName(name));
    item.tempPath = newTempPath();
    m_exports.append(item);
    m_currentItem = m_exports.size() - 1;
    if (item.finalPath.isEmpty() || item.tempPath.isEmpty()) {
        fail(tr("Could not create directory: '%1'").arg(m_destination));
        return false;
    }
    return true;
}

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
        target = targetPath.isEmpty()
                     ? QOvLocalName::childPath(directory, QOvLocalName::fromAccountName(name))
                     : targetPath;
        if (target.isEmpty()) {
            fail(tr("Could not copy '%1' to '%2'").arg(name, directory));
            return false;
        }
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            const bool copied = QFile::copy(local, target);
            if (copied)
                QOvLocalName::dropExecuteBits(target);
            else
                fail(tr("Could not copy '%1' to '%2'").arg(local, shownPath(target)));
            countOne();
            return copied;
        }
    }
    if (directory.isEmpty() && !local.isEmpty()) {
        countOne();
        return true;
    }
    if (m_singleFile) {
        setProgressTotal(2);
        setProgressItem(tr("Downloading: '%1'").arg(name), tr("Please wait."));
    }
    OV::OvFileInfo* version = file->getLatestFileInfo();
    if (!version) {
        fail(tr("Could not find file details for file '%1'").arg(name));
        return false;
    }
    auto* listener = new QOvFilesFileRequestListener(file, version, filesView);
    delete version;
    connect(listener, &QOvFilesFileRequestListener::sig_requestCompleted, this,
            &QOvDownloadFilesDsTask::slot_fileRequestCompleted);
    logLine(kDownloadLogInfo, QStringLiteral("QOvDownloadFilesDsTask::requestFile: id='%1', path='%2'").arg(id, target));
    // The core refuses for the size limit by setting this to "too large".
    int refusal = OV::OvFileModule::OV_REQUEST_REFUSED;
    OV::OvFileModule* files = fileModule();
    const bool accepted = files && listener->fileGroup() && listener->fileInfo() &&
                          files->requestFile(listener->fileGroup(), listener->fileInfo(),
                                             ovWString(target).c_str(), filesView, listener, false, &refusal);
    if (accepted) {
        m_pending.insert(listener, id);
        if (m_currentItem >= 0)
            m_pendingItem.insert(listener, m_currentItem);
        ++m_requests;
        return true;
    }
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
    QString directory;
    if (!parentDirectory.isEmpty()) {
        directory = directoryPath.isEmpty()
                        ? QOvLocalName::childPath(parentDirectory,
                                                  QOvLocalName::fromAccountName(QOvFilesSdkUtil::displayNameOf(folder)))
                        : directoryPath;
        // mkdir fails on anything already there, a link included. An item
        // written under its hidden name is named by the place it is for.
        if (directory.isEmpty() || ::mkdir(QFile::encodeName(directory).constData(), 0777) != 0) {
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
        if (auto* member = dynamic_cast<OV::OvFolder*>(child.get()))
            ok = createDirectories(member, directory);
        else if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get()))
            ok = requestFile(file, directory);
        if (!ok)
            return false;
    }
    return true;
}

QString QOvDownloadFilesDsTask::shownPath(const QString& path) const
{
    if (m_currentItem >= 0 && path == m_exports.at(m_currentItem).tempPath)
        return m_exports.at(m_currentItem).finalPath;
    return path;
}

void QOvDownloadFilesDsTask::slot_fileRequestCompleted()
{
    auto* listener = qobject_cast<QOvFilesFileRequestListener*>(sender());
    if (!listener || !m_pending.contains(listener))
        return;
    if (m_singleFile) {
        incrementProgress();
        QThread::msleep(kSingleFileFullBarMs);
    }
    logLine(kDownloadLogInfo,
            QStringLiteral("QOvDownloadFilesDsTask::fileRequestCompleted: id='%1'").arg(m_pending.value(listener)));
    const int item = m_pendingItem.value(listener, -1);
    if (listener->outcome() != QOvFilesFileRequestListener::Completed) {
        ++m_failures;
        if (item >= 0)
            m_exports[item].broken = true;
    }
    removeRequest(listener);
    countOne();
    if (!m_pending.isEmpty())
        return;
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
    const QList<QOvFilesFileRequestListener*> listeners = m_pending.keys();
    for (QOvFilesFileRequestListener* listener : listeners) {
        const QString id = m_pending.value(listener);
        std::unique_ptr<OV::OvFileGroup> file(QOvFilesSdkUtil::fileGroupInView(id, filesView));
        if (!file || !files)
            continue;
        std::unique_ptr<OV::OvFileInfo> version(file->getLatestFileInfo());
        logLine(kDownloadLogInfo, QStringLiteral("QOvDownloadFilesDsTask::cancelFileRequest: id='%1'").arg(id));
        if (version && files->cancelFileRequest(file.get(), version.get())) {
            const int item = m_pendingItem.value(listener, -1);
            if (item >= 0)
                m_exports[item].broken = true;
            removeRequest(listener);
        }
    }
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
    const bool cancelled = statusSnapshot().state == Cancelled;
    for (const ExportItem& item : qAsConst(m_exports)) {
        if (item.tempPath.isEmpty())
            continue;
        if (cancelled || item.broken) {
            downloadRemovePartial(item.tempPath);
            continue;
        }
        if (!commitExport(item))
            downloadRemovePartial(item.tempPath);
    }
    m_exports.clear();
}

bool QOvDownloadFilesDsTask::commitExport(const ExportItem& item)
{
    downloadDropExecuteTree(item.tempPath);
    if (downloadEntryExists(item.finalPath, nullptr) && !replaceIds.contains(item.id)) {
        fail(tr("Could not copy '%1' to '%2'").arg(item.tempPath, item.finalPath));
        return false;
    }
    QString message;
    if (QOvLocalFileOps::replaceEntry(item.tempPath, item.finalPath, &message))
        return true;
    fail(message);
    // When the old item is in the Trash already, the new copy stays where
    // it is rather than losing both.
    return !downloadEntryExists(item.finalPath, nullptr);
}
