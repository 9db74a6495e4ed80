#pragma once

#include <string>

#include <QString>
#include <QTimer>

#include "OvFsSyncStatusListener.h"
#include "QOvFilesTask.h"

namespace OV {
class OvFsSyncStatusEvent;
}

// Stops the sync of one root folder of this computer and follows the sync
// engine's report of the local entries it lets go, until it says it is done.
// Cannot be cancelled (a half-stopped folder is worse than either end).
// Lives on the GUI thread; the engine may report from its own thread, and
// each report is handed over to the GUI thread.
class QOvUnsyncFolderFgTask : public QOvFilesFgTask, public OV::OvFsSyncStatusListener
{
    Q_OBJECT
public:
    QOvUnsyncFolderFgTask(const QString& localPath, QOvFilesTaskManager* manager, const QString& rootFolderId);
    ~QOvUnsyncFolderFgTask() override;

    // OV::OvFsSyncStatusListener
    const wchar_t* getRootPath() override;
    void statusChanged(const OV::OvFsSyncStatusEvent* event) override;

    // How long the engine may stay silent (before its first report or
    // between two) before the task fails: an engine that is not ready never
    // acts on the request, and the user would wait for ever. A minute
    // unless set before the task runs.
    int silenceLimitMs = 60000;

protected:
    void run() override;

private:
    void onStatus(int status, const QString& path);
    void onSilence();
    void stopListening();

    bool m_started = false;
    bool m_ended = false;
    bool m_listening = false;
    std::wstring m_rootId;
    std::wstring m_localPath;
    QTimer m_silence;
};
