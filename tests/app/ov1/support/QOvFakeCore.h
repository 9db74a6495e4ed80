#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "OvAuthInfo.h"
#include "OvClient.h"
#include "OvFileModule.h"
#include "OvFileTransferStatus.h"
#include "OvFsSyncModule.h"
#include "OvLogRequestModule.h"
#include "OvManualAuthHandler.h"
#include "OvQuotaModule.h"
#include "OvSdkStatusEvent.h"
#include "OvSession.h"
#include "OvSharingModule.h"

namespace OV {
class OvConnectionListener;
class OvFileRequestListener;
class OvFileTransferListener;
class OvLogRequestListener;
class OvQuotaListener;
class OvSessionListener;
class OvStatusListener;
} // namespace OV

// A stand-in for the core built on the client interfaces alone, for the
// GUI's tests: it records every call the GUI makes, in order, as one text
// per call ("setBandwidthLimit(75)"), and hands out strings, iterators and
// status objects as the core does (new arrays for delete[], new objects for
// delete), counting the objects still alive so that a test sees a leak even
// without the address sanitizer (which also catches a wrong or double free).
class QOvFakeCallLog
{
public:
    void add(const QString& call);
    QStringList calls() const;
    // The calls whose text starts with name followed by "(".
    QStringList callsTo(const QString& name) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

// Objects the fake handed out and the caller has not deleted yet.
std::atomic<int>& ov1FakeCoreLiveObjects();
// A new array holding the text, as the core returns a "new string".
wchar_t* ov1FakeNewString(const std::wstring& text);

// A member of each object the fake hands out: counts it among the live
// objects for as long as it exists.
class QOvFakeLiveObject
{
public:
    QOvFakeLiveObject() { ++ov1FakeCoreLiveObjects(); }
    QOvFakeLiveObject(const QOvFakeLiveObject&) = delete;
    QOvFakeLiveObject& operator=(const QOvFakeLiveObject&) = delete;
    ~QOvFakeLiveObject() { --ov1FakeCoreLiveObjects(); }
};

class QOvFakeAuthInfo : public OV::OvAuthInfo
{
public:
    const wchar_t* getDomain() const override { return textOrNull(m_domain); }
    void setDomain(const wchar_t* domain) override { m_domain = domain ? domain : L""; }
    const wchar_t* getUserName() const override { return textOrNull(m_userName); }
    void setUserName(const wchar_t* userName) override { m_userName = userName ? userName : L""; }
    const wchar_t* getPassword() const override { return textOrNull(m_password); }
    void setPassword(const wchar_t* password) override { m_password = password ? password : L""; }

private:
    static const wchar_t* textOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }
    std::wstring m_domain;
    std::wstring m_userName;
    std::wstring m_password;
};

// Records "setCredentials(domain,user)" and keeps the last credentials; the
// password stays out of the call log, as out of every log.
class QOvFakeAuthHandler : public OV::OvManualAuthHandler
{
public:
    explicit QOvFakeAuthHandler(QOvFakeCallLog* log) : m_log(log) {}
    bool authRequested(OV::OvAuthInfo* info) override;
    void setCredentials(const OV::OvAuthInfo* info) override;
    QOvFakeAuthInfo lastCredentials() const;

private:
    QOvFakeCallLog* m_log;
    mutable std::mutex m_mutex;
    QOvFakeAuthInfo m_last;
};

// A module's start and stop, recorded as "<name>.start()" and "<name>.stop()".
template <class Module>
class QOvFakeModule : public Module
{
public:
    QOvFakeModule(QOvFakeCallLog* log, const QString& name) : m_log(log), m_name(name) {}
    OV::OvModule::OvModuleStatus start(OV::OvSession*) override
    {
        m_log->add(m_name + QStringLiteral(".start()"));
        m_ready = true;
        return OV::OvModule::OV_MODULE_OK;
    }
    OV::OvModule::OvModuleStatus stop() override
    {
        m_log->add(m_name + QStringLiteral(".stop()"));
        m_ready = false;
        return OV::OvModule::OV_MODULE_OK;
    }
    bool isReady() override { return m_ready; }

protected:
    QOvFakeCallLog* m_log;

private:
    QString m_name;
    bool m_ready = false;
};

class QOvFakeQuotaModule : public QOvFakeModule<OV::OvQuotaModule>
{
public:
    explicit QOvFakeQuotaModule(QOvFakeCallLog* log) : QOvFakeModule(log, QStringLiteral("quota")) {}
    void addQuotaListener(OV::OvQuotaListener* listener) override;
    int64_t getQuota() override { return m_quota; }
    int64_t getUsage() override { return m_usage; }

