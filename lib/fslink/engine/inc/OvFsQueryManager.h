// The folder sync engine's window on the datastore: its two sessions, the
// queries through which it learns about changes of the account's records, and
// its one way of saving an object. Changes pass the change-id manager first;
// root folders then go to the roots manager, everything else to the engine's
// datastore side. The engine session and its listeners run on the engine's
// single "fs" thread; the secondary session serves the one-shot lookups on
// the shared thread task manager. Holds no lock of its own.
//
// The engine's token carries the superuser role, so both sessions are pinned
// to the local volume: nothing the engine asks in that role reaches another
// volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvPlatformEventListener.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvString.h"

class OvClientChidManager;
class OvDatastoreObject;
class OvFolder;
class OvFsDsChangeHandler;
class OvFsRootUpdateHandler;
class OvLogger;
class OvPlatformEvent;
class OvRecord;
class OvRecordChanges;
class OvTaskGroup;
class OvTaskManager;

class OvFsQueryManager {
public:
    // Reports that the user's bucket has finished its first sync, so that
    // the roots manager applies the root updates it held back.
    class InitialSyncListener : public OvPlatformEventListener {
    public:
        // The logged-in user's id is taken now.
        InitialSyncListener(OvTaskManager* engineTaskManager, OvFsRootUpdateHandler& roots);
        ~InitialSyncListener() override;
        // A bucket-sync event of the user's own bucket.
        bool acceptsEvent(OvPlatformEvent* event) override;
        void handleEvent(OvPlatformEvent* event) override;

    private:
        OvFsRootUpdateHandler& m_roots;
        int64_t m_userId;
    };

    // workspace: this computer's workspace. The collaborators are not owned
    // and must outlive the query manager.
    OvFsQueryManager(OvTaskManager* engineTaskManager, const OvDsId& workspace, OvClientChidManager& chids,
                     OvFsDsChangeHandler& engine, OvFsRootUpdateHandler& roots);
    // Closes the sessions, which closes their queries.
    ~OvFsQueryManager();
    OvFsQueryManager(const OvFsQueryManager&) = delete;
    OvFsQueryManager& operator=(const OvFsQueryManager&) = delete;

    // Opens both sessions with the engine's token on the local volume that
    // holds the user's bucket. Throws OvDatastoreException when nobody is
    // logged in or that volume is not an open local volume.
    void openSessions();
    // Loads the change-id record, opens "fs-fails" (holding what it reports),
    // runs "fs-init", hands the held reports on and opens "fs-updates". The
    // change-id manager's exception reaches the caller.
    // Never on the engine's own thread: the initial run returns only once
    // its results have been delivered, and they are delivered there.
    void openUpdateQueries();
    // "fs-roots": this workspace's root folders, to the roots manager on the
    // engine's thread; returns once it has taken them. Any thread.
    void addRoots();
    // "fs-tempmon": files of the temporary monitored area, to the listener
    // or, with none, to the engine on the engine's thread (returning once it
    // has taken them).
    void queryTempMonitoredFiles(OvQueryListener* listener);
    // "fs-children": the folder's direct children, to the listener or, with
    // none, into the updates query so that the engine's thread handles them.
    void queryChildren(OvQueryListener* listener, const OvFolder& parent);
    // "fs-name": the children of the folder with that display name.
    void queryByName(const OvFolder& parent, const OvString& name, OvQueryListener& listener);

    // Saves through the engine session and records the object's new change
    // id, so that its echo through "fs-updates" is known. False (logged)
    // when the volume refuses. A file group saved while it lies in the
    // account's deleted files has no echo there (the query covers the
    // workspace): the engine is handed its stored state as the echo, on the
    // engine's thread after the step that saved it.
    bool saveObject(OvDatastoreObject& object);
    // As saveObject for each, in one transaction (OvFsDsSaveHandler::saveObjects).
    bool saveObjects(const std::vector<OvDatastoreObject*>& objects, std::vector<bool>& saved);

    // This computer's workspace, known only once the workspaces are read;
    // set before openSessions.
    void setWorkspace(const OvDsId& workspace) { m_workspace = workspace; }

    // A new initial-sync listener replaces the one held before.
    void installInitialSyncListener();

    OvDatastoreSession& getEngineSession() { return m_engineSession; }
    OvDatastoreSession& getSecondarySession() { return m_secondarySession; }

    static OvLogger* s_plog;

private:
    class UpdatesListener;
    class FailTestSpecListener;
    class AddRootsListener;
    class FilesTempMonListener;
    class RelayListener;
    class AccountNames;

    // Runs work on the engine's thread and returns when it has run: at once
    // there, else queued and waited for.
    void runOnEngineThread(const std::function<void()>& work);
    // Runs a query of the secondary session on the user's bucket once.
    void executeOnBucket(OvQuery& query, OvQueryListener& listener);
    // "fs-fails" and "fs-updates" share their specs; the updates query adds
    // the change-id test to the two workspace specs.
    void defineStandingQuery(OvQuery& query, const wchar_t* name, bool withChidTest);
    // The engine's thread: the stored state of a file group saved into the
    // deleted files, to the engine as an echo while it is still there.
    static void echoFromRecycleBin(OvFsQueryManager* self, OvDsId id);
    // Whether a save of object needs that echo: the file already lay in the
    // deleted files before this save. Asked before the save.
    bool needsRecycleBinEcho(const OvDatastoreObject& object);
    void echoLater(const OvDsId& id);

    OvTaskManager* m_engineTaskManager;
    OvDsId m_workspace;
    OvClientChidManager& m_chids;
    OvFsDsChangeHandler& m_engine;
    OvFsRootUpdateHandler& m_roots;
    OvDatastoreSession m_engineSession;
    OvDatastoreSession m_secondarySession;
    OvQuery m_updatesQuery;
    OvQuery m_failsQuery;
    // The name each folder and file group had when this computer last saved
    // it or took an update of it.
    std::unique_ptr<AccountNames> m_names;
    std::unique_ptr<UpdatesListener> m_updatesListener;
    std::unique_ptr<FailTestSpecListener> m_failsListener;
    // Serial on the engine's task manager: the echoes saveObject queues.
    // Stopped first at destruction, which drops those still queued.
    std::unique_ptr<OvTaskGroup> m_echoes;
};
