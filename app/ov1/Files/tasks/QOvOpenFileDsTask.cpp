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
        if (util && util->setMonitoredTemp(m_record.id, filesView, true))
            m_localPath = util->tempMonitoredPath(m_record.id);
    }
    if (m_localPath.isEmpty() || !taskManager) {
        fail(tr("Cannot open the file.  It no longer exists."));
        emit sig_finishLater();
        return;
    }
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
    if (m_temporaryCopy)
        QOvLocalName::dropExecuteBits(m_localPath);
    QString message;
    if (!QOvLocalFileOps::openPath(m_localPath, &message))
        fail(message);
    emit sig_finishLater();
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