    // Tells every listener, as the core does on the notification thread.
    void announce(int64_t quota, int64_t usage);
    const std::vector<OV::OvQuotaListener*>& listeners() const { return m_listeners; }

private:
    std::vector<OV::OvQuotaListener*> m_listeners;
    int64_t m_quota = 0;
    int64_t m_usage = 0;
};

class QOvFakeSharingModule : public QOvFakeModule<OV::OvSharingModule>
{
public:
    explicit QOvFakeSharingModule(QOvFakeCallLog* log) : QOvFakeModule(log, QStringLiteral("sharing")) {}
    // The shell never shares; a call would show in no test.
    void shareRecord(OV::OvRecord**, int, OV::OvRecord*, const void*, const void*, const wchar_t*) override {}
    void shareAlbums(OV::OvRecord**, int, const wchar_t*, const void*, const void*, const wchar_t*) override {}
    void unshareAlbum(OV::OvRecord*, const wchar_t*) override {}
};

class QOvFakeSession : public OV::OvSession
{
public:
    QOvFakeSession(QOvFakeCallLog* log, std::wstring userName, std::wstring displayName, int userId);
    bool saveRecord(OV::OvRecord* record) override;
    bool removeRecord(const wchar_t* path) override;
    OV::OvThreadNotificationPolicy* getNotificationPolicy() override { return nullptr; }
    // Not the core's digest: the text upper-cased, enough to see the call.
    wchar_t* signString(const wchar_t* text) override;
    const wchar_t* getUserName() override { return m_userName.c_str(); }
    const wchar_t* getDisplayName() override { return m_displayName.c_str(); }
    int getUserId() override { return m_userId; }

private:
    QOvFakeCallLog* m_log;
    std::wstring m_userName;
    std::wstring m_displayName;
    int m_userId;
};

// One transfer a status event lists.
struct QOvFakeTransfer {
    std::wstring dsid;
    std::wstring displayName;
    int64_t offset = 0;
    int64_t totalBytes = 0;
};

// A status snapshot, built field by field; its transfer iterators and the
// statuses they return are new objects the reader deletes.
class QOvFakeStatusEvent : public OV::OvStatusEvent
{
public:
    QOvFakeStatusEvent& connected(bool value);
    QOvFakeStatusEvent& metadataSyncActive(bool value);
    QOvFakeStatusEvent& bandwidth(int upload, int download);
    QOvFakeStatusEvent& uploadsWaiting(int count, int64_t bytes);
    QOvFakeStatusEvent& fsStatus(const std::wstring& watch, const std::wstring& scan);
    QOvFakeStatusEvent& download(const QOvFakeTransfer& transfer);
    QOvFakeStatusEvent& upload(const QOvFakeTransfer& transfer);

    bool isConnected() const override { return m_connected; }
    bool isMetadataSyncActive() const override { return m_metadataSyncActive; }
    bool hasDownloads() const override { return !m_downloads.empty(); }
    int getUploadBandwidth() const override { return m_uploadBandwidth; }
    int getDownloadBandwidth() const override { return m_downloadBandwidth; }
    int getUploadCount() const override { return m_uploadCount; }
    int64_t getUploadBytes() const override { return m_uploadBytes; }
    bool isFileSystemBusy() const override { return !m_fsWatch.empty() || !m_fsScan.empty(); }
    wchar_t* getFsWatchStatus() const override { return ov1FakeNewString(m_fsWatch); }
    wchar_t* getFsScanStatus() const override { return ov1FakeNewString(m_fsScan); }
    OV::OvFileTransferStatusIterator* getDownloads() const override;
    OV::OvFileTransferStatusIterator* getUploads() const override;

private:
    bool m_connected = false;
    bool m_metadataSyncActive = false;
    int m_uploadBandwidth = 0;
    int m_downloadBandwidth = 0;
    int m_uploadCount = 0;
    int64_t m_uploadBytes = 0;
    std::wstring m_fsWatch;
    std::wstring m_fsScan;
    std::vector<QOvFakeTransfer> m_downloads;
    std::vector<QOvFakeTransfer> m_uploads;
};

// The client: every setting recorded as a call; listeners kept so that a
// test raises the core's callbacks through them.
class QOvFakeClient : public OV::OvClient
{
public:
    explicit QOvFakeClient(QOvFakeCallLog* log) : m_log(log) {}

