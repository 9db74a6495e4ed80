/*
 * Stands in for the core library in tests: most calls that reach the fake client, session and
 * modules are written as text lines to a call log, and queries are answered with values the test
 * set beforehand. Events go the other way: the listeners registered here are kept as plain
 * pointers and called when the test uses announce, answer or one of the raise methods. Listeners
 * therefore have to be registered before an event is raised and must outlive it. File requests
 * wait in a pending list until they are answered or cancelled. Much of the state a test sets is
 * guarded by a mutex, since the program may call in from several threads. Strings and transfer
 * iterators handed out are new objects that the receiver has to release.
 */
#include "QOvFakeCore.h"

#include <algorithm>
#include <cwctype>

#include "OvConnectionListener.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvExportedRecord.h"
#include "OvFileRequestListener.h"
#include "OvQuotaListener.h"
#include "OvSdkStatusListener.h"
#include "OvSessionListener.h"

namespace {

// Null becomes "<null>" while an empty string stays empty, so a test can tell the two apart in a
// logged call.
QString ov1FakeText(const wchar_t* text)
{
    if (text == nullptr)
        return QStringLiteral("<null>");
    QString result;
    for (; *text; ++text)
        result += QChar(static_cast<char16_t>(*text));
    return result;
}

QString ov1FakeFlag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A view of one transfer, not a copy: the strings and numbers are read from the event's own entry
// at each call. The pointers it returns are good only while that event lives and its transfer list
// is not changed.
class QOvFakeTransferStatus : public OV::OvFileTransferStatus
{
public:
    explicit QOvFakeTransferStatus(const QOvFakeTransfer* transfer) : m_transfer(transfer) {}
    const wchar_t* getDsid() override { return m_transfer->dsid.c_str(); }
    const wchar_t* getDisplayName() override { return m_transfer->displayName.c_str(); }
    int64_t getOffset() override { return m_transfer->offset; }
    int64_t getTotalBytes() override { return m_transfer->totalBytes; }

private:
    QOvFakeLiveObject m_live;
    const QOvFakeTransfer* m_transfer;
};

// Walks an event's transfer vector by index without owning it. The event must outlive both the
// iterator and the statuses taken from it, and must not gain transfers meanwhile, as a growing
// vector may move its entries.
class QOvFakeTransferIterator : public OV::OvFileTransferStatusIterator
{
public:
    explicit QOvFakeTransferIterator(const std::vector<QOvFakeTransfer>* transfers) : m_transfers(transfers) {}
    bool hasNext() override { return m_next < m_transfers->size(); }
    // Each call makes a new status object for the entry at m_next and then steps on; no pointer to
    // it is kept, so the caller has to delete it. With two transfers, the first two calls give an
    // object and the third gives null.
    OV::OvFileTransferStatus* next() override
    {
        if (!hasNext())
            return nullptr;
        return new QOvFakeTransferStatus(&(*m_transfers)[m_next++]);
    }

private:
    QOvFakeLiveObject m_live;
    const std::vector<QOvFakeTransfer>* m_transfers;
    size_t m_next = 0;
};

} // namespace

// One counter for the whole process, made on first use, so it is ready even for objects created
// during static initialisation. It is atomic because the count may change from several threads at
// once.
std::atomic<int>& ov1FakeCoreLiveObjects()
{
    static std::atomic<int> live{0};
    return live;
}

// The result comes from new[], so it has to be released with delete[]. Null is never returned: an
// empty text gives a one-element array holding just the terminator.
wchar_t* ov1FakeNewString(const std::wstring& text)
{
    auto* copy = new wchar_t[text.size() + 1];
    text.copy(copy, text.size());
    // std::wstring::copy writes no terminator, so it is set by hand in the extra element: "ab"
    // takes three elements, with the zero at index 2.
    copy[text.size()] = L'\0';
    return copy;
}

// The log has its own mutex and calls nothing back while holding it, so a fake may add a line even
// while it holds its own lock.
void QOvFakeCallLog::add(const QString& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls << call;
}

