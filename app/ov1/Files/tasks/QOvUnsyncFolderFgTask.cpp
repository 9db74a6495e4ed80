/*
 * Asks the sync engine to stop syncing one root folder and turns its status reports into task
 * progress. The request hands the task over as listener; statusChanged carries each report to the
 * task's thread, where onStatus reads it. The task ends through a status of 0 or through the
 * silence timer, and m_ended turns whatever arrives after that into a no-op. Both ends stop
 * listening before they call finish.
 */
#include "QOvUnsyncFolderFgTask.h"

#include <QDir>
#include <QThread>

#include "OvFsSyncModule.h"
#include "OvSdkFsSyncStatusEvent.h"
#include "QOvStrings.h"

QOvUnsyncFolderFgTask::QOvUnsyncFolderFgTask(const QString& localPath, QOvFilesTaskManager* manager,
                                             const QString& rootFolderId)
    : QOvFilesFgTask(manager, QStringLiteral("QOvUnsyncFolderFgTask"), tr("Stop Syncing"),
                     tr("Error During Stop Sync")),
      m_rootId(ovWString(rootFolderId)), m_localPath(ovWString(localPath))
{
    cancellable = false;
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &QOvUnsyncFolderFgTask::onSilence);
}

QOvUnsyncFolderFgTask::~QOvUnsyncFolderFgTask()
{
    stopListening();
}

void QOvUnsyncFolderFgTask::stopListening()
{
    // The engine must not report to a listener that is gone; it waits for
    // a report in progress before it forgets this one. Done as the task
    // ends, while the plug-in that reaches the engine is surely there.
    if (!m_listening)
        return;
    m_listening = false;
    if (OV::OvFsSyncModule* fsSync = fsSyncModule())
        fsSync->unregisterStatusListener(this);
}

const wchar_t* QOvUnsyncFolderFgTask::getRootPath()
{
    return m_rootId.c_str();
}

void QOvUnsyncFolderFgTask::run()
{
    setStatusText(tr("Preparing to stop syncing%1").arg(ellipsis()));
    // Started ahead of the request, so the task still ends, by onSilence, when there is no sync
    // module.
    m_silence.start(silenceLimitMs);
    if (OV::OvFsSyncModule* fsSync = fsSyncModule()) {
        // Set before the call: a report made during it on this thread may already end the task,
        // and stopListening does nothing without the flag.
        m_listening = true;
        fsSync->stopSyncingRoot(m_rootId.c_str(), m_localPath.c_str(), this);
    }
}

void QOvUnsyncFolderFgTask::statusChanged(const OV::OvFsSyncStatusEvent* event)
{
    if (!event)
        return;
    // The event lives only for this call: its values travel, not it.
    const int status = event->getStatus();
    const QString path = event->getPath() ? ovQString(event->getPath()) : QString();
    if (QThread::currentThread() == thread())
        onStatus(status, path);
    else
        QMetaObject::invokeMethod(this, [this, status, path] { onStatus(status, path); }, Qt::QueuedConnection);
}

void QOvUnsyncFolderFgTask::onStatus(int status, const QString& path)
{
    // Reports queued before the end can still be delivered after it.
    if (m_ended)
        return;
    if (status == 0) {
        m_ended = true;
        m_silence.stop();
        stopListening();
        finish();
        return;
    }
    m_silence.start(silenceLimitMs);
    // The first non-zero status is the total, later ones only advance the item: 12, 11, 0 sets a
    // total of 12, shows one path, then finishes.
    if (!m_started) {
        m_started = true;
        setStatusText(QString());
        setProgressTotal(status);
        return;
    }
    setProgressItem(path, QString());
}

void QOvUnsyncFolderFgTask::onSilence()
{
    if (m_ended)
        return;
    m_ended = true;
    stopListening();
    fail(tr("The sync folder '%1' could not be stopped: the sync engine did not answer.  Please try again later.")
             .arg(QDir::toNativeSeparators(ovQString(m_localPath))));
    finish();
}
