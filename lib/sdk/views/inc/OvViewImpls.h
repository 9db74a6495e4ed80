// The views the program holds: each answers from its view data's result set
// or makes records on the program's behalf. Owned by their view data; used on
// the program's thread.
#pragma once

#include <memory>

#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvFolderViews.h"
#include "OvResultSetSource.h"

class OvDatastoreObject;
class OvPath;

namespace OVIMPL {

class OvDeletedFilesViewData;
class OvFilesViewData;
class OvFoldersViewData;
class OvImageFilesViewData;
class OvOrphanageViewData;
class OvPendingFileSyncViewData;
class OvRootFoldersViewData;
class OvViewData;
class OvWorkspacesViewData;

// A folder record made for the program and not held by any set: the wrapper
// owns it (saving puts a copy into the set).
class OvNewRecordFolder : public OvFolderImpl {
public:
    explicit OvNewRecordFolder(::OvFolder* folder) : OvFolderImpl(folder), m_owned(folder) {}

private:
    std::unique_ptr<::OvFolder> m_owned;
};

// Lookups shared by the views. Each wrapper returned is new and wraps the
// set's own object.
class OvViewLookup {
public:
    explicit OvViewLookup(OvViewData* data) : m_data(data) {}

    // The set's object at path; null for a null or empty path.
    OvDatastoreObject* find(const wchar_t* path) const;
    OV::OvWorkspace* workspace(const wchar_t* path) const;
    // Root folders included.
    OV::OvFolder* folder(const wchar_t* path) const;
    OV::OvFolder* rootFolder(const wchar_t* path) const;
    OV::OvFileGroup* fileGroup(const wchar_t* path) const;
    OV::OvPhoto* photo(const wchar_t* path) const;
    // A new unsaved root folder in the workspace's "rootfolder" vector.
    OV::OvFolder* newRootFolder(const wchar_t* workspacePath) const;

    OvViewData* data() const { return m_data; }

private:
    OvViewData* m_data;
};

class OvWorkspacesViewImpl : public OV::OvWorkspacesView {
public:
    explicit OvWorkspacesViewImpl(OvWorkspacesViewData* data) : m_data(data) {}
    ~OvWorkspacesViewImpl() override = default;

    OV::OvWorkspace* getLocalWorkspace() override;
    OV::OvWorkspace* getWorkspace(const wchar_t* path) override;
    void createLocalWorkspace(int icon, const wchar_t* displayName) override;
    void startFsSync() override;

    OvWorkspacesViewData* getData() const { return m_data; }

private:
    OvWorkspacesViewData* m_data;
};

class OvFoldersViewImpl : public OV::OvFoldersView {
public:
    explicit OvFoldersViewImpl(OvFoldersViewData* data);
    ~OvFoldersViewImpl() override = default;

    OV::OvFolder* newRootFolder(const wchar_t* workspacePath) override;
    OV::OvFolder* getFolder(const wchar_t* path) override;

    OvFoldersViewData* getData() const { return m_data; }

private:
    OvFoldersViewData* m_data;
    OvViewLookup m_lookup;
};

class OvFilesViewImpl : public OV::OvFilesView, public OvResultSetSource {
public:
    explicit OvFilesViewImpl(OvFilesViewData* data);
    ~OvFilesViewImpl() override = default;

    void openFolder(const wchar_t* folderPath, int mode) override;
    bool addObject(const wchar_t* path) override;
    void refresh() override;
    int createFile(const wchar_t* localPath, const wchar_t* unused, OV::OvFileGroup*& file, bool inPlace) override;
    OV::OvFolder* newFolder() override;
    OV::OvFolder* getFolder(const wchar_t* path) override;
    OV::OvFileGroup* getFileGroup(const wchar_t* path) override;
    bool lookupRecord(const wchar_t* path, OV::OvFileGroup*& file, OV::OvFolder*& folder) override;

    OvFilesViewData* getData() const { return m_data; }
    // The set of the view's records: a fetched file joins it for the
    // program's callback.
    OvResultSet* getSourceResultSet() override;

private:
    int copyFile(const OvPath& localPath, OV::OvFileGroup*& file);
    int fileInPlace(const OvPath& localPath, OV::OvFileGroup*& file);

    OvFilesViewData* m_data;
    OvViewLookup m_lookup;
};

class OvImageFilesViewImpl : public OV::OvImageFilesView {
public:
    explicit OvImageFilesViewImpl(OvImageFilesViewData* data);
    ~OvImageFilesViewImpl() override = default;

    OV::OvPhoto* getPhoto(const wchar_t* path) override;

    OvImageFilesViewData* getData() const { return m_data; }

private:
    OvImageFilesViewData* m_data;
    OvViewLookup m_lookup;
};

class OvDeletedFilesViewImpl : public OV::OvDeletedFilesView {
public:
    explicit OvDeletedFilesViewImpl(OvDeletedFilesViewData* data);
    ~OvDeletedFilesViewImpl() override = default;

    void refresh() override;
    OV::OvFolder* getFolder(const wchar_t* path) override;
    OV::OvFileGroup* getFileGroup(const wchar_t* path) override;

    OvDeletedFilesViewData* getData() const { return m_data; }

private:
    OvDeletedFilesViewData* m_data;
    OvViewLookup m_lookup;
};

class OvRootFoldersViewImpl : public OV::OvRootFoldersView {
public:
    explicit OvRootFoldersViewImpl(OvRootFoldersViewData* data);
    ~OvRootFoldersViewImpl() override = default;

    OV::OvFolder* newRootFolder(const wchar_t* workspacePath) override;
    OV::OvFolder* getRootFolder(const wchar_t* path) override;
    OV::OvWorkspace* getWorkspace(const wchar_t* path) override;

    OvRootFoldersViewData* getData() const { return m_data; }

private:
    OvRootFoldersViewData* m_data;
    OvViewLookup m_lookup;
};

class OvOrphanageViewImpl : public OV::OvOrphanageView {
public:
    explicit OvOrphanageViewImpl(OvOrphanageViewData* data);
    ~OvOrphanageViewImpl() override = default;

    bool moveToDeepstore(const wchar_t* path) override;
    bool moveToRecycleBin(const wchar_t* path) override;

    OvOrphanageViewData* getData() const { return m_data; }

private:
    bool moveTo(const wchar_t* path, const OvPath& folder);

    OvOrphanageViewData* m_data;
    OvViewLookup m_lookup;
};

class OvPendingFileSyncViewImpl : public OV::OvPendingFileSyncView {
public:
    explicit OvPendingFileSyncViewImpl(OvPendingFileSyncViewData* data);
    ~OvPendingFileSyncViewImpl() override = default;

    OV::OvFileGroup* getFileGroup(const wchar_t* path) override;

    OvPendingFileSyncViewData* getData() const { return m_data; }

private:
    OvPendingFileSyncViewData* m_data;
    OvViewLookup m_lookup;
};

} // namespace OVIMPL
