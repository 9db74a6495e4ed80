// What the program hears from its views of the account's folders, files and
// workspaces. Every callback arrives on the thread that drains the
// notification policy of the view's session; the records passed in are valid
// only during the call. Each callback's default does nothing, so a program
// overrides only those it needs. Never deleted by the core.
#pragma once

namespace OV {

class OvDeletedFilesView;
class OvFileGroup;
class OvFilesView;
class OvFolder;
class OvFoldersView;
class OvRootFoldersView;
class OvView;
class OvWorkspace;

class OvFolderListener {
public:
    enum Change {
        ADDED = 0,
        UPDATED = 1,
        REMOVED = 2,
        MEMBER_ADDED = 3,
        MEMBER_REMOVED = 4,
    };

    OvFolderListener(const OvFolderListener&) = default;
    OvFolderListener& operator=(const OvFolderListener&) = default;
    virtual ~OvFolderListener();
    // Once, when the view's first results are all in (the orphanage and the
    // pending-file-sync views: at the end of every round).
    virtual void updatesComplete(OvView* view);
    virtual void workspaceChanged(OvWorkspace* workspace, int change, OvView* view);
    virtual void folderChanged(OvFolder* folder, int change, OvView* view);
    virtual void fileChanged(OvFileGroup* file, int change, OvView* view);
    // In place of updatesComplete on a workspaces view that found no
    // workspace of this computer: found tells whether the service holds one
    // made here earlier (the view's startFsSync adopts it), else the program
    // makes one with createLocalWorkspace.
    virtual void localWorkspaceNeeded(bool found, OvView* view);
    virtual void membershipChanged(OvWorkspace* workspace, OvFolder* rootFolder, int change, OvRootFoldersView* view);
    virtual void membershipChanged(OvFolder* folder, OvFileGroup* file, int change, OvFilesView* view);
    virtual void membershipChanged(OvFolder* folder, OvFolder* child, int change, OvView* view);
    virtual void membershipChanged(OvWorkspace* workspace, OvFolder* rootFolder, int change, OvFoldersView* view);

protected:
    // Every callback does nothing here: only a program's own listener that
    // overrides some of them is meant to exist.
    OvFolderListener() = default;
};

} // namespace OV
