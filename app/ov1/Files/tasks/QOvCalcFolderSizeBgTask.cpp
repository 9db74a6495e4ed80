/*
 * Walks a local folder tree depth first and emits the running total after each folder's own files
 * are added. run() starts at the root; addFolderSize() calls itself for the sub-folders before it
 * sums files, so the root reports last. A cancel is noticed at the next entry, and the calls then
 * unwind.
 */
#include "QOvCalcFolderSizeBgTask.h"

#include <QDir>
#include <QFileInfo>

#include "QOvLocalFileOps.h"
#include "QOvLoggerInterface.h"
#include "QOvUiUtil.h"

QOvCalcFolderSizeBgTask::QOvCalcFolderSizeBgTask(quint64 itemId, const QString& rootPath,
                                                 const QSet<QString>& excludedPaths, QOvFilesTaskManager* taskManager)
    : QOvFilesBgTask(taskManager, QStringLiteral("QOvCalcFolderSizeBgTask"), QString(), QString()),
      m_excludedPaths(excludedPaths),
      m_rootPath(rootPath),
      m_itemId(itemId)
{
    if (uiLogger && uiLogger->logLevel() >= 6) {
        uiLogger->log(6, QStringLiteral("QOvCalcFolderSizeBgTask: path='%1', excludePaths='%2'")
                             .arg(rootPath, QOvLocalFileOps::joinStrings(excludedPaths)));
    }
}

void QOvCalcFolderSizeBgTask::run()
{
    addFolderSize(m_rootPath);
    finish();
}

void QOvCalcFolderSizeBgTask::addFolderSize(const QString& path)
{
    // A hit returns before any signal, so an excluded folder sends no report of its own, even when
    // it is the root.
    if (!m_excludedPaths.isEmpty() && m_excludedPaths.contains(QDir::toNativeSeparators(path)))
        return;
    {
        QOvDirIterator dirs(path, QStringList(), QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (dirs.hasNext()) {
            const QString dir = dirs.next();
            if (checkCancelled())
                return;
            if (!dirs.fileInfo().isSymLink())
                addFolderSize(dir);
        }
    }
    quint64 sum = 0;
    {
        QOvDirIterator files(path, QStringList(), QDir::Files);
        while (files.hasNext()) {
            files.next();
            if (checkCancelled())
                return;
            sum += static_cast<quint64>(files.fileInfo().size());
        }
    }
    // A request that came while a deeper folder was summed ends the task
    // here too, without a partial total.
    if (checkCancelled())
        return;
    // The folders below have already added theirs: with 10 bytes in a/b, 5 in a and 1 in the root,
    // the signals carry 10, 15 and 16.
    m_total += sum;
    emit sig_fsFolderSize(m_itemId, m_rootPath, m_total);
}
