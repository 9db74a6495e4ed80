/*
 * Runs one log upload at a time as a chain of asynchronous steps on the sender's own thread. A
 * request from the user or the server enters logRequest, which takes the audit if asked and
 * requests a seed; the seed goes to the GUI thread to be turned into an address, and sendLog then
 * zips the files and posts them. The member fields hold the current request between the steps, and
 * m_busy marks them as taken. Each way out, good or bad, ends in done, which frees them for the
 * next request.
 */
#include "QOvLogSender.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QNetworkRequest>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "OvFolderModule.h"
#include "OvFsSyncModule.h"
#include "OvSession.h"
#include "QOvHttpUtil.h"
#include "QOvLocalFileOps.h"
#include "QOvLogZip.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvWebPageKeys.h"

// The form's head, its tail and the Content-type header must agree on this text, so they all read
// it from here.
const char* const QOvLogSender::kBoundary = "AaB03x";

namespace {

const char* const kLogFileName = "ov1.log";
const char* const kRotatedLogFileName = "ov1.log.1";
// Used twice: for the archive in the data directory and as the file name given in the form.
const char* const kZipFileName = "log.zip";
// What the core names the folders its audits write.
const char* const kAuditFolderPrefix = "audit.";

// One text for several failures: not signed in, no seed, no address, or an upload that did not
// succeed.
QString connectFailedText()
{
    return QOvLogSender::tr("Unable to connect to the web server.  Please try again later.");
}

// The upload's body as one device: the form's head, the zip file and the
// closing boundary, read in turn without copying the zip into memory (a
// large log must not cost its size in RAM, nor break a 2 GiB buffer).
// Random access, so that the network layer may rewind it for a retry.
class LogUploadBody : public QIODevice
{
public:
    LogUploadBody(QByteArray head, QFile* zip, QByteArray tail, QObject* parent)
        : QIODevice(parent), m_head(std::move(head)), m_zip(zip), m_tail(std::move(tail))
    {
        // The body takes over the zip file, so deleting the body also closes and frees it.
        m_zip->setParent(this);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_head.size() + m_zip->size() + m_tail.size(); }
    // A position equal to size() is allowed and means the end; anything outside 0 to size() is
    // refused before the base class moves.
    bool seek(qint64 pos) override { return pos >= 0 && pos <= size() && QIODevice::seek(pos); }

protected:
    // Fills the buffer across the borders of the three parts, finding the part for each pass from
    // the absolute position. Returns 0 when the position is already at the end.
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 written = 0;
        qint64 at = pos();
        // With a head of 200 bytes, a zip of 1000 and a tail of 12, a read of 4096 from position
        // 150 takes 50 bytes of head, then 1000 of zip, then 12 of tail, and returns 1062.
        while (written < maxSize && at < size()) {
            qint64 got = 0;
            if (at < m_head.size()) {
                got = std::min<qint64>(maxSize - written, m_head.size() - at);
                std::memcpy(data + written, m_head.constData() + at, static_cast<size_t>(got));
            } else if (at < m_head.size() + m_zip->size()) {
                // The zip is positioned on each pass, so a rewind of the body needs no extra step
                // for the file.
                if (!m_zip->seek(at - m_head.size()))
                    return written > 0 ? written : -1;
                got = m_zip->read(data + written, maxSize - written);
                // A zip that ends early or cannot be read must end the loop, or it would spin at
                // the same position. Bytes already gathered are still delivered; the error shows
                // only when there are none.
                if (got <= 0)
                    return written > 0 ? written : -1;
            } else {
                const qint64 off = at - m_head.size() - m_zip->size();
                got = std::min<qint64>(maxSize - written, m_tail.size() - off);
                std::memcpy(data + written, m_tail.constData() + off, static_cast<size_t>(got));
            }
            written += got;
            at += got;
        }
        return written;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    QFile* m_zip;
    QByteArray m_tail;
};

} // namespace