    int connect() override;
    int checkpointDatabases() override;
    void addModule(OV::OvModule* module) override;
    OV::OvVersion getVersion() override;
    wchar_t* getVersionString() override;
    int getLogLevel() override;
    void log(int level, const wchar_t* text) override;
    wchar_t* getUserName() override;
    void setAuthHandler(OV::OvAuthHandler* handler) override;
    void setUpdateHandler(OV::OvUpdateHandler* handler) override;
    void setUpdatePromptResult(bool accepted) override;
    void setSessionListener(OV::OvSessionListener* listener) override;
    void addConnectionListener(OV::OvConnectionListener* listener) override;
    void setStatusListener(OV::OvStatusListener* listener) override;
    void setSslCertificate(bool verifyPeer, const wchar_t* caFile) override;
    void setBandwidthLimit(int percent) override;
    void setThrottleEnabled(bool enabled) override;
    void setUpdateCheck(const wchar_t* versionInfoUrl, int periodSeconds) override;
    void setProxy(const wchar_t* host, int port, const wchar_t* user, const wchar_t* password,
                  const wchar_t* domain) override;
    bool detectProxy(wchar_t*& host, int& port) override;
    void setConnectionParams(const wchar_t* host, int port, bool useSsl, const wchar_t* clientName, int versionMajor,
                             int versionMinor, const wchar_t* osName) override;
    void setDataDirectory(const wchar_t* path) override;
    void setStartMode(int mode) override;
    void requestSyncOnConnect() override;
    void startSync() override;
    void stopSync() override;
    void setCacheSizes(int64_t small, int64_t large, int64_t mapped) override;

    // What the fake answers.
    void setAnswers(OV::OvVersion version, const std::wstring& versionString, int logLevel);
    void setUserName(const std::wstring& userName);
    // A proxy detectProxy finds; an empty host finds none.
    void setDetectedProxy(const std::wstring& host, int port);

    // The core's callbacks, raised on the calling thread (connection states
    // come from core threads; the others from the notification thread).
    void raiseConnectionStatus(int code);
    void raiseSessionCreated(OV::OvSession* session);
    void raiseSessionEnded(OV::OvSession* session);
    void raiseStatus(const OV::OvStatusEvent& event);

    // The core's log as written through log(), one line per call.
    QStringList logLines() const;
    OV::OvAuthHandler* authHandler() const { return m_authHandler; }
    OV::OvUpdateHandler* updateHandler() const { return m_updateHandler; }
    std::vector<OV::OvModule*> modules() const;

private:
    QOvFakeCallLog* m_log;
    mutable std::mutex m_mutex;
    OV::OvVersion m_version;
    std::wstring m_versionString = L"1.0.0.0.20260101";
    std::wstring m_userName;
    int m_logLevel = 6;
    std::wstring m_detectedHost;
    int m_detectedPort = 0;
    QStringList m_logLines;
    OV::OvAuthHandler* m_authHandler = nullptr;
    OV::OvUpdateHandler* m_updateHandler = nullptr;
    OV::OvSessionListener* m_sessionListener = nullptr;
    OV::OvStatusListener* m_statusListener = nullptr;
    std::vector<OV::OvConnectionListener*> m_connectionListeners;
    std::vector<OV::OvModule*> m_modules;
};

// The file module: the transfer listener and each request's listener kept
// for the test to answer, every call recorded.
class QOvFakeFileModule : public QOvFakeModule<OV::OvFileModule>
{
public:
    explicit QOvFakeFileModule(QOvFakeCallLog* log) : QOvFakeModule(log, QStringLiteral("file")) {}
    bool requestFile(OV::OvFileGroup* file, OV::OvFileInfo* version, const wchar_t* targetPath, OV::OvFilesView* view,
                     OV::OvFileRequestListener* listener, bool keepExisting, int* status) override;
    bool cancelFileRequest(OV::OvFileGroup* file, OV::OvFileInfo* version) override;
    OV::OvFileGroup* replicateFileGroup(OV::OvFileGroup* file, OV::OvFolder* folder, bool skipCache) override;
    void setTransferListener(OV::OvFileTransferListener* listener) override;
    int getRemainingUploadCount() override { return 0; }
    unsigned int getUploadRate() override { return 0; }
    const wchar_t* getUploadRateText() override { return L"0 KB/s"; }
    unsigned int getDownloadRate() override { return 0; }
    const wchar_t* getDownloadRateText() override { return L"0 KB/s"; }

    OV::OvFileTransferListener* transferListener() const { return m_transferListener; }
    // The listeners of the requests made, oldest first.
    std::vector<OV::OvFileRequestListener*> requestListeners() const;

