#include "QOvQueryFilesDsTask.h"

#include <memory>

#include <QMutexLocker>

#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFolderViews.h"
#include "QOvFilesSdkUtil.h"
#include "QOvStrings.h"

QOvQueryFilesDsTask::QOvQueryFilesDsTask(const QList<QOvSdkRecordParentPair>& pairs, QOvFilesTaskManager* manager,
                                         const QString& text)
    : QOvFilesDsTask(manager, QStringLiteral("QOvQueryFilesDsTask"), text, text), m_pairs(pairs)
{
    // A task cancelled before it ran ends without a session: its end still
    // releases the caller, on the thread that ended it.
    connect(this, &QOvTask::sig_taskCompleted, this, [this] { releaseResults(false); }, Qt::DirectConnection);
}

QOvQueryFilesDsTask::~QOvQueryFilesDsTask() = default;

void QOvQueryFilesDsTask::run()
{
    QList<QOvSdkTypedRecord> records;
    records.reserve(m_pairs.size());
    for (const QOvSdkRecordParentPair& pair : qAsConst(m_pairs))
        records.append(pair.record);
    bool anyFolder = false;
    openFilesViewWith(records, &anyFolder);
    if (anyFolder)
        waitForFilesView();
    else
        expandRecords();
}

void QOvQueryFilesDsTask::proceed()
{
    expandRecords();
}

void QOvQueryFilesDsTask::expandRecords()
{
    bool complete = true;
    for (const QOvSdkRecordParentPair& pair : qAsConst(m_pairs)) {
        if (pair.record.type != QOvSdkTypedRecord::OvFolder) {
            m_results.append(pair);
            continue;
        }
        std::unique_ptr<OV::OvFolder> folder(QOvFilesSdkUtil::findInView(pair.record.id, filesView));
        if (!folder) {
            fail(missingFolderMessage(pair.record.id));
            complete = false;
            break;
        }
        if (!expandFolder(folder.get(), pair.parent.id)) {
            complete = false;
            break;
        }
    }
    releaseResults(complete);
    emit sig_finishLater();
}

bool QOvQueryFilesDsTask::expandFolder(OV::OvFolder* folder, const QString& parentId)
{
    if (checkCancelled())
        return false;
    const QString id = ovQString(folder->getPath());
    m_names.insert(id, QOvFilesSdkUtil::displayNameOf(folder));
    m_results.append(QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id),
                                            QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, parentId)));
    std::unique_ptr<OV::OvFileFolderIterator> children(folder->getChildren());
    while (children && children->hasNext()) {
        std::unique_ptr<OV::OvRecord> child(children->next());
        if (auto* member = dynamic_cast<OV::OvFolder*>(child.get())) {
            if (!expandFolder(member, id))
                return false;
        } else if (auto* file = dynamic_cast<OV::OvFileGroup*>(child.get())) {
            const QString fileId = ovQString(file->getPath());
            m_names.insert(fileId, QOvFilesSdkUtil::displayNameOf(file));
            m_results.append(QOvSdkRecordParentPair(QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, fileId),
                                                    QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id)));
        }
    }
    return true;
}

void QOvQueryFilesDsTask::releaseResults(bool complete)
{
    {
        QMutexLocker lock(&m_handshake);
        // Once per task; a caller that gave up waiting is not waited for.
        if (m_released || m_abandoned)
            return;
        m_released = true;
        m_complete = complete;
        resultsReady.release();
    }
    // The caller copies the result while this thread holds; it is never
    // read and changed at once.
    resultsTaken.acquire();
}

// Every end passes here, a cancel during the view's load included: the
// caller is released with what there is, so it never waits for ever.
void QOvQueryFilesDsTask::cleanUp()
{
    releaseResults(false);
}

bool QOvQueryFilesDsTask::takeResults(QList<QOvSdkRecordParentPair>* results, int timeoutMs,
                                      QHash<QString, QString>* names)
{
    if (!resultsReady.tryAcquire(1, timeoutMs)) {
        QMutexLocker lock(&m_handshake);
        // Released between the time-out and the lock: taken after all.
        if (!resultsReady.tryAcquire()) {
            m_abandoned = true;
            return false;
        }
    }
    const bool complete = m_complete;
    if (results)
        *results = m_results;
    if (names)
        *names = m_names;
    resultsTaken.release();
    return complete;
}
