// The program's handle on the local folder sync engine. Holds no engine
// state: what reaches the engine goes to the process's manager, which the
// datastore start made (none under an override configuration: the
// operations then answer null or false and start nothing). Carries the
// adapters that turn engine events into the program's listener calls, and
// the engine's two dumps for the folder module's audit. Called on the
// program's thread; isFileDownloadComplete on any. Logs on
// "sdk.OvFsSyncModuleImpl".
#pragma once

#include <atomic>
#include <memory>

#include "OvFsSyncMigrationProgressAdapter.h"
#include "OvFsSyncModule.h"
#include "OvString.h"

class OvAuditDump;
class OvDatastoreSession;
class OvLogger;

namespace OV {
class OvWorkspace;
}

namespace OVIMPL {

class OvFsSyncStatusListenerAdapter;
class OvUiMessagePublisherAdapter;

class OvFsSyncModuleImpl : public OV::OvFsSyncModule {
public:
    static OvLogger* log();

    OvFsSyncModuleImpl();
    // Takes the publisher adapter back from the engine before freeing it;
    // neither stops the engine nor unregisters anything else from it.
    ~OvFsSyncModuleImpl() override;
    OvFsSyncModuleImpl(const OvFsSyncModuleImpl&) = delete;
    OvFsSyncModuleImpl& operator=(const OvFsSyncModuleImpl&) = delete;

    // 1 (nothing changed) unless the session's policy is one of the core's;
    // else (re)makes the status adapter on the policy's task manager and
    // makes the module ready.
    OvModuleStatus start(OV::OvSession* session) override;
    // Clears the ready flag only: the adapters keep delivering.
    OvModuleStatus stop() override;
    bool isReady() override { return m_ready.load(); }

    void setDataDirPath(const wchar_t* path) override;
    void setBinPath(const wchar_t* path) override;
    void registerMigrationProgressListener(OV::OvFsSyncMigrationProgressListener* listener) override;
    void unregisterMigrationProgressListener() override;
    void registerUiMessagePublisher(OV::OvFsUiMessagePublisher* publisher) override;

    wchar_t* getMappedFsPath(const wchar_t* recordPath) override;
    wchar_t* deriveTempMonitoredPath(const wchar_t* recordPath) override;
    wchar_t* getTempMonitoredArea() override;
    bool isFileDownloadComplete(const wchar_t* localPath) override;
    void reprioritizeDownload(const wchar_t* recordPath, const wchar_t* versionKey, int priority) override;
    wchar_t* getRootFolderLocalPath(OV::OvFolder* folder) const override;
    void stopSyncingRoot(const wchar_t* rootPath, const wchar_t* localPath,
                         OV::OvFsSyncStatusListener* listener) override;
    void excludeFolder(const wchar_t* localPath) override;
    bool isAnyRootPendingStopSync(wchar_t*& path) const override;
    void unregisterStatusListener(OV::OvFsSyncStatusListener* listener) override;

    // Hands the engine the publisher adapter and starts it on the workspace
    // the caller bound beforehand (the argument is not used). True once the
    // start chain is queued (now or by an earlier call); false without an
    // engine or when the start could not begin.
    bool startFsSyncEngine(OV::OvWorkspace* workspace);
    // The engine's part of the main dump, written on its thread while the
    // caller waits; nothing without an engine or a dump.
    void audit(OvAuditDump* dump, OvAuditDump* dirs, const OvString& unused);
    // Writes the local file database to the file: "fsdb" with "schema",
    // "reconciliation" and a "file" per record. False (logged) when the file
    // cannot be opened or there is no engine.
    bool dumpFsDb(OvDatastoreSession* unused, const OvString& path);

private:
    std::unique_ptr<OvUiMessagePublisherAdapter> m_publisher;
    OvString m_binPath;
    OvString m_dataDirPath;
    OvFsSyncMigrationProgressAdapter m_migration;
    std::unique_ptr<OvFsSyncStatusListenerAdapter> m_status;
    std::atomic<bool> m_ready{false};
};

} // namespace OVIMPL
