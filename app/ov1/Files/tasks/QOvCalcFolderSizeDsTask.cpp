/*
 * Sums file sizes over a queue of account folders, then over local trees, into three running
 * totals. nextFolder() opens a view on the head of the queue and waits; proceed() only emits a
 * queued signal, and proceedLater() goes on to folderLoaded(), which adds the files, queues the
 * sub-folders, closes the view and calls nextFolder() again. Once the queue is empty, the added
 * local paths are walked and the task finishes.
 */
#include "QOvCalcFolderSizeDsTask.h"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderViews.h"
#include "QOvDsTaskSession.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"

namespace {

constexpr int kFolderSizeLogInfo = 6;
// Direct children only: each folder gets its own view.
constexpr int kFolderSizeDirectChildren = 1;

QString joinSizePaths(const QSet<QString>& paths)
{
    return QStringList(paths.values()).join(QLatin1Char(','));
}

} // namespace

QOvCalcFolderSizeDsTask::QOvCalcFolderSizeDsTask(quint64 itemId, const QString& folderId,
                                                 const QSet<QString>& excludePaths, const QSet<QString>& addedPaths,
                                                 QOvFilesTaskManager* manager)
    : QOvFilesDsTask(manager, QStringLiteral("QOvCalcFolderSizeDsTask"), QString(), QString()), m_itemId(itemId),
      m_folderId(folderId), m_excludePaths(excludePaths), m_addedPaths(addedPaths)
{
    logLine(kFolderSizeLogInfo, QStringLiteral("QOvCalcFolderSizeDsTask: folderId='%1', excludePaths='%2', addedPaths='%3'")
                                    .arg(folderId, joinSizePaths(excludePaths), joinSizePaths(addedPaths)));
}

void QOvCalcFolderSizeDsTask::run()
{
    ensureSession();
    // Queued: the next folder closes the view whose notification reports
    // this one, and a view closed from inside its own notification waits
    // for that notification to end, on this very thread.
    connect(this, &QOvCalcFolderSizeDsTask::sig_proceedLater, session, &QOvDsTaskSession::slot_proceedLater,
            Qt::QueuedConnection);
    m_queue = QStringList{m_folderId};
    nextFolder();
}

void QOvCalcFolderSizeDsTask::nextFolder()
{
    if (checkCancelled()) {
        emit sig_finishLater();
        return;
    }
    // The head is only read here; it stays queued while its view loads, and folderLoaded() takes
    // it off.
    if (!m_queue.isEmpty()) {
        OV::OvFilesView* view = openFilesView();
        if (view)
            view->openFolder(ovWString(m_queue.first()).c_str(), kFolderSizeDirectChildren);
        waitForFilesView();
        return;
    }
    addAddedPathSizes();
    emit sig_finishLater();
}

void QOvCalcFolderSizeDsTask::proceed()
{
    emit sig_proceedLater();
}

void QOvCalcFolderSizeDsTask::proceedLater()
{
    folderLoaded();
}

void QOvCalcFolderSizeDsTask::folderLoaded()
{
    // Taken off even when the view does not hold the folder: the sum is then 0, and the walk still
    // reports and moves on.
    const QString id = m_queue.takeFirst();
    std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(id, filesView));
    quint64 sum = 0;
    QOvFilesSdkUtil* util = sdkUtil();
    std::unique_ptr<OV::OvFileFolderIterator> children(folder ? folder->getChildren() : nullptr);
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get())) {
            std::unique_ptr<OV::OvFileInfo> version(file->getLatestFileInfo());
            // Only a positive size is added, as a negative one cast to quint64 would wrap to a
            // huge number.
            if (version && version->getTotalSize() > 0)
                sum += quint64(version->getTotalSize());
        } else if (auto* member = dynamic_cast<OV::OvFolder*>(child.get())) {
            const QString memberId = ovQString(member->getPath());
            if (!m_excludePaths.isEmpty()) {
                // Exclusion is inherited. The queue is breadth first, so a folder is marked before
                // its own members are looked at, and they are marked without a path lookup.
                if (m_excludedFolderIds.contains(id)) {
                    m_excludedFolderIds.insert(memberId);
                } else if (util) {
                    const QString mapped = util->mappedFsPath(memberId);
                    if (!mapped.isEmpty() && m_excludePaths.contains(mapped))
                        m_excludedFolderIds.insert(memberId);
                }
            }
            // Excluded folders are queued too, because their bytes belong in both m_sizeDs and
            // m_sizeDsExcluded.
            m_queue.append(memberId);
        }
    }
    // Iterator and folder were taken from the view, so they are released before closeFilesView().
    children.reset();
    folder.reset();
    m_sizeDs += sum;
    // With 100 bytes in the root and 40 in an excluded sub-folder, the reports carry 100 and 0,
    // then 140 and 40.
    if (m_excludedFolderIds.contains(id))
        m_sizeDsExcluded += sum;
    report();
    closeFilesView();
    nextFolder();
}

void QOvCalcFolderSizeDsTask::addAddedPathSizes()
{
    for (const QString& path : qAsConst(m_addedPaths)) {
        if (checkCancelled())
            return;
        addLocalTreeSize(path);
    }
}

void QOvCalcFolderSizeDsTask::addLocalTreeSize(const QString& localPath)
{
    if (!m_excludePaths.isEmpty() && m_excludePaths.contains(QDir::toNativeSeparators(localPath)))
        return;
    // One pass over the folder, each entry's status read relative to it (as
    // du does): sub-folders are entered after the folder is closed, so a
    // deep tree holds one open folder at a time. Links count their own size;
    // a link to a folder is neither entered nor counted. An unreadable
    // folder counts nothing.
    QStringList subFolders;
    quint64 sum = 0;
    // The root "/" already ends in a slash and stays as it is; "/home/a" becomes "/home/a/", ready
    // for an entry name.
    const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
    if (DIR* dir = ::opendir(QFile::encodeName(localPath).constData())) {
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (checkCancelled()) {
                ::closedir(dir);
                return;
            }
            const char* name = entry->d_name;
            // Skips "." and "..", which would make the walk enter itself or its parent without
            // end. Other dot names such as ".a" pass, so hidden entries are counted.
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct stat info {};
            // The entry itself is described, not what a link points to. One that cannot be read,
            // for instance because it was deleted since readdir() returned it, is left out.
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                subFolders << prefix + QFile::decodeName(name);
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                struct stat target {};
                // This second call follows the link. For a broken link it fails, so the link falls
                // through and its own size is counted.
                if (::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
                    continue;
            }
            sum += quint64(info.st_size);
        }
        ::closedir(dir);
    }
    for (const QString& folder : qAsConst(subFolders)) {
        if (checkCancelled())
            return;
        addLocalTreeSize(folder);
    }
    // Added after the sub-folders have added theirs, so m_sizeFsAdded grows from the deepest
    // folder up. A cancel above leaves without adding this folder's sum.
    m_sizeFsAdded += sum;
    report();
}

void QOvCalcFolderSizeDsTask::report()
{
    emit sig_dsFolderSize(m_itemId, m_folderId, m_sizeDs, m_sizeDsExcluded, m_sizeFsAdded);
}

void QOvCalcFolderSizeDsTask::cleanUp()
{
    // Takes back the connection made in run(); without a session there is none.
    if (session)
        disconnect(this, &QOvCalcFolderSizeDsTask::sig_proceedLater, session, &QOvDsTaskSession::slot_proceedLater);
}
