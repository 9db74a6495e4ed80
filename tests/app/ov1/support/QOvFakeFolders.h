#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvExportedWorkspace.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderUtil.h"
#include "OvFolderViews.h"
#include "QOvFakeCore.h"

namespace OV {
class OvRootFolderSyncCompleteListener;
}

// The account's records as the fake folder module holds them: workspaces
// (computers), folders and files by datastore path. A test builds them
// field by field; the module hands out new wrappers over them, as the core
// does, each counted among the live objects until the caller deletes it.
struct QOvFakeVersion {
    std::wstring key;
    int64_t totalSize = 0;
    int64_t lastModified = 0;
    bool localCopy = false;
    std::wstring cachePath;
    std::wstring originWorkspace;
    // Pending-transfer state: the upload priority (setUploadPriority on a
    // version handed out writes it here, as the record's save would) and
    // whether the service holds the version.
    int uploadPriority = 0;
    bool presentOnServer = true;
};

struct QOvFakeRecord {
    enum Kind { Workspace, Folder, File };
    Kind kind = Folder;
    std::wstring path;
    std::wstring displayName;
    std::map<std::string, std::wstring> userData;
    // A workspace.
    bool local = false;
    bool recycleBin = false;
    bool web = false;
    int icon = 0;
    // A folder: its kind (1 recycle bin ...), root folder, bundle; the
    // computers it is mapped on with the local path there; its members.
    int folderType = 0;
    bool root = false;
    bool bundle = false;
    bool hidden = false;
    int64_t dateDeleted = 0;
    std::vector<std::pair<std::wstring, std::wstring>> mappings;
    std::vector<std::wstring> members;
    // A file.
    std::vector<QOvFakeVersion> versions;
    bool monitoredTemp = false;
    // The folder named as parent when the record was added.
    std::wstring parentPath;
    // A file: over the quota, a local replica, a photo (handed out as one).
    bool overQuota = false;
    bool localReplica = false;
    bool photo = false;
    // A folder others may be given: -1 as the default (any but a root
    // folder), else 0 or 1.
    int shareable = -1;
    // A folder the account shows as a photo album.
    bool photoAlbum = false;
    // What save() answers.
    bool saves = true;
};

class QOvFakeFolderModule;

// The folder utility: the invalid characters as the core lists them, and a
// repairFilename that answers what the test scripted (by default the name
// unchanged, no problem), recording "repairFilename(name,base,options)".
class QOvFakeFolderUtil : public OV::OvFolderUtil
{
public:
    explicit QOvFakeFolderUtil(QOvFakeCallLog* log) : m_log(log) {}
    wchar_t* getInvalidFileNameChars() const override;
    wchar_t* repairFilename(const wchar_t* name, const wchar_t* parentPath, unsigned flags,
                            unsigned& status) const override;

    // The next answers: a repaired name (null for a refusal) and the bits.
    void scriptRepair(const wchar_t* repaired, unsigned problems);

private:
    QOvFakeCallLog* m_log;
    mutable std::mutex m_mutex;
    bool m_scripted = false;
    bool m_refused = false;
    std::wstring m_repaired;
    unsigned m_problems = 0;
};

// The folder module: views over the account's records that call their
// listeners only when the test says so. A test queues callbacks with the
// announce operations and runs them with drain(), on the draining thread,
// as a notification policy would; each callback gets wrappers made for the
// call and deleted after it, as the core's records live only for the call.
// Calls the program makes are recorded ("createWorkspacesView()",
// "startFsSync()", "createLocalWorkspace(1,Name)" ...). A view given back
// is forgotten by the scripts but kept until the module goes, so a stale
// pointer in a queued callback stays a pointer the plug-in may compare.
class QOvFakeFolderModule : public QOvFakeModule<OV::OvFolderModule>
{
public:
    explicit QOvFakeFolderModule(QOvFakeCallLog* log);
    ~QOvFakeFolderModule() override;

    // The account.
    QOvFakeRecord& addWorkspace(const std::wstring& path, const std::wstring& name, bool local = false);
    QOvFakeRecord& addFolder(const std::wstring& path, const std::wstring& name, const std::wstring& parent = {});
    QOvFakeRecord& addFile(const std::wstring& path, const std::wstring& name, const std::wstring& parent = {});
    QOvFakeRecord* record(const std::wstring& path);
    // The record leaves the account and its parent's members, as when
    // another computer removed it.
    void removeRecord(const std::wstring& path);
    void setRecycleBinFolderId(const std::wstring& path) { m_recycleBinId = path; }
    void setDeepstoreDsId(const std::wstring& path) { m_deepstoreId = path; }
    QOvFakeFolderUtil& folderUtil() { return m_util; }
    // What save() of the records the views make from now on answers.
    bool newRecordsSave = true;
    // Files views' createFile makes an unsaved file record (in no folder)
    // for the local path, as the core does, instead of refusing every one.
    bool createsFiles = false;