QStringList QOvFakeCallLog::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// The opening bracket is part of the prefix, so a longer name is not matched: callsTo("setProxy")
// finds "setProxy(host,...)" but a search for "log" does not find "logSent(...)". Lines come back
// in the order they were logged.
QStringList QOvFakeCallLog::callsTo(const QString& name) const
{
    const QString prefix = name + QLatin1Char('(');
    QStringList found;
    // No lock is taken in this method: calls() locks and returns a copy, and locking the same
    // std::mutex around it would deadlock.
    for (const QString& call : calls()) {
        if (call.startsWith(prefix))
            found << call;
    }
    return found;
}

void QOvFakeCallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool QOvFakeAuthHandler::authRequested(OV::OvAuthInfo*)
{
    // The fake's logins are raised by the test, never through this handler.
    return false;
}

// The log line holds only the domain and user name; a test that needs the password reads it
// through lastCredentials(). The info object must not be null.
void QOvFakeAuthHandler::setCredentials(const OV::OvAuthInfo* info)
{
    m_log->add(QStringLiteral("setCredentials(%1,%2)").arg(ov1FakeText(info->getDomain()), ov1FakeText(info->getUserName())));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last.setDomain(info->getDomain());
    m_last.setUserName(info->getUserName());
    m_last.setPassword(info->getPassword());
}

// The copy is filled under the lock, so its three values come from the same setCredentials call
// even when another thread sets new ones.
QOvFakeAuthInfo QOvFakeAuthHandler::lastCredentials() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QOvFakeAuthInfo copy;
    copy.setDomain(m_last.getDomain());
    copy.setUserName(m_last.getUserName());
    copy.setPassword(m_last.getPassword());
    return copy;
}

void QOvFakeQuotaModule::addQuotaListener(OV::OvQuotaListener* listener)
{
    m_log->add(QStringLiteral("addQuotaListener()"));
    m_listeners.push_back(listener);
}

// The new numbers are stored before any listener runs, and each listener hears quotaAvailable
// before quotaUpdated. With two listeners, the first gets both calls before the second gets its
// first.
void QOvFakeQuotaModule::announce(int64_t quota, int64_t usage)
{
    m_quota = quota;
    m_usage = usage;
    for (OV::OvQuotaListener* listener : m_listeners) {
        listener->quotaAvailable();
        listener->quotaUpdated(quota, usage);
    }
}

// The session keeps the log pointer and uses it unchecked, so the log must exist and outlive the
// session.
QOvFakeSession::QOvFakeSession(QOvFakeCallLog* log, std::wstring userName, std::wstring displayName, int userId)
    : m_log(log), m_userName(std::move(userName)), m_displayName(std::move(displayName)), m_userId(userId)
{
}

// The outcome is that of the record's own save(), so a test decides success through the record it
// passes. A null record is logged as "<null>" and answers false.
bool QOvFakeSession::saveRecord(OV::OvRecord* record)
{
    m_log->add(QStringLiteral("saveRecord(%1)").arg(ov1FakeText(record ? record->getPath() : nullptr)));
    return record ? record->save() : false;
}

bool QOvFakeSession::removeRecord(const wchar_t* path)
{
    m_log->add(QStringLiteral("removeRecord(%1)").arg(ov1FakeText(path)));
    return true;
}

// The "signature" is just the text in upper case, which makes the result predictable and different
// from most inputs: "abc" gives "ABC". Null gives a new empty string, not null, and the caller
// frees the result with delete[].
wchar_t* QOvFakeSession::signString(const wchar_t* text)
{
    m_log->add(QStringLiteral("signString(%1)").arg(ov1FakeText(text)));
    std::wstring upper = text ? text : L"";
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return ov1FakeNewString(upper);
}

// Like the other setters of this class it returns the event itself, so a test can chain them:
// connected(true).bandwidth(10, 20).download(transfer).
QOvFakeStatusEvent& QOvFakeStatusEvent::connected(bool value)
{
    m_connected = value;
    return *this;
}

QOvFakeStatusEvent& QOvFakeStatusEvent::metadataSyncActive(bool value)
{
    m_metadataSyncActive = value;
    return *this;
}

