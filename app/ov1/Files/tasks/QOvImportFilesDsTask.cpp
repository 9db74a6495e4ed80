/*
 * Walks local paths and makes a record for each file and folder beneath an account folder. The run
 * method opens a files view, finds the target in it and passes each path to importEntry, which
 * recurses through importFolder. A false result from any level means stop: it climbs through every
 * open folder to the loop in run, which then still signals the finish. Records made before a
 * failure or a cancel are not undone here.
 */
#include "QOvImportFilesDsTask.h"

#include <memory>

#include <QDir>
#include <QFileInfo>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesSdkUtil.h"
#include "QOvLocalFileOps.h"
#include "QOvStrings.h"

namespace {

// A link is imported as the file it is, never entered as a folder.
bool importAsFile(const QFileInfo& info)
{
    return info.isSymLink() || info.isFile();
}

} // namespace

QOvImportFilesDsTask::QOvImportFilesDsTask(const QStringList& localPaths, const QString& targetFolderId, bool move,
                                           QOvFilesTaskManager* manager)
    : QOvFilesDsTask(manager, QStringLiteral("QOvImportFilesDsTask"), QString(), QString()),
      m_localPaths(localPaths),
      m_targetFolderId(targetFolderId),
      m_move(move)
{
}

QOvImportFilesDsTask::~QOvImportFilesDsTask() = default;

void QOvImportFilesDsTask::run()
{
    openFilesView();
    if (filesView)
        filesView->openFolder(ovWString(m_targetFolderId).c_str(), 0);
    std::unique_ptr<OV::OvFolder> target(QOvFilesSdkUtil::findInView(m_targetFolderId, filesView));
    if (!target) {
        fail(missingFolderMessage(m_targetFolderId));
        emit sig_finishLater();
        return;
    }
    // Counted up front so that the progress has a total before the first item is made.
    setProgressTotal(countLocalItems(m_localPaths));
    for (const QString& path : qAsConst(m_localPaths)) {
        if (checkCancelled())
            break;
        incrementProgress();
        if (!importEntry(target.get(), path))
            break;
    }
    // Released before the finish is signalled rather than at the end of the scope, so the folder
    // object is not held while the task finishes.
    target.reset();
    emit sig_finishLater();
}

// Anything else (a device, a socket) is passed over.
bool QOvImportFilesDsTask::importEntry(OV::OvFolder* folder, const QString& localPath)
{
    const QFileInfo info(localPath);
    // Tested before isDir, which follows links and would send a link to a folder into
    // importFolder.
    if (importAsFile(info))
        return importFile(folder, localPath);
    if (info.isDir())
        return importFolder(folder, localPath);
    return true;
}

bool QOvImportFilesDsTask::importFile(OV::OvFolder* folder, const QString& localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    if (QOvLocalFileOps::isIgnoredName(name))
        return true;
    OV::OvFileGroup* made = nullptr;
    // Without a view the status is 4 and made stays null, so the check below reports the failure
    // like any other.
    const int status = filesView ? filesView->createFile(ovWString(localPath).c_str(), nullptr, made, m_move) : 4;
    std::unique_ptr<OV::OvFileGroup> file(made);
    // Anything but 0 means the content did not reach the store.
    if (!file || status != 0) {
        fail(tr("Unable to create file: %1").arg(name));
        return false;
    }
    // The name and the parent folder are set first, so that the one save below stores the record
    // complete.
    QOvFilesSdkUtil::setDisplayName(name, file.get());
    folder->moveFile(file.get(), nullptr);
    if (!session || !session->saveRecord(file.get())) {
        fail(tr("Unable to create file: %1").arg(name));
        return false;
    }
    return true;
}

bool QOvImportFilesDsTask::importFolder(OV::OvFolder* folder, const QString& localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    QOvFilesSdkUtil* util = sdkUtil();
    std::unique_ptr<OV::OvFolder> made(
        util && session ? util->createFolder(filesView, folder, name, false, session->session) : nullptr);
    if (!made) {
        fail(tr("Unable to create folder: %1").arg(name));
        return false;
    }
    QOvDirIterator entries(localPath, QStringList(),
                           QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The folder itself was counted by the caller and its entries are counted here: a folder with
    // two files takes three steps.
    while (entries.hasNext()) {
        const QString entry = entries.next();
        // A cancel returns false like a failure but sets no error message.
        if (checkCancelled())
            return false;
        incrementProgress();
        if (!importEntry(made.get(), entry))
            return false;
    }
    return true;
}
