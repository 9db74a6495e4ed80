#pragma once

#include <functional>
#include <utility>

#include <QString>
#include <QStringList>

#include "QOvFilesTask.h"

// Copies or moves local files and folders into an existing local directory
// (an import into a synced folder). A name still taken in the destination
// is tried again for a while (an import may be freeing it), then given up;
// the task then fails naming every source it could not bring over, after
// bringing over the rest. A move onto another file system copies, checks
// the copy, and only then deletes the source; it keeps every file, the
// names a copy leaves out (Thumbs.db ...) included. Linked folders are
// copied as links, never followed. Pipes, sockets and devices are never
// opened: they are skipped, stay where they are and are named in the
// task's failure text, so an import never waits on one.
class QOvCopyFsFilesBgTask : public QOvFilesBgTask
{
public:
    QOvCopyFsFilesBgTask(const QStringList& sourcePaths, const QString& destination, bool move,
                         QOvFilesTaskManager* taskManager, const QString& title = QString(),
                         const QString& errorTitle = QString());

    // Attempts at a taken name; between two of them the task waits (half a
    // second unless another wait is set, on the task's thread).
    static constexpr int kNameAttempts = 20;
    void setRetryWait(std::function<void()> wait) { m_retryWait = std::move(wait); }

protected:
    void run() override;

private:
    enum Outcome { Done, NameTaken, Stopped };
    Outcome transfer(const QString& source, const QString& target);
    bool moveAcross(const QString& source, const QString& target, bool folder);
    bool copyFolder(const QString& sourceParent, const QString& name, const QString& destination);
    bool copyLink(const QString& source, const QString& target);
    bool sameTree(const QString& source, const QString& copy);

    QStringList m_sources;
    QString m_destination;
    bool m_move;
    // Pipes, sockets and devices met, left where they are.
    QStringList m_skipped;
    std::function<void()> m_retryWait;
};