QOvFakeStatusEvent& QOvFakeStatusEvent::bandwidth(int upload, int download)
{
    m_uploadBandwidth = upload;
    m_downloadBandwidth = download;
    return *this;
}

QOvFakeStatusEvent& QOvFakeStatusEvent::uploadsWaiting(int count, int64_t bytes)
{
    m_uploadCount = count;
    m_uploadBytes = bytes;
    return *this;
}

QOvFakeStatusEvent& QOvFakeStatusEvent::fsStatus(const std::wstring& watch, const std::wstring& scan)
{
    m_fsWatch = watch;
    m_fsScan = scan;
    return *this;
}

// Stores a copy of the transfer, and repeated calls add up: two calls give an iterator over two
// entries in that order. Fill the event before asking it for iterators.
QOvFakeStatusEvent& QOvFakeStatusEvent::download(const QOvFakeTransfer& transfer)
{
    m_downloads.push_back(transfer);
    return *this;
}

QOvFakeStatusEvent& QOvFakeStatusEvent::upload(const QOvFakeTransfer& transfer)
{
    m_uploads.push_back(transfer);
    return *this;
}

// An event without downloads answers null rather than an iterator that is at its end, so callers
// have to check the pointer first. Otherwise each call gives a new iterator starting at the first
// transfer, which the caller deletes.
OV::OvFileTransferStatusIterator* QOvFakeStatusEvent::getDownloads() const
{
    return m_downloads.empty() ? nullptr : new QOvFakeTransferIterator(&m_downloads);
}

OV::OvFileTransferStatusIterator* QOvFakeStatusEvent::getUploads() const
{
    return m_uploads.empty() ? nullptr : new QOvFakeTransferIterator(&m_uploads);
}

// Only records the call and answers 0. No listener hears of it; a test reports the connection's
// state itself through raiseConnectionStatus.
int QOvFakeClient::connect()
{
    m_log->add(QStringLiteral("connect()"));
    return 0;
}

int QOvFakeClient::checkpointDatabases()
{
    m_log->add(QStringLiteral("checkpointDatabases()"));
    return 0;
}

