#include "QOvOpenFileDsTask.h"

#include "QOvFilesSdkUtil.h"
#include "QOvFilesTaskManager.h"
#include "QOvLocalFileOps.h"
#include "QOvLocalName.h"

void QOvFileDownloadHandler::slot_fileDownloaded(QOvOpenFileDsTask* pTask)
{
    if (pTask == m_task)
        m_task->openDownloadedFile();
}

QOvOpenFileDsTask::QOvOpenFileDsTask(const QOvSdkTypedRecord& record, QOvFilesTaskManager* manager,
                                     const QString& name)
    : QOvFilesDsTask(manager, name, tr("Opening File"), tr("Cannot Open File")), m_record(record)
{
}

// A task that ended freed its handler on its own thread (cleanUp); one
// left here belongs to a task whose thread stopped before its end.
QOvOpenFileDsTask::~QOvOpenFileDsTask() = default;

void QOvOpenFileDsTask::cleanUp()
{
    // On the handler's thread, after its last slot returned: emissions for
    // other tasks still queued for it go with it.
    if (m_handler && taskManager)
        disconnect(&taskManager->downloadWaitThread, nullptr, m_handler, nullptr);
    delete m_handler;
    m_handler = nullptr;
}

void QOvOpenFileDsTask::run()
{
    m_handler = new QOvFileDownloadHandler(this);
    openFilesViewWith({m_record});
    QOvFilesSdkUtil* util = sdkUtil();
    m_localPath = util ? util->mappedFsPath(m_record.id) : QString();
    if (m_localPath.isEmpty()) {
        m_temporaryCopy = true;
        if (util && util->setMonitoredTemp(m_record.id, filesView, true)) {
            m_localPath = util->tempMonitoredPath(m_record.id);
            m_temporaryArea = util->tempMonitoredArea();
        }
    }
    if (m_localPath.isEmpty() || !taskManager) {
        fail(tr("Cannot open the file.  It no longer exists."));
        emit sig_finishLater();
        return;
    }
    // The temporary path is built from a name any computer of the account
    // may set: one that leads out of the temporary area is never waited
    // for, changed or opened.
    if (m_temporaryCopy && !refuseTemporaryPath(QOvLocalName::checkTarget(m_temporaryArea, m_localPath)))
        return;
    taskManager->downloadWaitThread.setFsSyncModule(fsSyncModule());
    connect(&taskManager->downloadWaitThread, &QOvWaitForDownloadsThread::signal_fileDownloaded, m_handler,
            &QOvFileDownloadHandler::slot_fileDownloaded, Qt::AutoConnection);
    taskManager->downloadWaitThread.waitForDownload(this);
}

void QOvOpenFileDsTask::openDownloadedFile()
{
    if (m_handler)
        disconnect(&taskManager->downloadWaitThread, nullptr, m_handler, nullptr);
    if (checkCancelled()) {
        emit sig_finishLater();
        return;
    }
    // Checked again at the change: what stands there now is what is
    // changed and opened, and only a regular file below the area is.
    QString refusal;
    if (m_temporaryCopy && !QOvLocalName::dropExecuteBitsBelow(m_temporaryArea, m_localPath, &refusal) &&
        !refuseTemporaryPath(refusal))
        return;
    QString message;
    if (!QOvLocalFileOps::openPath(m_localPath, &message))
        fail(message);
    emit sig_finishLater();
}

bool QOvOpenFileDsTask::refuseTemporaryPath(const QString& refusal)
{
    if (refusal.isEmpty())
        return true;
    logLine(5, QStringLiteral("QOvOpenFileDsTask: %1").arg(refusal));
    fail(tr("Cannot open the file.  Its temporary copy is not a plain file in the temporary folder."));
    emit sig_finishLater();
    return false;
}

void QOvOpenFileDsTask::onTaskCancelled()
{
    if (!taskManager || !taskManager->downloadWaitThread.stopWaiting(this))
        return;
    if (m_handler)
        disconnect(&taskManager->downloadWaitThread, nullptr, m_handler, nullptr);
    checkCancelled();
    emit sig_finishLater();
}
