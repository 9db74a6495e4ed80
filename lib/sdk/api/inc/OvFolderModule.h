// The program's entry to the account's folders, files and workspaces: it
// makes and removes the live views, answers the ids of the well-known
// folders, writes the diagnostic audit and hands out the folder utility.
// Created by the factory and started by the client with each session. Texts
// returned are new arrays the caller frees with delete[]; views returned
// belong to the module until given back through the matching remove.
#pragma once

#include "OvModule.h"

namespace OV {

class OvDeletedFilesView;
class OvFilesView;
class OvFolderListener;
class OvFolderUtil;
class OvFoldersView;
class OvFsSyncModule;
class OvImageFilesView;
class OvOrphanageView;
class OvPendingFileSyncView;
class OvRootFolderSyncCompleteListener;
class OvRootFoldersView;
class OvSession;
class OvWorkspacesView;

class OvFolderModule : public OvModule {
public:
    // Tells listener once, on a thread of the core's own, when the account's
    // folder records have arrived (see OvRootFolderSyncCompleteListener).
    // Needs a signed-in user. A new registration replaces the one before,
    // which is then never called; listener may be null (nothing is told).
    virtual void registerForRootFolderSyncCompletion(OvRootFolderSyncCompleteListener* listener) = 0;
    // Once it returns the listener is not called any more (it must not be
    // called from the listener's own call).
    virtual void unregisterForRootFolderSyncCompletion() = 0;
    virtual void setDataDirPath(const wchar_t* path) = 0;
    // Opens its query when the module starts (the workspaces view needs the
    // session the client starts it with).
    virtual OvWorkspacesView* createWorkspacesView(OvFolderListener* listener, OvFsSyncModule* fsSync) = 0;
    // The folders beneath path (a workspace or a folder); view is set before
    // the first callback can arrive.
    virtual void createFoldersView(const wchar_t* path, OvFolderListener* listener, OvSession* session,
                                   OvFoldersView*& view) = 0;
    virtual void createFoldersView(OvFolderListener* listener, OvSession* session, OvFoldersView*& view) = 0;
    // Loads the sub-folders of the folder at path into the view, once.
    virtual void expandFoldersView(const wchar_t* path, OvFoldersView* view) = 0;
    virtual void removeFoldersView(OvFoldersView* view) = 0;
    // No query until the view's openFolder.
    virtual OvFilesView* createFilesView(OvFolderListener* listener, OvSession* session) = 0;
    virtual void removeFilesView(OvFilesView* view) = 0;
    virtual OvImageFilesView* createImageFilesView(OvFolderListener* listener, OvSession* session,
                                                   const wchar_t* folderPath) = 0;
    virtual void removeImageFilesView(OvImageFilesView* view) = 0;
    // all false: at most one item, enough to tell whether there is any.
    virtual OvDeletedFilesView* createDeletedFilesView(OvFolderListener* listener, OvSession* session,
                                                       const wchar_t* folderPath, bool all) = 0;
    virtual void removeDeletedFilesView(OvDeletedFilesView* view) = 0;
    virtual OvRootFoldersView* createRootFoldersView(OvFolderListener* listener, OvSession* session,
                                                     const wchar_t* workspacePath) = 0;
    virtual OvRootFoldersView* createRootFoldersView(OvFolderListener* listener, OvSession* session) = 0;
    virtual void removeRootFoldersView(OvRootFoldersView* view) = 0;
    virtual OvOrphanageView* createOrphanageView(OvFolderListener* listener, OvSession* session) = 0;
    virtual void removeOrphanageView(OvOrphanageView* view) = 0;
    virtual OvPendingFileSyncView* createPendingFileSyncView(OvFolderListener* listener, OvSession* session) = 0;
    virtual void removePendingFileSyncView(OvPendingFileSyncView* view) = 0;
    virtual wchar_t* getRecycleBinFolderId() = 0;
    virtual wchar_t* getDeepstoreDsId() = 0;
    // True when the folder holds at least one photo.
    virtual bool isFolderPhotoAlbum(const wchar_t* folderPath) = 0;
    // Writes the audit dumps into a new folder of the data directory and
    // returns its path; null (nothing written) without a data directory.
    // fsSync may be null: no local file database dump then.
    virtual wchar_t* performAudit(const OvFsSyncModule* fsSync) = 0;
    virtual OvFolderUtil* getFolderUtil() = 0;
};

} // namespace OV
