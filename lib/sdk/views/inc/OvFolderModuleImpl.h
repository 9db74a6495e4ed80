// The folder module: makes and removes the views and keeps the list of those
// open, opens the workspaces views when the client starts it, answers the
// well-known folder ids, writes the audit and owns the folder utility. The
// views may be made and removed from any thread; the view list's lock is
// never held while a query opens. Logs on "sdk.OvFolderModuleImpl".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OvFolderHelper.h"
#include "OvFolderModule.h"
#include "OvString.h"
#include "OvViewKinds.h"

class OvDatastoreSession;
class OvFileGroup;
class OvLogger;

namespace OVIMPL {

class OvFolderUtilImpl;
class OvRootFolderSyncCompleter;
class OvViewData;

class OvFolderModuleImpl : public OV::OvFolderModule {
public:
    OvFolderModuleImpl();
    // Frees the views still open.
    ~OvFolderModuleImpl() override;
    OvFolderModuleImpl(const OvFolderModuleImpl&) = delete;
    OvFolderModuleImpl& operator=(const OvFolderModuleImpl&) = delete;

    OvModuleStatus start(OV::OvSession* session) override;
    OvModuleStatus stop() override;
    bool isReady() override { return m_ready; }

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
    OV::OvImageFilesView* createImageFilesView(OV::OvFolderListener* listener, OV::OvSession* session,
                                               const wchar_t* folderPath) override;
    void removeImageFilesView(OV::OvImageFilesView* view) override;
    OV::OvDeletedFilesView* createDeletedFilesView(OV::OvFolderListener* listener, OV::OvSession* session,
                                                   const wchar_t* folderPath, bool all) override;
    void removeDeletedFilesView(OV::OvDeletedFilesView* view) override;
    OV::OvRootFoldersView* createRootFoldersView(OV::OvFolderListener* listener, OV::OvSession* session,
                                                 const wchar_t* workspacePath) override;
    OV::OvRootFoldersView* createRootFoldersView(OV::OvFolderListener* listener, OV::OvSession* session) override;
    void removeRootFoldersView(OV::OvRootFoldersView* view) override;
    OV::OvOrphanageView* createOrphanageView(OV::OvFolderListener* listener, OV::OvSession* session) override;
    void removeOrphanageView(OV::OvOrphanageView* view) override;
    OV::OvPendingFileSyncView* createPendingFileSyncView(OV::OvFolderListener* listener,
                                                         OV::OvSession* session) override;
    void removePendingFileSyncView(OV::OvPendingFileSyncView* view) override;
    wchar_t* getRecycleBinFolderId() override;
    wchar_t* getDeepstoreDsId() override;
    bool isFolderPhotoAlbum(const wchar_t* folderPath) override;
    wchar_t* performAudit(const OV::OvFsSyncModule* fsSync) override;
    OV::OvFolderUtil* getFolderUtil() override;

    // A new group of the class the name's extension calls for, with an id
    // reserved in the user's bucket; null when none could be made.
    std::unique_ptr<OvFileGroup> createFileGroup(const OvString& name, OvDatastoreSession* session);

    // How workspaces views made from now on start the engine when the
    // program passed an fs-sync module; by default that module's own start
    // (and none for a module the core did not make).
    void setEngineStart(OvFsEngineStart start) { m_engineStart = std::move(start); }

    size_t getViewCount();
    // The completer of the latest registration, or null.
    OvRootFolderSyncCompleter* getRootFolderSyncCompleter();
    // The first of this module's views that matches, or null.
    OvViewData* findViewData(const std::function<bool(OvViewData*)>& match);

    static OvLogger* s_plog;

private:
    void addViewData(OvViewData* data);
    // Removes it from the list and frees it (a folders view: later, on its
    // own group); nothing for a view data the list does not hold.
    void removeViewData(OvViewData* data);
    void dumpLocalVolume(OvDatastoreSession& session, const OvString& file);

    // Guards the view list; never held while a view's queries open.
    std::recursive_mutex m_lock;
    // Owned; removed views leave it before they are freed.
    std::vector<OvViewData*> m_views;
    std::unique_ptr<OvDatastoreSession> m_session;
    OvString m_dataDir;
    bool m_ready = false;
    OvFolderHelper m_helper;
    std::unique_ptr<OvFolderUtilImpl> m_util;
    OvFsEngineStart m_engineStart;
    // Guards m_completer alone; a completer is deleted outside it, since its
    // deletion waits for a listener call in progress.
    std::mutex m_completerLock;
    std::unique_ptr<OvRootFolderSyncCompleter> m_completer;
};

} // namespace OVIMPL