    // A request the fake accepted and nobody answered or cancelled yet.
    struct Request {
        std::wstring filePath;
        std::wstring versionKey;
        std::wstring target;
        OV::OvFileRequestListener* listener = nullptr;
    };
    std::vector<Request> pendingRequests() const;
    // Requests for the file are refused: status is what the out value gets
    // (a refusal code, or -1 to leave it untouched as for a missing
    // argument).
    void refuseRequests(const std::wstring& filePath, int status);
    // What cancelFileRequest answers; true also forgets the request.
    void setCancelAnswer(bool cancelled);
    // Answers a pending request as the core does from one of its threads:
    // complete (with its target, or a cache path) or failed.
    bool answer(const std::wstring& filePath, bool completed, const std::wstring& cachePath = {});
    // What replicateFileGroup answers, when set (null otherwise): a test
    // makes the copy in the account it holds.
    std::function<OV::OvFileGroup*(OV::OvFileGroup*, OV::OvFolder*, bool)> replicate;

private:
    mutable std::mutex m_mutex;
    OV::OvFileTransferListener* m_transferListener = nullptr;
    std::vector<OV::OvFileRequestListener*> m_requests;
    std::vector<Request> m_pending;
    std::vector<std::pair<std::wstring, int>> m_refusals;
    bool m_cancelAnswer = false;
};

// The fs-sync module: the folders and listeners it was given, and the local
// paths of records as the test sets them.
class QOvFakeFsSyncModule : public QOvFakeModule<OV::OvFsSyncModule>
{
public:
    explicit QOvFakeFsSyncModule(QOvFakeCallLog* log) : QOvFakeModule(log, QStringLiteral("fssync")) {}
    void setDataDirPath(const wchar_t* path) override;
    void setBinPath(const wchar_t* path) override;
    void registerMigrationProgressListener(OV::OvFsSyncMigrationProgressListener* listener) override;
    void unregisterMigrationProgressListener() override;
    void registerUiMessagePublisher(OV::OvFsUiMessagePublisher* publisher) override;
    wchar_t* getMappedFsPath(const wchar_t* recordPath) override;
    wchar_t* deriveTempMonitoredPath(const wchar_t* recordPath) override;
    // The folder the test set; null until then.
    wchar_t* getTempMonitoredArea() override;
    // False unless the test said the path is complete.
    bool isFileDownloadComplete(const wchar_t* localPath) override;
    void reprioritizeDownload(const wchar_t* recordPath, const wchar_t* versionKey, int priority) override;
    wchar_t* getRootFolderLocalPath(OV::OvFolder*) const override { return nullptr; }
    void stopSyncingRoot(const wchar_t* rootPath, const wchar_t* localPath, OV::OvFsSyncStatusListener*) override;
    void excludeFolder(const wchar_t* localPath) override;
    // The scripted folder for the next `polls` questions, then none.
    bool isAnyRootPendingStopSync(wchar_t*& path) const override;
    void setPendingStopSync(const std::wstring& localPath, int polls);
    void unregisterStatusListener(OV::OvFsSyncStatusListener*) override {}

    // A record's local path on this computer.
    void setMappedPath(const std::wstring& recordPath, const std::wstring& localPath);
    void setTempMonitoredPath(const std::wstring& recordPath, const std::wstring& localPath);
    void setTempMonitoredArea(const std::wstring& area);
    void setDownloadComplete(const std::wstring& localPath, bool complete);
    // How often isFileDownloadComplete was asked.
    int completenessQueries() const;
    OV::OvFsSyncMigrationProgressListener* migrationListener() const { return m_migrationListener; }
    OV::OvFsUiMessagePublisher* messagePublisher() const { return m_publisher; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::wstring, std::wstring>> m_mapped;
    std::vector<std::pair<std::wstring, std::wstring>> m_temp;
    std::wstring m_tempArea;
    std::vector<std::wstring> m_complete;
    int m_completenessQueries = 0;
    std::wstring m_pendingStopSync;
    mutable int m_pendingStopSyncPolls = 0;
    OV::OvFsSyncMigrationProgressListener* m_migrationListener = nullptr;
    OV::OvFsUiMessagePublisher* m_publisher = nullptr;
};

// The log-request module: its listener kept for the test to call.
class QOvFakeLogRequestModule : public QOvFakeModule<OV::OvLogRequestModule>
{
public:
    explicit QOvFakeLogRequestModule(QOvFakeCallLog* log) : QOvFakeModule(log, QStringLiteral("logrequest")) {}
    void setLogRequestListener(OV::OvLogRequestListener* listener) override;
    void logSent(const wchar_t* recordPath, const wchar_t* workspaceId) override;
    OV::OvLogRequestListener* listener() const { return m_listener; }

private:
    OV::OvLogRequestListener* m_listener = nullptr;
};
