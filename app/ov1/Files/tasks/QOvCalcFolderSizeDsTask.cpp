#include "QOvCalcFolderSizeDsTask.h"

#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const QString id = m_queue.takeFirst();
    std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(id, filesView));
    quint64 sum = 0;
    QOvFilesSdkUtil* util = sdkUtil();
    std::unique_ptr<OV::OvFileFolderIterator> children(folder ? folder->getChildren() : nullptr);
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get())) {
            std::unique_ptr<OV::OvFileInfo> version(file->getLatestFileInfo());
            if (version && version->getTotalSize() > 0)
                sum += quint64(version->getTotalSize());
        } else if (auto* member = dynamic_cast<OV::OvFolder*>(child.get())) {
            const QString memberId = ovQString(member->getPath());
            if (!m_excludePaths.isEmpty()) {
                if (m_excludedFolderIds.contains(id)) {
                    m_excludedFolderIds.insert(memberId);
                } else if (util) {
                    const QString mapped = util->mappedFsPath(memberId);
                    if (!mapped.isEmpty() && m_excludePaths.contains(mapped))
                        m_excludedFolderIds.insert(memberId);
                }
            }
            m_queue.append(memberId);
        }
    }
    children.reset();
    folder.reset();
    m_sizeDs += sum;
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
    const QDir dir(localPath);
    const QFileInfoList directories = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : directories) {
        if (checkCancelled())
            return;
        if (!entry.isSymLink())
            addLocalTreeSize(entry.filePath());
    }
    quint64 sum = 0;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : files) {
        if (checkCancelled())
            return;
        // A link counts its own size, never its target's.
        struct stat info {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) == 0)
            sum += quint64(info.st_size);
    }
    m_sizeFsAdded += sum;
    report();
}

void QOvCalcFolderSizeDsTask::report()
{
    emit sig_dsFolderSize(m_itemId, m_folderId, m_sizeDs, m_sizeDsExcluded, m_sizeFsAdded);
}

void QOvCalcFolderSizeDsTask::cleanUp()
{
    if (session)
        disconnect(this, &QOvCalcFolderSizeDsTask::sig_proceedLater, session, &QOvDsTaskSession::slot_proceedLater);
}
