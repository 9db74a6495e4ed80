// The eight kinds of view data: which queries each opens and which listener
// calls the set's events become. Made by the folder module; each owns its
// OV:: view (OvViewImpls.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "OvDsId.h"
#include "OvPath.h"
#include "OvString.h"
#include "OvViewData.h"

class OvWorkspace;

namespace OVIMPL {

class OvDeletedFilesViewImpl;
class OvFilesViewImpl;
class OvFoldersViewImpl;
class OvImageFilesViewImpl;
class OvOrphanageViewImpl;
class OvPendingFileSyncViewImpl;
class OvRootFoldersViewImpl;
class OvWorkspacesViewImpl;
struct OvWorkspacesAnswer;

// Starts the local folder sync engine once this computer's workspace is
// bound (the fs-sync module's start); empty when the program gave none.
using OvFsEngineStart = std::function<void(OvWorkspace*)>;

class OvWorkspacesViewData : public OvViewData {
public:
    // Made without a session: the module binds one when it starts.
    OvWorkspacesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvFsEngineStart startEngine);
    ~OvWorkspacesViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void updatesComplete() override;
    void notifyUpdatesComplete() override;

    // Binds the session and opens the "Workspaces Query".
    void openWorkspacesQuery(OvSessionImpl* session);
    // Closes it before its session ends; openWorkspacesQuery opens it again.
    void closeWorkspacesQuery();
    // The set's workspace of this computer: the last one the set reported as
    // local, else the engine's; null when none (or no fs-sync module).
    OvWorkspace* getLocalWorkspace();
    void createLocalWorkspace(int icon, const OvString& displayName);
    void startFsSync();
    bool isStarted() const { return m_started.load(); }

    // Asks the service for workspaces of this computer (blocking); true with
    // the newest one's id when there is one. False without an identity of
    // this computer.
    static bool findServerWorkspace(OvDsId& found);

private:
    // The engine on the workspace now bound, unless it is marked deleted.
    void startEngine(OvWorkspace* workspace);
    // Started from here on; completes the count held for the program.
    void finishStart(OvWorkspace* workspace);
    void askProgram();
    void replaceRemovedLocal(OvWorkspace& removed);

    std::unique_ptr<OvWorkspacesViewImpl> m_view;
    OvFsEngineStart m_startEngine;
    std::atomic<bool> m_started{false};
    // Guards the discovered id, written by the server query's worker, and
    // the local one, written on the set's thread.
    std::mutex m_discoveredLock;
    OvDsId m_discovered;
    // The last workspace of this computer the set reported.
    OvDsId m_local;
    // A server query is on its way: completions meanwhile do not start
    // another.
    std::atomic<bool> m_asking{false};
    // A completion left uncounted until the program answers.
    std::atomic<bool> m_holding{false};
    // Shared with a server query still running: its answer is dropped once
    // the view has gone.
    std::shared_ptr<OvWorkspacesAnswer> m_answer;
};

class OvFoldersViewData : public OvViewData {
public:
    OvFoldersViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session);
    ~OvFoldersViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void handleMembershipChange(OvDatastoreObject* owner, OvDatastoreObject* member, int type) override;
    void updatesComplete() override;
    void notifyUpdatesComplete() override;

    // Registers and opens the queries; path empty: all folders.
    void open(const OvPath& path);
    // Loads the folder's sub-folders once.
    void expand(const OvPath& path);
    // From now on nothing reaches the listener; deleted on the folders-view
    // group after the one-time queries queued there.
    void removeDeferred();
    bool isRemoved() const { return m_removed.load(); }

private:
    void findOneChild(const OvDsId& folder);

    std::unique_ptr<OvFoldersViewImpl> m_view;
    std::atomic<bool> m_removed{false};
    std::mutex m_expandedLock;
    std::set<OvPath> m_expanded;
};

class OvFilesViewData : public OvViewData {
public:
    OvFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session);
    ~OvFilesViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void handleMembershipChange(OvDatastoreObject* owner, OvDatastoreObject* member, int type) override;
    void notifyUpdatesComplete() override;

    // mode outside 1 to 3: the folder alone.
    void openFolder(const OvPath& path, int mode);
    int getMode() const { return m_mode.load(); }

private:
    // The mode's query on one folder.
    void registerFolderQuery(const OvDsId& folder, int mode, bool oneShot);

    std::unique_ptr<OvFilesViewImpl> m_view;
    std::atomic<int> m_mode{0};
};

class OvImageFilesViewData : public OvViewData {
public:
    OvImageFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session,
                         const OvPath& folder);
    ~OvImageFilesViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;

    // The image query of a folder (at most limit results, -1 none).
    static std::unique_ptr<OvQuery> imageQuery(OvDatastoreSession* session, const OvDsId& folder, int32_t limit);

private:
    std::unique_ptr<OvImageFilesViewImpl> m_view;
};

class OvDeletedFilesViewData : public OvViewData {
public:
    OvDeletedFilesViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session,
                           const OvPath& folder, bool all);
    ~OvDeletedFilesViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void notifyUpdatesComplete() override;

private:
    std::unique_ptr<OvDeletedFilesViewImpl> m_view;
};

class OvRootFoldersViewData : public OvViewData {
public:
    // workspace empty: the root folders of every workspace.
    OvRootFoldersViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session,
                          const OvPath& workspace);
    ~OvRootFoldersViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void notifyUpdatesComplete() override;

private:
    std::unique_ptr<OvRootFoldersViewImpl> m_view;
};

class OvOrphanageViewData : public OvViewData {
public:
    OvOrphanageViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session);
    ~OvOrphanageViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    // Every round ends with the listener's updatesComplete.
    void updatesComplete() override;

private:
    std::unique_ptr<OvOrphanageViewImpl> m_view;
};

class OvPendingFileSyncViewData : public OvViewData {
public:
    OvPendingFileSyncViewData(OV::OvFolderListener* listener, OvFolderModuleImpl* module, OvSessionImpl* session);
    ~OvPendingFileSyncViewData() override;

    OV::OvView* getView() override;
    void handleChange(OvDatastoreObject* object, int change) override;
    void updatesComplete() override;

private:
    std::unique_ptr<OvPendingFileSyncViewImpl> m_view;
};

} // namespace OVIMPL