void QOvFakeClient::addModule(OV::OvModule* module)
{
    m_log->add(QStringLiteral("addModule()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modules.push_back(module);
}

OV::OvVersion QOvFakeClient::getVersion()
{
    m_log->add(QStringLiteral("getVersion()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

// A new copy on each call, to be released with delete[]. The copy is made under the lock, so
// setAnswers cannot change the text halfway through.
wchar_t* QOvFakeClient::getVersionString()
{
    m_log->add(QStringLiteral("getVersionString()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    return ov1FakeNewString(m_versionString);
}

int QOvFakeClient::getLogLevel()
{
    m_log->add(QStringLiteral("getLogLevel()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logLevel;
}

void QOvFakeClient::log(int level, const wchar_t* text)
{
    // Not in the call log: the shell logs from every thread, and the tests
    // read these lines apart.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lower numbers pass: with a log level of 2, a line of level 2 is kept and one of level 3 is
    // dropped. The limit is the one given to setAnswers and reported by getLogLevel.
    if (level <= m_logLevel)
        m_logLines << ov1FakeText(text);
}

wchar_t* QOvFakeClient::getUserName()
{
    m_log->add(QStringLiteral("getUserName()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    return ov1FakeNewString(m_userName);
}

// Holds one handler: a later call replaces the earlier one, and null clears it. The update
// handler, session listener and status listener work the same way, while connection listeners add
// up.
void QOvFakeClient::setAuthHandler(OV::OvAuthHandler* handler)
{
    m_log->add(QStringLiteral("setAuthHandler()"));
    m_authHandler = handler;
}

void QOvFakeClient::setUpdateHandler(OV::OvUpdateHandler* handler)
{
    m_log->add(QStringLiteral("setUpdateHandler()"));
    m_updateHandler = handler;
}

void QOvFakeClient::setUpdatePromptResult(bool accepted)
{
    m_log->add(QStringLiteral("setUpdatePromptResult(%1)").arg(ov1FakeFlag(accepted)));
}

void QOvFakeClient::setSessionListener(OV::OvSessionListener* listener)
{
    m_log->add(QStringLiteral("setSessionListener()"));
    m_sessionListener = listener;
}

void QOvFakeClient::addConnectionListener(OV::OvConnectionListener* listener)
{
    m_log->add(QStringLiteral("addConnectionListener()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectionListeners.push_back(listener);
}

void QOvFakeClient::setStatusListener(OV::OvStatusListener* listener)
{
    m_log->add(QStringLiteral("setStatusListener()"));
    m_statusListener = listener;
}

void QOvFakeClient::setSslCertificate(bool verifyPeer, const wchar_t* caFile)
{
    m_log->add(QStringLiteral("setSslCertificate(%1,%2)").arg(ov1FakeFlag(verifyPeer), ov1FakeText(caFile)));
}

void QOvFakeClient::setBandwidthLimit(int percent)
{
    m_log->add(QStringLiteral("setBandwidthLimit(%1)").arg(percent));
}

void QOvFakeClient::setThrottleEnabled(bool enabled)
{
    m_log->add(QStringLiteral("setThrottleEnabled(%1)").arg(ov1FakeFlag(enabled)));
}

void QOvFakeClient::setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds)
{
    m_log->add(QStringLiteral("setUpdateCheck(%1,%2)").arg(ov1FakeText(versionInfoUrl)).arg(periodSeconds));
}

// Null and empty passwords look the same in the log. With host "proxy", port 8080, an empty
// password and the rest null, the line reads "setProxy(proxy,8080,<null>,,<null>)".
void QOvFakeClient::setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                             const wchar_t* domain)
{
    // The password is told apart only as given or not.
    m_log->add(QStringLiteral("setProxy(%1,%2,%3,%4,%5)")
                   .arg(ov1FakeText(host))
                   .arg(port)
                   .arg(ov1FakeText(user), password && *password ? QStringLiteral("<password>") : QString(),
                        ov1FakeText(domain)));
}

// An empty detected host means that no proxy was found: the answer is false and both output
// arguments keep their values. On true, host is a new string for the caller to release with
// delete[].
bool QOvFakeClient::detectProxy(wchar_t*& host, int& port)
{
    m_log->add(QStringLiteral("detectProxy()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_detectedHost.empty())
        return false;
    host = ov1FakeNewString(m_detectedHost);
    port = m_detectedPort;
    return true;
}

void QOvFakeClient::setConnectionParams(const wchar_t* host, int port, bool useSsl, const wchar_t* clientName,
                                        int versionMajor, int versionMinor, const wchar_t* osName)
{
    // Each arg() call fills the lowest numbers still open, and the two-text call fills two at
    // once, so the chain has to follow the order of the placeholders.
    m_log->add(QStringLiteral("setConnectionParams(%1,%2,%3,%4,%5,%6,%7)")
                   .arg(ov1FakeText(host))
                   .arg(port)
                   .arg(ov1FakeFlag(useSsl), ov1FakeText(clientName))
                   .arg(versionMajor)
                   .arg(versionMinor)
                   .arg(ov1FakeText(osName)));
}

void QOvFakeClient::setDataDirectory(const wchar_t* path)
{
    m_log->add(QStringLiteral("setDataDirectory(%1)").arg(ov1FakeText(path)));
}

void QOvFakeClient::setStartMode(int mode)
{
    m_log->add(QStringLiteral("setStartMode(%1)").arg(mode));
}

void QOvFakeClient::requestSyncOnConnect()
{
    m_log->add(QStringLiteral("requestSyncOnConnect()"));
}

void QOvFakeClient::startSync()
{
    m_log->add(QStringLiteral("startSync()"));
}

void QOvFakeClient::stopSync()
{
    m_log->add(QStringLiteral("stopSync()"));
}

void QOvFakeClient::setCacheSizes(int64_t small, int64_t large, int64_t mapped)
{
    m_log->add(QStringLiteral("setCacheSizes(%1,%2,%3)").arg(small).arg(large).arg(mapped));
}

// Sets the three answers under one lock. The level also decides which lines log() keeps from then
// on; lines kept earlier stay.
void QOvFakeClient::setAnswers(OV::OvVersion version, const std::wstring& versionString, int logLevel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
    m_versionString = versionString;
    m_logLevel = logLevel;
}

void QOvFakeClient::setUserName(const std::wstring& userName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userName = userName;
}

// An empty host makes detectProxy answer false again, whatever the port.
void QOvFakeClient::setDetectedProxy(const std::wstring& host, int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detectedHost = host;
    m_detectedPort = port;
}

// Works on a copy of the list so that the lock is free while listeners run: one that calls back
// into the client, say getUserName, would otherwise deadlock. A listener added during the round is
// first called in the next one.
void QOvFakeClient::raiseConnectionStatus(int code)
{
    std::vector<OV::OvConnectionListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners = m_connectionListeners;
    }
    for (OV::OvConnectionListener* listener : listeners)
        listener->connectionStatusChanged(code);
}

// Does nothing when no session listener is set. The session is passed on as it is; the client
// keeps no pointer to it.
void QOvFakeClient::raiseSessionCreated(OV::OvSession* session)
{
    if (m_sessionListener)
        m_sessionListener->sessionCreated(session);
}

void QOvFakeClient::raiseSessionEnded(OV::OvSession* session)
{
    if (m_sessionListener)
        m_sessionListener->sessionEnded(session);
}

// The event is lent by address for the length of the call. A listener that wants its transfers
// later has to copy the values, since iterators and statuses point into the event.
void QOvFakeClient::raiseStatus(const OV::OvStatusEvent& event)
{
    if (m_statusListener)
        m_statusListener->statusChanged(&event);
}

QStringList QOvFakeClient::logLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logLines;
}

std::vector<OV::OvModule*> QOvFakeClient::modules() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modules;
}

// Answers false at once for a refused path; otherwise the request is queued and the listener hears
// nothing until the test calls answer(). A missing file, version or listener is turned down before
// logging, so such a call leaves no line.
bool QOvFakeFileModule::requestFile(OV::OvFileGroup* file, OV::OvFileInfo* version, const wchar_t* targetPath,
                                    OV::OvFilesView*, OV::OvFileRequestListener* listener, bool, int* status)
{
    if (!file || !version || !listener)
        return false;
    m_log->add(QStringLiteral("requestFile(%1,%2,%3)")
                   .arg(ov1FakeText(file->getPath()), ov1FakeText(version->getKey()), ov1FakeText(targetPath)));
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::wstring path = file->getPath();
    // The first refusal for the path wins and stays in force for later requests too. A negative
    // status means that the caller's status is left untouched: refusing with -1 answers only
    // false, while 3 also writes 3.
    for (const auto& refusal : m_refusals) {
        if (refusal.first != path)
            continue;
        if (refusal.second >= 0 && status)
            *status = refusal.second;
        return false;
    }
    // The listener goes on two lists: m_requests keeps a record of all accepted requests, while
    // m_pending loses its entry once the request is answered or cancelled.
    m_requests.push_back(listener);
    m_pending.push_back({path, version->getKey() ? version->getKey() : L"", targetPath ? targetPath : L"", listener});
    return true;
}

// Takes out the oldest pending request for the file's path; the version is only logged, not
// compared. The listener is not told. False means nothing was removed: cancelling is switched off
// by setCancelAnswer, the file is null, or no request for it is waiting.
bool QOvFakeFileModule::cancelFileRequest(OV::OvFileGroup* file, OV::OvFileInfo* version)
{
    m_log->add(QStringLiteral("cancelFileRequest(%1,%2)")
                   .arg(ov1FakeText(file ? file->getPath() : nullptr), ov1FakeText(version ? version->getKey() : nullptr)));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cancelAnswer || !file)
        return false;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->filePath == file->getPath()) {
            m_pending.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<QOvFakeFileModule::Request> QOvFakeFileModule::pendingRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

// Affects only requests made afterwards; one already pending can still be answered. Since
// requestFile uses the first match, a second refusal for the same path does not change the status.
void QOvFakeFileModule::refuseRequests(const std::wstring& filePath, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals.emplace_back(filePath, status);
}

void QOvFakeFileModule::setCancelAnswer(bool cancelled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelAnswer = cancelled;
}

// Finishes the oldest pending request for the path, from the caller's thread. False means none was
// waiting. With two requests pending for one file, each call finishes one of them and a third call
// answers false.
bool QOvFakeFileModule::answer(const std::wstring& filePath, bool completed, const std::wstring& cachePath)
{
    Request request;
    {
        // The lock covers only the search and removal. The listener runs after it is released, so
        // it may request another file without deadlock, and the entry is already gone, so the same
        // request cannot be answered twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.begin();
        while (it != m_pending.end() && it->filePath != filePath)
            ++it;
        if (it == m_pending.end())
            return false;
        request = *it;
        m_pending.erase(it);
    }
    // The core hands no records it would own to these calls from its
    // threads; the listener reads only the path.
    if (completed)
        request.listener->requestComplete(nullptr, nullptr,
                                          (request.target.empty() ? cachePath : request.target).c_str());
    else
        request.listener->handleError(OV::OvFileRequestListener::OV_REQUEST_FAILED);
    return true;
}

// The test supplies the result through the replicate callable; without one the answer is null.
// Both file and folder are read for the log line, so neither may be null.
OV::OvFileGroup* QOvFakeFileModule::replicateFileGroup(OV::OvFileGroup* file, OV::OvFolder* folder, bool skipCache)
{
    m_log->add(QStringLiteral("replicateFileGroup(%1,%2,%3)")
                   .arg(ov1FakeText(file->getPath()), ov1FakeText(folder->getPath()), ov1FakeFlag(skipCache)));
    return replicate ? replicate(file, folder, skipCache) : nullptr;
}

void QOvFakeFileModule::setTransferListener(OV::OvFileTransferListener* listener)
{
    m_log->add(QStringLiteral("setTransferListener()"));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transferListener = listener;
}

std::vector<OV::OvFileRequestListener*> QOvFakeFileModule::requestListeners() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Queries are counted, not logged, and the count includes null and unknown paths. A path is
// complete only if it equals a stored one character for character, case included.
bool QOvFakeFsSyncModule::isFileDownloadComplete(const wchar_t* localPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_completenessQueries;
    for (const std::wstring& complete : m_complete) {
        if (localPath && complete == localPath)
            return true;
    }
    return false;
}

void QOvFakeFsSyncModule::setDownloadComplete(const std::wstring& localPath, bool complete)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removing the path first keeps it on the list at most once, however often it is set, and
    // makes complete = false a plain removal.
    m_complete.erase(std::remove(m_complete.begin(), m_complete.end(), localPath), m_complete.end());
    if (complete)
        m_complete.push_back(localPath);
}

int QOvFakeFsSyncModule::completenessQueries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completenessQueries;
}

void QOvFakeFsSyncModule::setDataDirPath(const wchar_t* path)
{
    // The logged name carries the "fssync." prefix, here and in setBinPath, so callsTo finds these
    // calls only when asked for "fssync.setDataDirPath" or "fssync.setBinPath".
    m_log->add(QStringLiteral("fssync.setDataDirPath(%1)").arg(ov1FakeText(path)));
}

void QOvFakeFsSyncModule::setBinPath(const wchar_t* path)
{
    m_log->add(QStringLiteral("fssync.setBinPath(%1)").arg(ov1FakeText(path)));
}

void QOvFakeFsSyncModule::registerMigrationProgressListener(OV::OvFsSyncMigrationProgressListener* listener)
{
    m_log->add(QStringLiteral("registerMigrationProgressListener()"));
    m_migrationListener = listener;
}

void QOvFakeFsSyncModule::unregisterMigrationProgressListener()
{
    m_log->add(QStringLiteral("unregisterMigrationProgressListener()"));
    m_migrationListener = nullptr;
}

void QOvFakeFsSyncModule::registerUiMessagePublisher(OV::OvFsUiMessagePublisher* publisher)
{
    m_log->add(QStringLiteral("registerUiMessagePublisher()"));
    m_publisher = publisher;
}

namespace {

// The first entry for the path wins, and a null or unknown path gives null. The caller must hold
// the module's lock, as the list is read here without one, and the result is freed with delete[].
wchar_t* fakeLookupPath(const std::vector<std::pair<std::wstring, std::wstring>>& paths, const wchar_t* recordPath)
{
    for (const auto& entry : paths) {
        if (recordPath && entry.first == recordPath)
            return ov1FakeNewString(entry.second);
    }
    return nullptr;
}

} // namespace

wchar_t* QOvFakeFsSyncModule::getMappedFsPath(const wchar_t* recordPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return fakeLookupPath(m_mapped, recordPath);
}

wchar_t* QOvFakeFsSyncModule::deriveTempMonitoredPath(const wchar_t* recordPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return fakeLookupPath(m_temp, recordPath);
}

// An empty area is answered as null, so a test clears it by setting an empty string.
wchar_t* QOvFakeFsSyncModule::getTempMonitoredArea()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tempArea.empty() ? nullptr : ov1FakeNewString(m_tempArea);
}

void QOvFakeFsSyncModule::reprioritizeDownload(const wchar_t* recordPath, const wchar_t* versionKey, int priority)
{
    m_log->add(QStringLiteral("reprioritizeDownload(%1,%2,%3)")
                   .arg(ov1FakeText(recordPath), ov1FakeText(versionKey)).arg(priority));
}

// The listener is not kept or called, so a test sees the request only in the log and no progress
// follows from it.
void QOvFakeFsSyncModule::stopSyncingRoot(const wchar_t* rootPath, const wchar_t* localPath,
                                          OV::OvFsSyncStatusListener*)
{
    m_log->add(QStringLiteral("stopSyncingRoot(%1,%2)").arg(ov1FakeText(rootPath), ov1FakeText(localPath)));
}

// Each true answer uses up one poll, so the method changes state although it is const. After
// setPendingStopSync(path, 2), two calls answer true with a new string for the caller to free, and
// the third answers false and leaves path alone.
bool QOvFakeFsSyncModule::isAnyRootPendingStopSync(wchar_t*& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log->add(QStringLiteral("isAnyRootPendingStopSync()"));
    if (m_pendingStopSyncPolls <= 0)
        return false;
    --m_pendingStopSyncPolls;
    path = ov1FakeNewString(m_pendingStopSync);
    return true;
}

// Replaces the path and the number of polls together, dropping any polls left from before. Zero
// polls ends the pending state at once.
void QOvFakeFsSyncModule::setPendingStopSync(const std::wstring& localPath, int polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pendingStopSync = localPath;
    m_pendingStopSyncPolls = polls;
}

void QOvFakeFsSyncModule::excludeFolder(const wchar_t* localPath)
{
    m_log->add(QStringLiteral("excludeFolder(%1)").arg(ov1FakeText(localPath)));
}

// Entries are appended and the lookup takes the first match, so mapping the same record path again
// does not replace the earlier answer. setTempMonitoredPath behaves the same way on its own list.
void QOvFakeFsSyncModule::setMappedPath(const std::wstring& recordPath, const std::wstring& localPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapped.emplace_back(recordPath, localPath);
}

void QOvFakeFsSyncModule::setTempMonitoredPath(const std::wstring& recordPath, const std::wstring& localPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_temp.emplace_back(recordPath, localPath);
}

void QOvFakeFsSyncModule::setTempMonitoredArea(const std::wstring& area)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tempArea = area;
}

// Keeps only the latest listener; logSent merely records its arguments and does not call it.
void QOvFakeLogRequestModule::setLogRequestListener(OV::OvLogRequestListener* listener)
{
    m_log->add(QStringLiteral("setLogRequestListener()"));
    m_listener = listener;
}

void QOvFakeLogRequestModule::logSent(const wchar_t* recordPath, const wchar_t* workspaceId)
{
    m_log->add(QStringLiteral("logSent(%1,%2)").arg(ov1FakeText(recordPath), ov1FakeText(workspaceId)));
}
