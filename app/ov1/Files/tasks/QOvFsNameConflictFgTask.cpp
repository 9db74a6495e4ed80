/*
 * Feeds local paths by index to the name-conflict step it derives from, and gathers the ones that
 * step keeps, in the order they are kept.
 */
#include "QOvFsNameConflictFgTask.h"

#include <QCoreApplication>
#include <QFileInfo>

QOvFsNameConflictFgTask::QOvFsNameConflictFgTask(const QString& targetId, const QStringList& localPaths,
                                                 QOvFilesTaskManager* manager)
    : QOvNameConflictFgTask(targetId, localPaths.size(), manager, QStringLiteral("QOvFsNameConflictFgTask")),
      m_paths(localPaths)
{
    m_result.reserve(localPaths.size());
}

QString QOvFsNameConflictFgTask::inputName(int index)
{
    return QFileInfo(m_paths.at(index)).fileName();
}

// Returned with its three placeholders still open, to be filled for each conflict.
QString QOvFsNameConflictFgTask::promptText() const
{
    return QCoreApplication::translate("QObject",
                                       "Folder '%1' already contains a %2 named '%3'.  Do you want to replace it "
                                       "with this new one that you are moving?");
}