// The object has no parent, as moveToThread requires. m_guiSide is not moved: it stays on the
// constructing thread, which is what makes calls queued to it run there. Without a shell the admin
// host stays empty, and logRequest turns each request down.
QOvLogSender::QOvLogSender(QOvShellInterface* shell, OV::OvFolderModule* folderModule,
                           OV::OvFsSyncModule* fsSyncModule)
    : m_shell(shell), m_folderModule(folderModule), m_fsSyncModule(fsSyncModule), m_thread(new QThread),
      m_guiSide(new QObject)
{
    if (m_shell) {
        m_dataDir = QDir::fromNativeSeparators(m_shell->dataDirectory());
        m_adminHost = m_shell->adminHostName();
    }
    m_thread->setObjectName(QStringLiteral("QOvLogSender"));
    // Deleted on its own thread when that ends, with the requests it made
    // there (QThread runs the deferred deletes as it finishes).
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater, Qt::DirectConnection);
    // Moved before the thread starts, so that queued slots run on the new thread from the first
    // one on.
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

void QOvLogSender::shutDown()
{
    // Read before the thread ends: the sender is deleted as it does.
    QThread* thread = m_thread;
    QObject* guiSide = m_guiSide.data();
    // The interruption is requested first, so that a zip being written can notice it; quit then
    // ends the event loop after the current step. wait blocks the caller until the thread has
    // finished, and only then may the thread object be deleted.
    thread->requestInterruption();
    thread->quit();
    thread->wait();
    // What the sender still asked of the GUI side is dropped with it.
    delete guiSide;
    delete thread;
}

QString QOvLogSender::logPath() const
{
    return QDir(m_dataDir).absoluteFilePath(QLatin1String(kLogFileName));
}

QString QOvLogSender::rotatedLogPath() const
{
    return QDir(m_dataDir).absoluteFilePath(QLatin1String(kRotatedLogFileName));
}

QString QOvLogSender::zipPath() const
{
    return QDir(m_dataDir).absoluteFilePath(QLatin1String(kZipFileName));
}

// Two parts, each a boundary line, its header lines, an empty line and the content. The text stops
// right after the second empty line, where the zip's bytes must follow directly.
QByteArray QOvLogSender::uploadBodyHead(const QString& message, const QString& zipFileName)
{
    const QByteArray boundary(kBoundary);
    QByteArray head;
    head += "--" + boundary + "\r\n";
    head += "content-disposition: form-data; name=\"message\"\r\n";
    head += "\r\n";
    // UTF-8: the user's own words, in whatever script, reach the site whole.
    head += message.toUtf8();
    head += "\r\n";
    head += "--" + boundary + "\r\n";
    head += "content-disposition: form-data; name=\"userfile\"; filename=\"" + zipFileName.toUtf8() + "\"\r\n";
    head += "Content-Transfer-Encoding: binary\r\n";
    head += "\r\n";
    return head;
}

QByteArray QOvLogSender::uploadBodyTail()
{
    // The leading line break belongs to the boundary and not to the zip. With the 6-character
    // boundary the tail is 4 + 6 + 2 = 12 bytes.
    return "\r\n--" + QByteArray(kBoundary) + "--";
}

// A smaller level is more important: with the shell's level at 5, texts of level 5 are written and
// those of level 6 are dropped.
void QOvLogSender::trace(int level, const QString& text) const
{
    if (m_shell && m_shell->logLevel() >= level)
        m_shell->log(level, text);
}

// Leaves m_busy and m_auditPath alone, so it may run between the steps of an upload without
// changing what that upload sends or removes.
void QOvLogSender::slot_getAudit()
{
    prepareAudit(true);
}

