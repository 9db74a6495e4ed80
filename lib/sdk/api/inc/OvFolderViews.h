// The live views the folder module hands out. The program never creates or
// deletes one itself: it gets a view from the module's creators and gives it
// back through the matching remove operation (hence the protected
// destructors). Paths are datastore paths. Records returned are new wrappers
// the program deletes; they wrap the view's own objects and must not be used
// after the view is removed. Operations run on the caller's thread.
#pragma once

namespace OV {

class OvFileGroup;
class OvFolder;
class OvPhoto;
class OvWorkspace;

class OvView {
protected:
    virtual ~OvView() = default;
};

class OvWorkspacesView : public OvView {
public:
    // This computer's workspace, or null while the view holds none.
    virtual OvWorkspace* getLocalWorkspace() = 0;
    virtual OvWorkspace* getWorkspace(const wchar_t* path) = 0;
    // Makes, saves and binds this computer's workspace, then starts the local
    // folder sync engine on it.
    virtual void createLocalWorkspace(int icon, const wchar_t* displayName) = 0;
    // Adopts the workspace the service holds for this computer and starts the
    // engine on it.
    virtual void startFsSync() = 0;

protected:
    ~OvWorkspacesView() override = default;
};

class OvFoldersView : public OvView {
public:
    // A new, unsaved root folder of the workspace at workspacePath.
    virtual OvFolder* newRootFolder(const wchar_t* workspacePath) = 0;
    // Root folders included.
    virtual OvFolder* getFolder(const wchar_t* path) = 0;

protected:
    ~OvFoldersView() override = default;
};

class OvFilesView : public OvView {
public:
    // Adds the folder; mode 1 keeps its direct children listed, 2 loads all
    // its descendants once, 3 its descendant folders once, 0 (and anything
    // outside 0 to 3) the folder alone.
    virtual void openFolder(const wchar_t* folderPath, int mode) = 0;
    // Loads one record into the view; false when it cannot be loaded.
    virtual bool addObject(const wchar_t* path) = 0;
    virtual void refresh() = 0;
    // A new file group made from a local file, copied into the core's store
    // (inPlace false) or taken where it lies; neither saved nor a member of
    // any folder (copying). 0 made, 2 made but the copy failed and was
    // undone, 4 none made.
    virtual int createFile(const wchar_t* localPath, const wchar_t* unused, OvFileGroup*& file, bool inPlace) = 0;
    // A new, empty, unsaved folder in no folder.
    virtual OvFolder* newFolder() = 0;
    virtual OvFolder* getFolder(const wchar_t* path) = 0;
    virtual OvFileGroup* getFileGroup(const wchar_t* path) = 0;
    // A file group into file, a folder into folder; false, both untouched,
    // when the path holds neither.
    virtual bool lookupRecord(const wchar_t* path, OvFileGroup*& file, OvFolder*& folder) = 0;

protected:
    ~OvFilesView() override = default;
};

class OvImageFilesView : public OvView {
public:
    virtual OvPhoto* getPhoto(const wchar_t* path) = 0;

protected:
    ~OvImageFilesView() override = default;
};

class OvDeletedFilesView : public OvView {
public:
    virtual void refresh() = 0;
    virtual OvFolder* getFolder(const wchar_t* path) = 0;
    virtual OvFileGroup* getFileGroup(const wchar_t* path) = 0;

protected:
    ~OvDeletedFilesView() override = default;
};

class OvRootFoldersView : public OvView {
public:
    virtual OvFolder* newRootFolder(const wchar_t* workspacePath) = 0;
    // Null also for a folder that is not a root folder.
    virtual OvFolder* getRootFolder(const wchar_t* path) = 0;
    virtual OvWorkspace* getWorkspace(const wchar_t* path) = 0;

protected:
    ~OvRootFoldersView() override = default;
};

class OvOrphanageView : public OvView {
public:
    // Makes the orphan a member of the user's web root folder, respectively
    // the recycle-bin folder, and saves it; false when the view does not
    // hold it.
    virtual bool moveToDeepstore(const wchar_t* path) = 0;
    virtual bool moveToRecycleBin(const wchar_t* path) = 0;

protected:
    ~OvOrphanageView() override = default;
};

class OvPendingFileSyncView : public OvView {
public:
    virtual OvFileGroup* getFileGroup(const wchar_t* path) = 0;

protected:
    ~OvPendingFileSyncView() override = default;
};

} // namespace OV
