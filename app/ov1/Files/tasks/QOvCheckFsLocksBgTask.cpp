/*
 * Checks local paths for locks and fails the task with the first reason found. run() goes by the
 * reason text and not by the result of checkPaths(), which is also false after a cancel between
 * two paths, when the reason is still empty.
 */
#include "QOvCheckFsLocksBgTask.h"

#include <QFileInfo>

#include "QOvLocalFileOps.h"

QOvCheckFsLocksBgTask::QOvCheckFsLocksBgTask(const QStringList& paths, QOvFilesTaskManager* taskManager)
    : QOvFilesBgTask(taskManager, QStringLiteral("QOvCheckFsLocksBgTask"), QString(), QString()), m_paths(paths)
{
}

void QOvCheckFsLocksBgTask::run()
{
    QString reason;
    checkPaths(m_paths, &reason);
    if (!reason.isEmpty())
        fail(reason);
    finish();
}

bool QOvCheckFsLocksBgTask::checkPaths(const QStringList& paths, QString* reason)
{
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        if (checkCancelled())
            return false;
        const QFileInfo info(path);
        // Links are tested first because isDir() follows them: a link to a folder is checked as
        // one item, not as a tree.
        if (info.isSymLink() || info.isFile()) {
            if (!QOvLocalFileOps::checkFileNotLocked(path, reason))
                return false;
        } else if (info.isDir()) {
            if (!checkFolder(path, reason))
                return false;
        }
    }
    return true;
}

bool QOvCheckFsLocksBgTask::checkFolder(const QString& path, QString* reason)
{
    return QOvLocalFileOps::checkFolderTreeNotLocked(path, reason, [this] { return checkCancelled(); });
}