void QOvLogSender::slot_serverLogRequest(QString strRecordId, QString strWorkspaceId, QString strLocalWorkspaceId,
                                         bool bpending, bool bauditToo)
{
    trace(6, QStringLiteral("QOvLogSender::slot_serverLogRequest for workspace id '%1', local workspace id is "
                            "'%2', pending is '%3'")
                 .arg(strWorkspaceId, strLocalWorkspaceId, bpending ? QStringLiteral("1") : QStringLiteral("0")));
    // Only a pending record for this client's own workspace is served; an empty id would otherwise
    // match an empty local one.
    if (strWorkspaceId.isEmpty() || strWorkspaceId != strLocalWorkspaceId || !bpending) {
        trace(6, QStringLiteral("QOvLogSender::slot_serverLogRequest: abort"));
        return;
    }
    // Tested here as well as in logRequest, because m_localWorkspaceId is written next and still
    // belongs to the running request.
    if (m_busy) {
        trace(6, QStringLiteral("QOvLogSender::logRequest: already working on it"));
        return;
    }
    m_localWorkspaceId = strWorkspaceId;
    logRequest(QStringLiteral("Requested from server"), false, strRecordId, strWorkspaceId, bauditToo);
}

void QOvLogSender::slot_uiLogRequest(QString strTextMessage, bool bneedAudit)
{
    logRequest(strTextMessage, true, QString(), QString(), bneedAudit);
}

// Starts the chain and returns while the seed is still being fetched. The fields are filled before
// the first check that can fail, since fail reads m_userInitiated to decide whether the user is
// told.
void QOvLogSender::logRequest(const QString& message, bool userInitiated, const QString& recordId,
                              const QString& workspaceId, bool needAudit)
{
    if (m_busy) {
        trace(6, QStringLiteral("QOvLogSender::logRequest: already working on it"));
        return;
    }
    m_busy = true;
    m_userInitiated = userInitiated;
    m_workspaceId = workspaceId;
    m_recordId = recordId;
    m_includeAudit = needAudit;
    m_message = message;
    // Signed out, there is no user to ask a seed for (nor an audit to take).
    OV::OvSession* session = m_shell ? m_shell->session() : nullptr;
    if (!session || m_adminHost.isEmpty()) {
        trace(6, QStringLiteral("QOvLogSender::logRequest: not signed in"));
        fail(connectFailedText());
        return;
    }
    // The audit runs to its end here, before the seed is requested.
    if (needAudit)
        m_auditPath = prepareAudit(false);
    auto* seedRequest = new QOvHttpUtil;
    seedRequest->setParent(this);
    // Queued, so the answer is handled only after requestSeed has returned and the deletion below
    // cannot happen inside the request's own signal.
    connect(seedRequest, &QOvHttpUtil::sig_httpRequestFinished, this,
            &QOvLogSender::slot_sendLogSeedRequestFinished, Qt::QueuedConnection);
    // The id is sent as an unsigned 32-bit number: -1 would go out as 4294967295.
    if (!seedRequest->requestSeed(m_adminHost, QString::number(static_cast<quint32>(session->getUserId())))) {
        delete seedRequest;
        fail(connectFailedText());
    }
}

QString QOvLogSender::prepareAudit(bool open)
{
    // The two signals bracket the audit whatever its result, so a notice raised by the first is
    // always followed by the call to take it down.
    emit sig_showAuditDialog(true);
    wchar_t* written = m_folderModule ? m_folderModule->performAudit(m_fsSyncModule) : nullptr;
    const QString path = written ? ovQString(written) : QString();
    // The core's text is an array this method must free; it has been turned into a QString by
    // then, and deleting null does nothing.
    delete[] written;
    emit sig_showAuditDialog(false);
    // The Audit action's own audit is the user's to keep: only an upload's
    // is stored here, to be removed when the upload is over.
    const QString auditPath =
        path.isEmpty() ? QString() : QDir(m_dataDir).absoluteFilePath(QDir::fromNativeSeparators(path));
    if (auditPath.isEmpty())
        trace(5, QStringLiteral("QOvLogSender::prepareAudit: the core wrote no audit"));
    // The folder is opened on the GUI thread, and the lambda holds its own copy of the path
    // because this method has returned by the time it runs.
    if (open && !auditPath.isEmpty() && m_guiSide) {
        QMetaObject::invokeMethod(
            m_guiSide.data(),
            [auditPath]() { QOvLocalFileOps::openLocalFile(auditPath); },
            Qt::QueuedConnection);
    }
    return auditPath;
}

