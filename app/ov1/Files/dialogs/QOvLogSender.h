#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QOvShellInterface;
class QThread;

namespace OV {
class OvFolderModule;
class OvFsSyncModule;
} // namespace OV

// Sends the client's logs to the service's site: on the user's request
// (the send-log dialog) and on the server's (a log request record). It packs
// "ov1.log", "ov1.log.1" and, when asked, a core audit into "log.zip" in
// the data directory, fetches a seed from the admin host and posts the zip
// to the signed-in "sendlog" page as a multipart form. It also runs the
// audit of the Audit action and opens its folder.
//
// Made on the GUI thread, it lives from then on on a thread of its own
// whose loop runs its requests, so that uploads and audits never block the
// GUI; every slot is reached by a queued signal and handles one request
// at a time. Its owner ends it with shutDown, never with delete.
class QOvLogSender : public QObject
{
    Q_OBJECT
public:
    // The boundary between the parts of the upload's form.
    static const char* const kBoundary;

    // Any of the modules may be null: no audit then.
    QOvLogSender(QOvShellInterface* shell, OV::OvFolderModule* folderModule, OV::OvFsSyncModule* fsSyncModule);

    // GUI thread: ends the sender's thread once its current step is over
    // and deletes the sender there. The pointer is dangling afterwards.
    void shutDown();

    // "ov1.log" and "ov1.log.1" in the data directory; the archive sent.
    QString logPath() const;
    QString rotatedLogPath() const;
    QString zipPath() const;

    // The upload's body around the zip's bytes: the message part and the
    // file part's head, then the closing boundary.
    static QByteArray uploadBodyHead(const QString& message, const QString& zipFileName);
    static QByteArray uploadBodyTail();

signals:
    // A server's request was answered by the site: the core may mark it handled.
    void sig_logSent(QString strRecordId, QString strWorkspaceId);
    // Before (true) and after (false) the core writes an audit.
    void sig_showAuditDialog(bool bup);
    // The user's request failed; the text is for the user.
    void sig_logSendError(QString errorMsg);
    // The user's request was answered by the site.
    void sig_logSent();

public slots:
    void slot_getAudit();
    void slot_serverLogRequest(QString strRecordId, QString strWorkspaceId, QString strLocalWorkspaceId,
                               bool bpending, bool bauditToo);
    void slot_uiLogRequest(QString strTextMessage, bool bneedAudit);
    void slot_sendLogSeedRequestFinished(bool bError, QString strValue);

private slots:
    void slot_sendLogRequestFinished(bool bError, QString strValue);

private:
    void logRequest(const QString& message, bool userInitiated, const QString& recordId,
                    const QString& workspaceId, bool needAudit);
    // Runs the core's audit on this thread; the folder it wrote, or empty.
    QString prepareAudit(bool open);
    void uploadAddressReady(const QString& url);
    void sendLog(const QString& url);
    void fail(const QString& userText);
    void done();
    void trace(int level, const QString& text) const;

    QOvShellInterface* m_shell;
    OV::OvFolderModule* m_folderModule;
    OV::OvFsSyncModule* m_fsSyncModule;
    QThread* m_thread;
    // Lives on the GUI thread: what the sender asks of the shell's GUI
    // side (the signed page address, opening the audit) runs there.
    QPointer<QObject> m_guiSide;
    // Read on the GUI thread at construction, constant afterwards.
    QString m_dataDir;
    QString m_adminHost;

    QString m_recordId;
    QString m_workspaceId;
    QString m_localWorkspaceId;
    QString m_auditPath;
    QString m_message;
    bool m_busy = false;
    bool m_userInitiated = false;
    bool m_includeAudit = false;
};