    // Scripted callbacks, run by drain() in order. The view is any view this
    // module handed out; a membership's parent is a workspace or a folder,
    // its child a folder or a file, and the listener's overload follows
    // from the kinds and the view, as the core's does.
    void announceWorkspace(OV::OvView* view, const std::wstring& path, int change);
    void announceFolder(OV::OvView* view, const std::wstring& path, int change);
    void announceFile(OV::OvView* view, const std::wstring& path, int change);
    void announceMembership(OV::OvView* view, const std::wstring& parent, const std::wstring& child, int change);
    void announceComplete(OV::OvView* view);
    void announceLocalWorkspaceNeeded(OV::OvView* view, bool found);
    // Runs the queued callbacks on the calling thread; the number run.
    int drain();
    int pending() const;

    // Run by performAudit on the caller's thread before it writes (a test
    // holds the audit there); the audits written so far.
    std::function<void()> auditHook;
    int auditCount() const;

    // The views handed out and not given back, newest last.
    std::vector<OV::OvView*> liveViews() const;
    OV::OvRootFolderSyncCompleteListener* rootFolderSyncListener() const { return m_syncListener; }

    // OV::OvFolderModule
    void registerForRootFolderSyncCompletion(OV::OvRootFolderSyncCompleteListener* listener) override;
    void unregisterForRootFolderSyncCompletion() override;
    void setDataDirPath(const wchar_t* path) override;
    OV::OvWorkspacesView* createWorkspacesView(OV::OvFolderListener* listener, OV::OvFsSyncModule* fsSync) override;
    void createFoldersView(const wchar_t* path, OV::OvFolderListener* listener, OV::OvSession* session,
                           OV::OvFoldersView*& view) override;
    void createFoldersView(OV::OvFolderListener* listener, OV::OvSession* session, OV::OvFoldersView*& view) override;
    void expandFoldersView(const wchar_t* path, OV::OvFoldersView* view) override;
    void removeFoldersView(OV::OvFoldersView* view) override;
    OV::OvFilesView* createFilesView(OV::OvFolderListener* listener, OV::OvSession* session) override;
    void removeFilesView(OV::OvFilesView* view) override;
    OV::OvImageFilesView* createImageFilesView(OV::OvFolderListener*, OV::OvSession*, const wchar_t*) override;
    void removeImageFilesView(OV::OvImageFilesView*) override {}
    OV::OvDeletedFilesView* createDeletedFilesView(OV::OvFolderListener* listener, OV::OvSession* session,
                                                   const wchar_t* folderPath, bool all) override;
    void removeDeletedFilesView(OV::OvDeletedFilesView* view) override;
    OV::OvRootFoldersView* createRootFoldersView(OV::OvFolderListener* listener, OV::OvSession* session,
                                                 const wchar_t* workspacePath) override;
    OV::OvRootFoldersView* createRootFoldersView(OV::OvFolderListener* listener, OV::OvSession* session) override;
    void removeRootFoldersView(OV::OvRootFoldersView* view) override;
    OV::OvOrphanageView* createOrphanageView(OV::OvFolderListener*, OV::OvSession*) override;
    void removeOrphanageView(OV::OvOrphanageView* view) override;
    OV::OvPendingFileSyncView* createPendingFileSyncView(OV::OvFolderListener* listener,
                                                         OV::OvSession* session) override;
    void removePendingFileSyncView(OV::OvPendingFileSyncView* view) override;
    wchar_t* getRecycleBinFolderId() override;
    wchar_t* getDeepstoreDsId() override;
    // True for a folder record marked photoAlbum.
    bool isFolderPhotoAlbum(const wchar_t* folderId) override;
    wchar_t* performAudit(const OV::OvFsSyncModule*) override;
    OV::OvFolderUtil* getFolderUtil() override { return &m_util; }

    // For the fake's own views and records.
    struct View;
    QOvFakeCallLog* callLog() const { return m_log; }
    std::shared_ptr<QOvFakeRecord> shared(const std::wstring& path) const;
    std::vector<std::wstring> workspacePaths() const;
    // A new, unsaved record in the account (a folder the program makes).
    std::shared_ptr<QOvFakeRecord> newRecord(QOvFakeRecord::Kind kind);
    OV::OvRecord* wrap(const std::shared_ptr<QOvFakeRecord>& record);

private:
    View* viewOf(OV::OvView* view) const;
    void queue(OV::OvView* view, std::function<void(View&)> callback);
    View* addView(std::unique_ptr<View> view);
    void forget(OV::OvView* view, const QString& call);

    mutable std::mutex m_mutex;
    std::map<std::wstring, std::shared_ptr<QOvFakeRecord>> m_records;
    std::vector<std::unique_ptr<View>> m_views;
    std::deque<std::function<void()>> m_pending;
    std::wstring m_recycleBinId;
    std::wstring m_deepstoreId;
    OV::OvRootFolderSyncCompleteListener* m_syncListener = nullptr;
    QOvFakeFolderUtil m_util;
    int m_newRecords = 0;
    std::wstring m_dataDir;
    int m_audits = 0;
};