void QOvLogSender::slot_sendLogSeedRequestFinished(bool bError, QString strValue)
{
    auto* seedRequest = qobject_cast<QOvHttpUtil*>(sender());
    // Without a request under way there is nothing to continue; the finished request object is
    // still freed.
    if (!seedRequest || !m_busy) {
        if (seedRequest)
            seedRequest->deleteLater();
        return;
    }
    seedRequest->deleteLater();
    if (bError) {
        trace(6, QStringLiteral("QOvLogSender::slot_sendLogSeedRequestFinished: did not send log"));
        fail(connectFailedText());
        return;
    }
    // The signed address belongs to the shell's GUI side; the answer comes
    // back queued, so the sender's thread never waits for the GUI.
    if (!m_guiSide) {
        fail(connectFailedText());
        return;
    }
    // The shell pointer is copied so that the GUI-thread lambda reads no member of the sender. The
    // weak pointer is tested there before the answer is posted, and again on arrival.
    QPointer<QOvLogSender> self(this);
    QOvShellInterface* shell = m_shell;
    QMetaObject::invokeMethod(
        m_guiSide.data(),
        [self, shell, strValue]() {
            const QString url = shell->webPageUrl(strValue, QLatin1String(QOvPageKey::SendLog), QString());
            if (self)
                QMetaObject::invokeMethod(self.data(), [self, url]() {
                    if (self)
                        self->uploadAddressReady(url);
                }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void QOvLogSender::uploadAddressReady(const QString& url)
{
    // Arrives as a queued call, so the request may have ended in the meantime.
    if (!m_busy)
        return;
    // The address carries the seed and its signature: it is never logged.
    if (url.isEmpty()) {
        trace(6, QStringLiteral("QOvLogSender::slot_sendLogSeedRequestFinished: did not send log"));
        fail(connectFailedText());
        return;
    }
    trace(6, QStringLiteral("QOvLogSender::slot_sendLogSeedRequestFinished: upload address received"));
    sendLog(url);
}

// Packs the files, then posts them. Missing logs are left out and do not stop the upload; a zip
// that cannot be written or opened does.
void QOvLogSender::sendLog(const QString& url)
{
    QStringList paths;
    if (QFileInfo::exists(logPath())) {
        trace(6, QStringLiteral("QOvLogSender::sendLog: including file '%1'").arg(logPath()));
        paths << logPath();
    } else {
        trace(5, QStringLiteral("QOvLogSender::sendLog: primary log file '%1' not found").arg(logPath()));
    }
    if (QFileInfo::exists(rotatedLogPath())) {
        trace(6, QStringLiteral("QOvLogSender::sendLog: including file '%1'").arg(rotatedLogPath()));
        paths << rotatedLogPath();
    }
    if (m_includeAudit && !m_auditPath.isEmpty())
        paths << m_auditPath;

    QString reason;
    // Lets the zip writer ask whether shutDown wants the thread to end, so that a large archive
    // need not hold it up.
    const auto stopped = []() { return QThread::currentThread()->isInterruptionRequested(); };
    if (!QOvLogZip::write(zipPath(), m_dataDir, paths, &reason, stopped)) {
        trace(6, QStringLiteral("QOvLogSender::sendLog: cannot create zip file (%1)").arg(reason));
        fail(tr("Unable to create zip file for audit logs."));
        return;
    }
    auto zip = std::make_unique<QFile>(zipPath());
    if (!zip->open(QIODevice::ReadOnly)) {
        trace(6, QStringLiteral("QOvLogSender::sendLog: cannot open zip file"));
        fail(tr("Unable to open the file %1: %2.").arg(zipPath(), zip->errorString()));
        return;
    }

    auto* upload = new QOvHttpUtil;
    upload->setParent(this);
    // Ownership forms a chain: the zip belongs to the body, the body to the upload and the upload
    // to the sender. Deleting the upload therefore frees all three, and none goes while the
    // network layer still reads.
    auto* body = new LogUploadBody(uploadBodyHead(m_message, QLatin1String(kZipFileName)), zip.release(),
                                   uploadBodyTail(), upload);
    body->open(QIODevice::ReadOnly);
    QNetworkRequest request{QUrl(url)};
    // The fields the site reads, in this order; the network layer adds its
    // own after them.
    request.setRawHeader("Host", m_adminHost.toUtf8());
    request.setRawHeader("Content-type", "multipart/form-data; boundary=" + QByteArray(kBoundary));
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Accept", "*/*");
    // Counts head, zip and tail together, so the zip must not change between this line and the end
    // of the upload.
    request.setRawHeader("Content-Length", QByteArray::number(body->size()));
    connect(upload, &QOvHttpUtil::sig_httpRequestFinished, this, &QOvLogSender::slot_sendLogRequestFinished,
            Qt::QueuedConnection);
    if (!upload->send(request, QByteArrayLiteral("POST"), body)) {
        delete upload;
        trace(6, QStringLiteral("QOvLogSender::sendLog: the upload could not be sent"));
        fail(connectFailedText());
        return;
    }
    trace(6, QStringLiteral("QOvLogSender::sendLog: sent, waiting for the answer"));
}

void QOvLogSender::slot_sendLogRequestFinished(bool bError, QString)
{
    // Freed later, not at once, and before the busy test, so a late answer does not leave its
    // upload behind.
    if (QObject* upload = sender())
        upload->deleteLater();
    if (!m_busy)
        return;
    if (bError) {
        // The site did not take it: a server's request stays pending, to
        // be asked again, and the user may try again.
        trace(6, QStringLiteral("QOvLogSender::sendLog: the site did not accept the upload"));
        fail(connectFailedText());
        return;
    }
    trace(6, QStringLiteral("QOvLogSender::sendLog: done"));
    // The signal has two forms: without arguments for the user's request, with the record's ids
    // for the server's. Both go out before done clears the ids.
    if (m_userInitiated)
        emit sig_logSent();
    else if (!m_recordId.isEmpty() && !m_workspaceId.isEmpty() && m_workspaceId == m_localWorkspaceId)
        emit sig_logSent(m_recordId, m_workspaceId);
    done();
}

// A failed server request ends without a signal; only the user's own request reports its text.
void QOvLogSender::fail(const QString& userText)
{
    if (m_userInitiated)
        emit sig_logSendError(userText);
    done();
}

// Ends each request, sent or failed. The audit folder must go before the fields are cleared, since
// they say whether there is one and where.
void QOvLogSender::done()
{
    trace(6, QStringLiteral("QOvLogSender::done"));
    // Only a folder the core's audit made in the data directory goes.
    if (m_includeAudit && !m_auditPath.isEmpty()) {
        const QFileInfo audit(m_auditPath);
        const QString parent = QDir::cleanPath(audit.absolutePath());
        // With the data directory C:/d, the folder C:/d/audit.3 is removed, while C:/d/old/audit.3
        // and C:/d/log.3 stay. Both paths are cleaned first, so that a different spelling of the
        // same directory still matches.
        if (audit.isDir() && audit.fileName().startsWith(QLatin1String(kAuditFolderPrefix)) &&
            parent == QDir::cleanPath(QDir(m_dataDir).absolutePath()))
            QDir(m_auditPath).removeRecursively();
    }
    // Clearing m_busy lets the next request in.
    m_includeAudit = m_busy = m_userInitiated = false;
    m_recordId.clear();
    m_workspaceId.clear();
    m_auditPath.clear();
    m_message.clear();
}
