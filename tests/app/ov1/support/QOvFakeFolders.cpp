/*
 * Answers a folder, file and workspace interface from records held in memory, so tests can drive
 * client code without the real core. Records sit in a map keyed by path; each lookup wraps the
 * shared record in a fresh heap object that the caller owns, so wrappers of one record see each
 * other's changes. Views resolve paths through the module and write many of their calls to a
 * shared call log. Notifications are not sent at once: the announce methods queue them and drain()
 * runs them in order on its caller's thread. Add parents before children, since a child is linked
 * to its parent only if the parent is already in the map.
 */
#include "QOvFakeFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "OvExclusionIterator.h"
#include "OvExportedPhoto.h"
#include "OvFileFolderIterator.h"
#include "OvWorkspaceMappingIterator.h"
#include "QOvStrings.h"

namespace {

// Null and empty text stay distinct in the log: a null pointer prints as <null>, an empty string
// as nothing.
QString fakeFolderText(const wchar_t* text)
{
    return text ? ovQString(text) : QStringLiteral("<null>");
}

QString fakeFolderText(const std::wstring& text)
{
    return ovQString(text);
}

// Empty text is reported as null. The pointer leads into the given string, so it holds only until
// that string is changed or destroyed.
const wchar_t* fakeTextOrNull(const std::wstring& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// The record part every wrapper shares.
template <class Interface>
class QOvFakeRecordWrapper : public Interface
{
public:
    // The wrapper shares the record instead of copying it, so it stays usable after removeRecord()
    // has taken the record out of the map.
    QOvFakeRecordWrapper(QOvFakeFolderModule* module, std::shared_ptr<QOvFakeRecord> record)
        : m_module(module), m_record(std::move(record))
    {
    }
    const wchar_t* getPath() override { return m_record->path.c_str(); }
    const wchar_t* getUserData(const char* key) override
    {
        // An absent key and a key stored with empty text both read back as null.
        const auto found = m_record->userData.find(key);
        return found == m_record->userData.end() ? nullptr : fakeTextOrNull(found->second);
    }
    // Null is stored as empty text rather than erasing the entry, and getUserData() turns it back
    // into null. The last argument has no effect here.
    void setUserData(const char* key, const wchar_t* value, bool) override
    {
        m_record->userData[key] = value ? value : L"";
    }
    const wchar_t* getDisplayName() override { return fakeTextOrNull(m_record->displayName); }
    void setDisplayName(const wchar_t* name) override { m_record->displayName = name ? name : L""; }
    // Hands out a reference to the wrapper's own pointer, so what a caller stores there lasts as
    // long as this wrapper and is not seen by another wrapper of the same record.
    OvDatastoreObject*& getObjectRef() override { return m_object; }
    // Setters have already changed the shared record by the time this runs, so saving only logs
    // the path and name and returns the outcome preset in the record. A false result rolls nothing
    // back.
    bool save() override
    {
        m_module->callLog()->add(QStringLiteral("save(%1,%2)").arg(fakeFolderText(m_record->path),
                                                                  fakeFolderText(m_record->displayName)));
        return m_record->saves;
    }

protected:
    QOvFakeFolderModule* m_module;
    std::shared_ptr<QOvFakeRecord> m_record;

private:
    QOvFakeLiveObject m_live;
    OvDatastoreObject* m_object = nullptr;
};

// Walks a copy of the member paths taken at construction, so adding or removing members during a
// walk does not disturb it.
class QOvFakeMemberIterator : public OV::OvFileFolderIterator
{
public:
    QOvFakeMemberIterator(QOvFakeFolderModule* module, std::vector<std::wstring> members)
        : m_module(module), m_members(std::move(members))
    {
    }
    // Counts paths, not records. If the last path left has no record, this is true and the
    // following next() still returns null, so callers must check that result too.
    bool hasNext() override { return m_next < m_members.size(); }
    OV::OvRecord* next() override
    {
        // Paths without a record are skipped. With members /a, /gone and /b, where /gone has no
        // record, the first call returns /a and the second returns /b.
        while (hasNext()) {
            auto record = m_module->shared(m_members[m_next++]);
            // Each returned wrapper is newly allocated and belongs to the caller; the iterator
            // keeps no pointer to it.
            if (record)
                return m_module->wrap(record);
        }
        return nullptr;
    }

private:
    QOvFakeLiveObject m_live;
    QOvFakeFolderModule* m_module;
    std::vector<std::wstring> m_members;
    size_t m_next = 0;
};

// A cursor over pairs of workspace id and local path. The getters index the list without a check,
// so call them only after next() has returned true.
class QOvFakeMappingIterator : public OV::OvWorkspaceMappingIterator
{
public:
    explicit QOvFakeMappingIterator(std::vector<std::pair<std::wstring, std::wstring>> mappings)
        : m_mappings(std::move(mappings))
    {
    }
    bool hasNext() override { return m_next < m_mappings.size(); }
    bool next() override
    {
        if (!hasNext())
            return false;
        // Keeps the index of the pair just reached while m_next moves past it. With two pairs, the
        // first call leaves m_current at 0 and m_next at 1. A failing call leaves m_current on the
        // last pair.
        m_current = m_next++;
        return true;
    }
    const wchar_t* getWorkspaceId() override { return m_mappings[m_current].first.c_str(); }
    const wchar_t* getLocalPath() override { return m_mappings[m_current].second.c_str(); }
    // The display path is the same text as the local path; a mapping holds no separate one.
    const wchar_t* getDisplayPath() override { return m_mappings[m_current].second.c_str(); }

private:
    QOvFakeLiveObject m_live;
    std::vector<std::pair<std::wstring, std::wstring>> m_mappings;
    size_t m_next = 0;
    size_t m_current = 0;
};

class QOvFakeExclusions : public OV::OvExclusionIterator
{
public:
    explicit QOvFakeExclusions(std::vector<std::wstring> paths) : m_paths(std::move(paths)) {}
    bool hasNext() override { return m_next < m_paths.size(); }
    // The returned text lives in the iterator's own copy of the list, so it is valid only while
    // the iterator exists.
    const wchar_t* next() override { return hasNext() ? m_paths[m_next++].c_str() : nullptr; }

private:
    QOvFakeLiveObject m_live;
    std::vector<std::wstring> m_paths;
    size_t m_next = 0;
};

// A workspace whose flags and icon come straight from its record, and whose root folders are the
// record's members.
class QOvFakeWorkspace : public QOvFakeRecordWrapper<OV::OvWorkspace>
{
public:
    using QOvFakeRecordWrapper::QOvFakeRecordWrapper;
    bool isLocalWorkspace() override { return m_record->local; }
    bool isRecycleBinWorkspace() override { return m_record->recycleBin; }
    bool isWebWorkspace() override { return m_record->web; }
    // Logs the request and returns the status preset in the record. The member list is left alone,
    // so a test that wants the folder to show up in getRootFolders() has to link it itself.
    int addRootFolder(OV::OvFolder* rootFolder, const wchar_t* localPath) override
    {
        m_module->callLog()->add(QStringLiteral("addRootFolder(%1,%2,%3)")
                                     .arg(fakeFolderText(m_record->path), fakeFolderText(rootFolder->getPath()),
                                          fakeFolderText(localPath)));
        return m_record->addRootStatus;
    }
    // Also just logs: it reports 0 and leaves the members unchanged, unlike removeFolder() on a
    // folder.
    int removeRootFolder(OV::OvFolder* rootFolder) override
    {
        m_module->callLog()->add(QStringLiteral("removeRootFolder(%1,%2)")
                                     .arg(fakeFolderText(m_record->path), fakeFolderText(rootFolder->getPath())));
        return 0;
    }
    OV::OvFileFolderIterator* getRootFolders() override
    {
        return new QOvFakeMemberIterator(m_module, m_record->members);
    }
    int getIcon() override { return m_record->icon; }
    void setIcon(int icon) override { m_record->icon = icon; }
};

// A folder whose add, move and remove calls do edit the record's member list, so a later
// getChildren() or getChildCount() reflects them.
class QOvFakeFolder : public QOvFakeRecordWrapper<OV::OvFolder>
{
public:
    using QOvFakeRecordWrapper::QOvFakeRecordWrapper;
    bool isFile() override { return false; }
    int getFolderType() override { return m_record->folderType; }
    void setFolderType(int type) override { m_record->folderType = type; }
    bool isRootFolder() override { return m_record->root; }
    // A negative shareable means that the test set no answer, and then any folder but a root can
    // be shared. Zero forces no and a positive value forces yes, even for a root.
    bool canShare() override { return m_record->shareable < 0 ? !m_record->root : m_record->shareable != 0; }
    bool isHidden() override { return m_record->hidden; }
    // Only logged, with the flag as 1 or 0. The list that getExclusions() walks is not updated by
    // this call.
    void setExcluded(const wchar_t* relativePath, bool excluded) override
    {
        m_module->callLog()->add(QStringLiteral("setExcluded(%1,%2,%3)")
                                     .arg(fakeFolderText(m_record->path), fakeFolderText(relativePath))
                                     .arg(excluded ? 1 : 0));
    }
    OV::OvExclusionIterator* getExclusions() override
    {
        // Null for a folder that is not a root, as against an empty iterator for a root without
        // exclusions, so callers must test the pointer before using it.
        return m_record->root ? new QOvFakeExclusions(m_record->exclusions) : nullptr;
    }
    int getWorkspaceMappingCount() override { return static_cast<int>(m_record->mappings.size()); }
    OV::OvWorkspaceMappingIterator* getWorkspaceMappings() override
    {
        return m_record->root ? new QOvFakeMappingIterator(m_record->mappings) : nullptr;
    }
    wchar_t* getMappedPath(const wchar_t* workspaceId) override
    {
        for (const auto& mapping : m_record->mappings) {
            // Compares the text of the ids, not the pointers. The first match wins if an id
            // appears twice, and a null id matches nothing.
            if (workspaceId && mapping.first == workspaceId)
                return ov1FakeNewString(mapping.second);
        }
        return nullptr;
    }
    int addFile(OV::OvFileGroup* file) override { return member(QStringLiteral("addFile"), file, nullptr); }
    int addFolder(OV::OvFolder* folder) override { return member(QStringLiteral("addFolder"), folder, nullptr); }
    int moveFile(OV::OvFileGroup* file, OV::OvFolder* from) override
    {
        return member(QStringLiteral("moveFile"), file, from);
    }
    int moveFolder(OV::OvFolder* folder, OV::OvFolder* from) override
    {
        return member(QStringLiteral("moveFolder"), folder, from);
    }
    int removeFile(OV::OvFileGroup* file) override { return unmember(QStringLiteral("removeFile"), file); }
    int removeFolder(OV::OvFolder* folder) override { return unmember(QStringLiteral("removeFolder"), folder); }
    OV::OvFileFolderIterator* getChildren() override { return new QOvFakeMemberIterator(m_module, m_record->members); }
    int64_t getDateDeleted() override { return m_record->dateDeleted; }
    void setDateDeleted(int64_t time) override { m_record->dateDeleted = time; }
    bool isBundle() override { return m_record->bundle; }
    void setBundle(bool bundle) override { m_record->bundle = bundle; }
    // Counts member paths, including those without a record, so it can be higher than the number
    // of children the iterator yields.
    int getChildCount() override { return static_cast<int>(m_record->members.size()); }

private:
    // Shared by the add and move calls. It appends the child's path without looking for
    // duplicates, so adding a child twice lists it twice. For a move, the source folder is only
    // logged: its member list and the child's parentPath stay as they were.
    int member(const QString& call, OV::OvRecord* child, OV::OvFolder* from)
    {
        m_module->callLog()->add(QStringLiteral("%1(%2,%3,%4)")
                                     .arg(call, fakeFolderText(m_record->path), fakeFolderText(child->getPath()),
                                          from ? fakeFolderText(from->getPath()) : QStringLiteral("<null>")));
        m_record->members.emplace_back(child->getPath());
        return 0;
    }
    // Removes the first entry with the child's path and returns 0, or returns 5 if there is none.
    // A child listed twice is therefore still listed once after one call.
    int unmember(const QString& call, OV::OvRecord* child)
    {
        m_module->callLog()->add(
            QStringLiteral("%1(%2,%3)").arg(call, fakeFolderText(m_record->path), fakeFolderText(child->getPath())));
        auto& members = m_record->members;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (*it == child->getPath()) {
                // Erasing invalidates the loop's iterator, so the method must return here instead
                // of going on.
                members.erase(it);
                return 0;
            }
        }
        return 5;
    }
};

// One version of a file. It answers from its own copy of the version, so a later change to the
// record does not show in an info object already handed out.
class QOvFakeFileInfo : public OV::OvFileInfo
{
public:
    // Without a record, a change of upload priority stays inside this object and is gone when it
    // is deleted.
    explicit QOvFakeFileInfo(const QOvFakeVersion& version) : m_version(version) {}
    // A version whose upload priority writes through to the record's, as a
    // change to the core's record in memory does until it is saved.
    QOvFakeFileInfo(std::shared_ptr<QOvFakeRecord> record, size_t index)
        : m_version(record->versions[index]), m_record(std::move(record)), m_index(index)
    {
    }
    // Reading record->versions before moving record relies on members being initialized in
    // declaration order: m_version is declared ahead of m_record. Swapping the two fields would
    // make the constructor read through an emptied pointer.
    const wchar_t* getKey() override { return m_version.key.c_str(); }
    int64_t getTotalSize() override { return m_version.totalSize; }
    // A local copy is either complete or absent: a version of 500 bytes reports 500 or 0, never a
    // part.
    int64_t getLocalSize() override { return m_version.localCopy ? m_version.totalSize : 0; }
    int64_t getLastModified() override { return m_version.lastModified; }
    int getUploadPriority() override { return m_version.uploadPriority; }
    void setUploadPriority(int priority) override
    {
        m_version.uploadPriority = priority;
        // The index is checked again because a test may have shortened the version list since this
        // object was made. In that case only the local copy changes.
        if (m_record && m_index < m_record->versions.size())
            m_record->versions[m_index].uploadPriority = priority;
    }
    bool hasLocalCopy() override { return m_version.localCopy; }
    bool isPresentOnServer() override { return m_version.presentOnServer; }
    wchar_t* getCachePath() override
    {
        // An uncached version gives null, while getOriginWorkspace() returns a string even when it
        // is empty. Both hand out newly made text.
        return m_version.cachePath.empty() ? nullptr : ov1FakeNewString(m_version.cachePath);
    }
    wchar_t* getOriginWorkspace() override { return ov1FakeNewString(m_version.originWorkspace); }

private:
    QOvFakeLiveObject m_live;
    QOvFakeVersion m_version;
    std::shared_ptr<QOvFakeRecord> m_record;
    size_t m_index = 0;
};

// A file, or (Interface OV::OvPhoto) a photo.
template <class Interface>
class QOvFakeFileGroupOf : public QOvFakeRecordWrapper<Interface>
{
protected:
    using QOvFakeRecordWrapper<Interface>::m_record;

public:
    using QOvFakeRecordWrapper<Interface>::QOvFakeRecordWrapper;
    bool isFile() override { return true; }
    OV::OvFileInfo* getFileInfo(const wchar_t* key) override
    {
        // The base class depends on Interface, so m_record can be used without this-> only because
        // of the using-declaration at the top of the class.
        for (const QOvFakeVersion& version : m_record->versions) {
            // A null or empty key never matches, not even a version whose own key is empty. The
            // result is made from the version alone, so setting its priority does not reach the
            // record.
            if (key && *key && version.key == key)
                return new QOvFakeFileInfo(version);
        }
        return nullptr;
    }
    // Versions are kept oldest first, so the last one is the latest: with three versions this is
    // index 2. It is the one lookup here that passes the record along, so setUploadPriority() on
    // its result also changes what later lookups see.
    OV::OvFileInfo* getLatestFileInfo() override
    {
        return m_record->versions.empty() ? nullptr : new QOvFakeFileInfo(m_record, m_record->versions.size() - 1);
    }
    void addVersionFromFile(const wchar_t*, bool) override {}
    OV::OvFileInfo* getOriginalFileInfo() override
    {
        // The first version is the original. It comes as a detached copy, so changes to it stay
        // local, and a file without versions gives null.
        return m_record->versions.empty() ? nullptr : new QOvFakeFileInfo(m_record->versions.front());
    }
    wchar_t* getParentFolderPath() override
    {
        return m_record->parentPath.empty() ? nullptr : ov1FakeNewString(m_record->parentPath);
    }
    int64_t getLastModified() override
    {
        // The time of the newest version stands for the whole file, and a file without versions
        // reports 0.
        return m_record->versions.empty() ? 0 : m_record->versions.back().lastModified;
    }
    int64_t getDateDeleted() override { return m_record->dateDeleted; }
    void setDateDeleted(int64_t time) override { m_record->dateDeleted = time; }
    void setMonitoredTemp(bool monitored) override { m_record->monitoredTemp = monitored; }
    bool isHidden() override { return m_record->hidden; }
    bool isLocalReplica() override { return m_record->localReplica; }
    bool isOverQuota() override { return m_record->overQuota; }
};

using QOvFakeFileGroup = QOvFakeFileGroupOf<OV::OvFileGroup>;

// Behaves as a file in everything the record holds. The photo-specific answers are fixed, so
// setting a caption or rotation has no effect on what is read back.
class QOvFakePhoto : public QOvFakeFileGroupOf<OV::OvPhoto>
{
public:
    using QOvFakeFileGroupOf::QOvFakeFileGroupOf;
    const wchar_t* getCaption() override { return L""; }
    void setCaption(const wchar_t*) override {}
    int getRotation() override { return 0; }
    void setRotation(int) override {}
    bool isEdited() override { return false; }
    OV::OvFileInfo* getLargeImageFileInfo() override { return nullptr; }
};

} // namespace

// A view the module handed out: its listener, and whether it was given back.
struct QOvFakeFolderModule::View {
    // Views are owned and destroyed through View pointers, so the destructor has to be virtual.
    virtual ~View() = default;
    // A view has two separate bases, View and the interface that the client sees. This gives the
    // interface side, which is what viewOf() compares and what listeners receive.
    virtual OV::OvView* ovView() = 0;
    // Filled in by addView(). The lookups below go through it, so a view must be added before it
    // is used.
    QOvFakeFolderModule* module = nullptr;
    OV::OvFolderListener* listener = nullptr;
    QString name;
    bool removed = false;
    // A notification of this view is being delivered: the real core's
    // removal of a view waits for its running notification, so a removal
    // from inside one never returns there.
    bool delivering = false;

    // Gives null for a null path, an unknown path or a record of another kind. The test of the
    // kind comes first because it is what makes the static_cast valid. The caller owns the result,
    // as with file() and workspace().
    OV::OvFolder* folder(const wchar_t* path) const
    {
        auto record = path ? module->shared(path) : nullptr;
        return record && record->kind == QOvFakeRecord::Folder ? static_cast<OV::OvFolder*>(module->wrap(record))
                                                               : nullptr;
    }
    OV::OvFileGroup* file(const wchar_t* path) const
    {
        auto record = path ? module->shared(path) : nullptr;
        return record && record->kind == QOvFakeRecord::File ? static_cast<OV::OvFileGroup*>(module->wrap(record))
                                                             : nullptr;
    }
    OV::OvWorkspace* workspace(const wchar_t* path) const
    {
        auto record = path ? module->shared(path) : nullptr;
        return record && record->kind == QOvFakeRecord::Workspace
                   ? static_cast<OV::OvWorkspace*>(module->wrap(record))
                   : nullptr;
    }
    // Prefixes the view's name, so the same call on different views can be told apart, as in
    // files.refresh() and deleted.refresh().
    void call(const QString& text) const { module->callLog()->add(name + QLatin1Char('.') + text); }
};

namespace {

class QOvFakeWorkspacesView : public OV::OvWorkspacesView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    OV::OvWorkspace* getLocalWorkspace() override
    {
        // Walks a copy of the paths because shared() takes the module's mutex itself. A record may
        // be removed between the two steps, hence the null check.
        for (const auto& path : module->workspacePaths()) {
            auto record = module->shared(path);
            if (record && record->local)
                return static_cast<OV::OvWorkspace*>(module->wrap(record));
        }
        return nullptr;
    }
    OV::OvWorkspace* getWorkspace(const wchar_t* path) override { return workspace(path); }
    // Returns nothing and queues no notification. The new record is found through
    // getLocalWorkspace() afterwards, and telling the listener is left to the test.
    void createLocalWorkspace(int icon, const wchar_t* displayName) override
    {
        call(QStringLiteral("createLocalWorkspace(%1,%2)").arg(icon).arg(fakeFolderText(displayName)));
        auto record = module->newRecord(QOvFakeRecord::Workspace);
        // These fields are set after newRecord() has already put the record in the map under its
        // generated path.
        record->displayName = displayName ? displayName : L"";
        record->icon = icon;
        record->local = true;
    }
    void startFsSync() override { call(QStringLiteral("startFsSync()")); }
};

class QOvFakeFoldersView : public OV::OvFoldersView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    // The new record is a root but is not linked to the workspace: workspacePath goes to the log
    // and no member list changes.
    OV::OvFolder* newRootFolder(const wchar_t* workspacePath) override
    {
        call(QStringLiteral("newRootFolder(%1)").arg(fakeFolderText(workspacePath)));
        auto record = module->newRecord(QOvFakeRecord::Folder);
        record->root = true;
        return static_cast<OV::OvFolder*>(module->wrap(record));
    }
    OV::OvFolder* getFolder(const wchar_t* path) override { return folder(path); }
};

class QOvFakeRootFoldersView : public OV::OvRootFoldersView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    OV::OvFolder* newRootFolder(const wchar_t* workspacePath) override
    {
        call(QStringLiteral("newRootFolder(%1)").arg(fakeFolderText(workspacePath)));
        auto record = module->newRecord(QOvFakeRecord::Folder);
        record->root = true;
        return static_cast<OV::OvFolder*>(module->wrap(record));
    }
    OV::OvFolder* getRootFolder(const wchar_t* path) override
    {
        OV::OvFolder* found = folder(path);
        if (found && !found->isRootFolder()) {
            // The wrapper was allocated by the lookup and is not handed to the caller in this
            // case, so it has to be deleted here.
            delete found;
            return nullptr;
        }
        return found;
    }
    OV::OvWorkspace* getWorkspace(const wchar_t* path) override { return workspace(path); }
};

class QOvFakeFilesView : public OV::OvFilesView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    void openFolder(const wchar_t* folderPath, int mode) override
    {
        call(QStringLiteral("openFolder(%1,%2)").arg(fakeFolderText(folderPath)).arg(mode));
    }
    bool addObject(const wchar_t* path) override
    {
        call(QStringLiteral("addObject(%1)").arg(fakeFolderText(path)));
        // Succeeds for a record of any kind, a workspace included, and changes nothing in the
        // view.
        return path && module->shared(path) != nullptr;
    }
    void refresh() override { call(QStringLiteral("refresh()")); }
    int createFile(const wchar_t* localPath, const wchar_t*, OV::OvFileGroup*& file, bool) override
    {
        call(QStringLiteral("createFile(%1)").arg(fakeFolderText(localPath)));
        // Cleared before the checks, so a failed call never leaves the caller with an old pointer.
        file = nullptr;
        // Fails with 4 if the test has switched file creation off or the local path is null. No
        // record is made in either case.
        if (!module->createsFiles || !localPath)
            return 4;
        auto record = module->newRecord(QOvFakeRecord::File);
        QOvFakeVersion version;
        // The new file starts with a single version whose cache path is the source path itself;
        // nothing is copied on disk.
        version.key = L"v1";
        version.cachePath = localPath;
        record->versions.push_back(version);
        file = static_cast<OV::OvFileGroup*>(module->wrap(record));
        return 0;
    }
    OV::OvFolder* newFolder() override
    {
        call(QStringLiteral("newFolder()"));
        return static_cast<OV::OvFolder*>(module->wrap(module->newRecord(QOvFakeRecord::Folder)));
    }
    OV::OvFolder* getFolder(const wchar_t* path) override { return folder(path); }
    OV::OvFileGroup* getFileGroup(const wchar_t* path) override { return file(path); }
    // Sets only the output that matches, so callers should clear both beforehand. A workspace path
    // is neither a file nor a folder and yields false.
    bool lookupRecord(const wchar_t* path, OV::OvFileGroup*& fileOut, OV::OvFolder*& folderOut) override
    {
        if (OV::OvFileGroup* found = file(path)) {
            fileOut = found;
            return true;
        }
        if (OV::OvFolder* found = folder(path)) {
            folderOut = found;
            return true;
        }
        return false;
    }
};

// Finds records by path without asking whether they are deleted; the record's dateDeleted is not
// consulted.
class QOvFakeDeletedFilesView : public OV::OvDeletedFilesView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    void refresh() override { call(QStringLiteral("refresh()")); }
    OV::OvFolder* getFolder(const wchar_t* path) override { return folder(path); }
    OV::OvFileGroup* getFileGroup(const wchar_t* path) override { return file(path); }
};

class QOvFakePendingFileSyncView : public OV::OvPendingFileSyncView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    // Unlike the same lookup in the files and deleted views, this one is logged, so tests can see
    // which pending files were asked for.
    OV::OvFileGroup* getFileGroup(const wchar_t* path) override
    {
        call(QStringLiteral("getFileGroup(%1)").arg(fakeFolderText(path)));
        return file(path);
    }
};

// Moves an orphan when the account holds it and its save succeeds.
class QOvFakeOrphanageView : public OV::OvOrphanageView, public QOvFakeFolderModule::View
{
public:
    OV::OvView* ovView() override { return this; }
    bool moveToDeepstore(const wchar_t* path) override { return move(QStringLiteral("moveToDeepstore"), path); }
    bool moveToRecycleBin(const wchar_t* path) override { return move(QStringLiteral("moveToRecycleBin"), path); }

private:
    // Decides the result only: true if the record exists and its saves flag is set. The record
    // keeps its place in the map and in its parent's members.
    bool move(const QString& operation, const wchar_t* path)
    {
        call(QStringLiteral("%1(%2)").arg(operation, fakeFolderText(path)));
        auto record = path ? module->shared(path) : nullptr;
        return record && record->saves;
    }
};

} // namespace

wchar_t* QOvFakeFolderUtil::getInvalidFileNameChars() const
{
    return ov1FakeNewString(L"/ \\ ? * : | \" < >");
}

// Until scriptRepair() is called, names come back unchanged with status 0. Afterwards the scripted
// answer is given whatever name is passed in.
wchar_t* QOvFakeFolderUtil::repairFilename(const wchar_t* name, const wchar_t* parentPath, unsigned flags,
                                           unsigned& status) const
{
    m_log->add(QStringLiteral("repairFilename(%1,%2,%3)").arg(fakeFolderText(name), fakeFolderText(parentPath)).arg(flags));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_scripted) {
        status = 0;
        return ov1FakeNewString(name ? name : L"");
    }
    status = m_problems;
    return m_refused ? nullptr : ov1FakeNewString(m_repaired);
}

// Sets the answer for all later repairs; there is no way back to echoing. For example, a_b with
// problems 2 makes each call return a_b and status 2, while a null text makes each call return
// null with the given status.
void QOvFakeFolderUtil::scriptRepair(const wchar_t* repaired, unsigned problems)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripted = true;
    // Kept as a flag of its own because m_repaired stores null as empty text, and an empty
    // repaired name must remain distinct from a refusal.
    m_refused = repaired == nullptr;
    m_repaired = repaired ? repaired : L"";
    m_problems = problems;
}

QOvFakeFolderModule::QOvFakeFolderModule(QOvFakeCallLog* log)
    : QOvFakeModule(log, QStringLiteral("folder")), m_util(log)
{
}

QOvFakeFolderModule::~QOvFakeFolderModule() = default;

// The reference points to the record held by the map, so tests can adjust more fields afterwards.
// Adding the same path again replaces the record, and wrappers made earlier keep the old one.
QOvFakeRecord& QOvFakeFolderModule::addWorkspace(const std::wstring& path, const std::wstring& name, bool local)
{
    auto record = std::make_shared<QOvFakeRecord>();
    record->kind = QOvFakeRecord::Workspace;
    record->path = path;
    record->displayName = name;
    record->local = local;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[path] = record;
    return *record;
}

QOvFakeRecord& QOvFakeFolderModule::addFolder(const std::wstring& path, const std::wstring& name,
                                              const std::wstring& parent)
{
    auto record = std::make_shared<QOvFakeRecord>();
    record->kind = QOvFakeRecord::Folder;
    record->path = path;
    record->displayName = name;
    record->parentPath = parent;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[path] = record;
    // The parent may be a workspace or a folder. If it is not there yet, the path is still stored
    // as parentPath but no member entry is made, and adding the parent later does not create one.
    const auto found = m_records.find(parent);
    if (found != m_records.end())
        found->second->members.push_back(path);
    return *record;
}

// Reuses addFolder() for the parent link, then switches the kind, which decides how wrap() and the
// view lookups treat the record.
QOvFakeRecord& QOvFakeFolderModule::addFile(const std::wstring& path, const std::wstring& name,
                                            const std::wstring& parent)
{
    QOvFakeRecord& record = addFolder(path, name, parent);
    record.kind = QOvFakeRecord::File;
    return record;
}

QOvFakeRecord* QOvFakeFolderModule::record(const std::wstring& path)
{
    // Null for an unknown path. The temporary shared pointer ends here, so the raw pointer relies
    // on the map, or on some wrapper, to keep the record alive.
    return shared(path).get();
}

// Unlinks the record from the parent named in its parentPath, then drops it. Its own members stay
// in the map, and an unknown path is ignored.
void QOvFakeFolderModule::removeRecord(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_records.find(path);
    if (found == m_records.end())
        return;
    const auto parent = m_records.find(found->second->parentPath);
    if (parent != m_records.end()) {
        // Only the first entry with this path in this one parent is removed. Other folders that
        // list the path keep it, and their iterators skip it.
        auto& members = parent->second->members;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (*it == path) {
                members.erase(it);
                break;
            }
        }
    }
    // Comes last because the parent lookup above still reads the record. Editing the parent's
    // member list leaves the map iterator valid.
    m_records.erase(found);
}

// The common lookup of views, iterators and announcements. It takes the mutex, which is not
// recursive, so never call it with m_mutex already held. The lock covers the map, not the fields
// of the returned record.
std::shared_ptr<QOvFakeRecord> QOvFakeFolderModule::shared(const std::wstring& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_records.find(path);
    return found == m_records.end() ? nullptr : found->second;
}

std::vector<std::wstring> QOvFakeFolderModule::workspacePaths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> paths;
    for (const auto& entry : m_records) {
        if (entry.second->kind == QOvFakeRecord::Workspace)
            paths.push_back(entry.first);
    }
    return paths;
}

std::shared_ptr<QOvFakeRecord> QOvFakeFolderModule::newRecord(QOvFakeRecord::Kind kind)
{
    auto record = std::make_shared<QOvFakeRecord>();
    record->kind = kind;
    // Lets a test decide in advance whether the first save of something that the client is about
    // to create will succeed.
    record->saves = newRecordsSave;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counter is raised before use, so the paths run /new/1, /new/2 and so on, shared by all
    // kinds. It must be changed under the lock to keep the paths distinct.
    record->path = L"/new/" + std::to_wstring(++m_newRecords);
    m_records[record->path] = record;
    return record;
}

// Allocates a new wrapper on each call and gives it to the caller. Callers may downcast the result
// only after checking the record's kind.
OV::OvRecord* QOvFakeFolderModule::wrap(const std::shared_ptr<QOvFakeRecord>& record)
{
    switch (record->kind) {
    case QOvFakeRecord::Workspace:
        return new QOvFakeWorkspace(this, record);
    case QOvFakeRecord::File:
        // A photo is a file record with the photo flag set, not a kind of its own.
        if (record->photo)
            return new QOvFakePhoto(this, record);
        return new QOvFakeFileGroup(this, record);
    case QOvFakeRecord::Folder:
        break;
    }
    return new QOvFakeFolder(this, record);
}

// Translates the client's interface pointer into the module's own entry. The two addresses can
// differ because of the two base classes, so the comparison goes through ovView(). Views already
// removed are still found.
QOvFakeFolderModule::View* QOvFakeFolderModule::viewOf(OV::OvView* view) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_views) {
        if (entry->ovView() == view)
            return entry.get();
    }
    return nullptr;
}

QOvFakeFolderModule::View* QOvFakeFolderModule::addView(std::unique_ptr<View> view)
{
    // The back pointer must be set before the view can be found by anyone else.
    view->module = this;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_views.push_back(std::move(view));
    // The list holds owning pointers, so this address stays the same when the list grows.
    return m_views.back().get();
}

// Marks the view as removed but keeps the object, so pointers held by tests or by queued
// notifications remain valid.
void QOvFakeFolderModule::forget(OV::OvView* view, const QString& call)
{
    m_log->add(call);
    if (View* found = viewOf(view)) {
        found->removed = true;
        // Leaves a second entry for tests to look for, such as removeFilesView() inside its own
        // notification. Here the call still returns, where the real core would wait forever.
        if (found->delivering)
            m_log->add(call + QStringLiteral(" inside its own notification"));
    }
}

std::vector<OV::OvView*> QOvFakeFolderModule::liveViews() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<OV::OvView*> views;
    for (const auto& entry : m_views) {
        if (!entry->removed)
            views.push_back(entry->ovView());
    }
    return views;
}

void QOvFakeFolderModule::queue(OV::OvView* view, std::function<void(View&)> callback)
{
    // Looked up before locking because viewOf() takes the same mutex. An announcement for an
    // unknown view is dropped, so pending() does not rise.
    View* target = viewOf(view);
    if (!target)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.emplace_back([target, callback] {
        // Brackets the callback, so that forget() can notice a removal made by the listener while
        // it is being notified.
        target->delivering = true;
        callback(*target);
        target->delivering = false;
    });
}

// Runs queued notifications until none are left and returns how many ran. Those queued by a
// running callback count too: with two waiting, the first of which adds one more, the result is 3.
int QOvFakeFolderModule::drain()
{
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty())
                return ran;
            // Taken out under the lock but run without it, since the callback looks up records and
            // its listener may call back into the module. Holding the mutex there would deadlock.
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        next();
        ++ran;
    }
}

int QOvFakeFolderModule::pending() const
{
    // A notification being delivered is no longer counted, because drain() removes it from the
    // queue before running it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pending.size());
}

void QOvFakeFolderModule::announceWorkspace(OV::OvView* view, const std::wstring& path, int change)
{
    // The path is copied and the record is looked up at delivery. The listener therefore sees the
    // state at that moment, and is not called if the record is gone or of another kind, though
    // drain() still counts the step.
    queue(view, [path, change](View& target) {
        // The wrapper is deleted when the callback ends, so a listener must not keep the pointer.
        // The folder and file versions below work the same way.
        std::unique_ptr<OV::OvWorkspace> workspace(target.workspace(path.c_str()));
        if (workspace)
            target.listener->workspaceChanged(workspace.get(), change, target.ovView());
    });
}

void QOvFakeFolderModule::announceFolder(OV::OvView* view, const std::wstring& path, int change)
{
    queue(view, [path, change](View& target) {
        std::unique_ptr<OV::OvFolder> folder(target.folder(path.c_str()));
        if (folder)
            target.listener->folderChanged(folder.get(), change, target.ovView());
    });
}

void QOvFakeFolderModule::announceFile(OV::OvView* view, const std::wstring& path, int change)
{
    queue(view, [path, change](View& target) {
        std::unique_ptr<OV::OvFileGroup> file(target.file(path.c_str()));
        if (file)
            target.listener->fileChanged(file.get(), change, target.ovView());
    });
}

void QOvFakeFolderModule::announceMembership(OV::OvView* view, const std::wstring& parent, const std::wstring& child,
                                             int change)
{
    queue(view, [parent, child, change](View& target) {
        OV::OvView* ovView = target.ovView();
        // Parent and child are each tried as both possible kinds. A record has one kind, so at
        // most one of the two parent pointers is set, and likewise for the child.
        std::unique_ptr<OV::OvWorkspace> workspace(target.workspace(parent.c_str()));
        std::unique_ptr<OV::OvFolder> folder(target.folder(parent.c_str()));
        std::unique_ptr<OV::OvFolder> childFolder(target.folder(child.c_str()));
        std::unique_ptr<OV::OvFileGroup> childFile(target.file(child.c_str()));
        if (workspace && childFolder) {
            // The listener has an overload per type of view, so the view's real type selects the
            // call. A workspace and a folder announced to any other type of view deliver nothing.
            if (auto* roots = dynamic_cast<OV::OvRootFoldersView*>(ovView))
                target.listener->membershipChanged(workspace.get(), childFolder.get(), change, roots);
            else if (auto* folders = dynamic_cast<OV::OvFoldersView*>(ovView))
                target.listener->membershipChanged(workspace.get(), childFolder.get(), change, folders);
        } else if (folder && childFile) {
            // A file in a folder is reported only to a files view.
            if (auto* files = dynamic_cast<OV::OvFilesView*>(ovView))
                target.listener->membershipChanged(folder.get(), childFile.get(), change, files);
        } else if (folder && childFolder) {
            // A folder inside a folder goes to whatever view was named, through the general
            // overload. Pairs outside these branches, such as a file directly in a workspace, are
            // dropped.
            target.listener->membershipChanged(folder.get(), childFolder.get(), change, ovView);
        }
    });
}

void QOvFakeFolderModule::announceComplete(OV::OvView* view)
{
    queue(view, [](View& target) { target.listener->updatesComplete(target.ovView()); });
}

void QOvFakeFolderModule::announceLocalWorkspaceNeeded(OV::OvView* view, bool found)
{
    queue(view, [found](View& target) { target.listener->localWorkspaceNeeded(found, target.ovView()); });
}

void QOvFakeFolderModule::registerForRootFolderSyncCompletion(OV::OvRootFolderSyncCompleteListener* listener)
{
    m_log->add(QStringLiteral("registerForRootFolderSyncCompletion()"));
    // One listener is held at a time: registering again replaces the earlier one.
    m_syncListener = listener;
}

void QOvFakeFolderModule::unregisterForRootFolderSyncCompletion()
{
    m_log->add(QStringLiteral("unregisterForRootFolderSyncCompletion()"));
    m_syncListener = nullptr;
}

void QOvFakeFolderModule::setDataDirPath(const wchar_t* path)
{
    m_log->add(QStringLiteral("folder.setDataDirPath(%1)").arg(fakeFolderText(path)));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null path becomes empty text, which makes performAudit() return null.
    m_dataDir = path ? path : L"";
}

OV::OvWorkspacesView* QOvFakeFolderModule::createWorkspacesView(OV::OvFolderListener* listener, OV::OvFsSyncModule*)
{
    m_log->add(QStringLiteral("createWorkspacesView()"));
    auto view = std::make_unique<QOvFakeWorkspacesView>();
    view->listener = listener;
    view->name = QStringLiteral("workspaces");
    // Taken before the move, which leaves view empty. addView() returns the general View type, so
    // the typed pointer has to be kept here; the other create methods do the same.
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

void QOvFakeFolderModule::createFoldersView(const wchar_t* path, OV::OvFolderListener* listener, OV::OvSession*,
                                            OV::OvFoldersView*& view)
{
    m_log->add(QStringLiteral("createFoldersView(%1)").arg(fakeFolderText(path)));
    auto made = std::make_unique<QOvFakeFoldersView>();
    made->listener = listener;
    made->name = QStringLiteral("folders");
    // The result goes out through the reference instead of a return value. The module keeps
    // ownership, so the client gives the view back with removeFoldersView() and does not delete
    // it.
    view = made.get();
    addView(std::move(made));
}

void QOvFakeFolderModule::createFoldersView(OV::OvFolderListener* listener, OV::OvSession* session,
                                            OV::OvFoldersView*& view)
{
    // Shares the other overload, so the log shows createFoldersView(<null>) for a call without a
    // path.
    createFoldersView(nullptr, listener, session, view);
}

// Only logs the path. No notifications are queued for the expanded folder; a test has to announce
// its contents.
void QOvFakeFolderModule::expandFoldersView(const wchar_t* path, OV::OvFoldersView*)
{
    m_log->add(QStringLiteral("expandFoldersView(%1)").arg(fakeFolderText(path)));
}

void QOvFakeFolderModule::removeFoldersView(OV::OvFoldersView* view)
{
    forget(view, QStringLiteral("removeFoldersView()"));
}

OV::OvFilesView* QOvFakeFolderModule::createFilesView(OV::OvFolderListener* listener, OV::OvSession*)
{
    m_log->add(QStringLiteral("createFilesView()"));
    auto view = std::make_unique<QOvFakeFilesView>();
    view->listener = listener;
    view->name = QStringLiteral("files");
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

void QOvFakeFolderModule::removeFilesView(OV::OvFilesView* view)
{
    forget(view, QStringLiteral("removeFilesView()"));
}

// No such view is provided: the call is logged and null is returned, with nothing added to the
// list of views.
OV::OvImageFilesView* QOvFakeFolderModule::createImageFilesView(OV::OvFolderListener*, OV::OvSession*, const wchar_t*)
{
    m_log->add(QStringLiteral("createImageFilesView()"));
    return nullptr;
}

// The folder path and the flag appear in the log but do not narrow what the view finds.
OV::OvDeletedFilesView* QOvFakeFolderModule::createDeletedFilesView(OV::OvFolderListener* listener, OV::OvSession*,
                                                                    const wchar_t* folderPath, bool all)
{
    m_log->add(QStringLiteral("createDeletedFilesView(%1,%2)")
                   .arg(fakeFolderText(folderPath), all ? QStringLiteral("true") : QStringLiteral("false")));
    auto view = std::make_unique<QOvFakeDeletedFilesView>();
    view->listener = listener;
    view->name = QStringLiteral("deleted");
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

void QOvFakeFolderModule::removeDeletedFilesView(OV::OvDeletedFilesView* view)
{
    forget(view, QStringLiteral("removeDeletedFilesView()"));
}

// The workspace path is only logged, so the view resolves root folders of any workspace.
OV::OvRootFoldersView* QOvFakeFolderModule::createRootFoldersView(OV::OvFolderListener* listener, OV::OvSession*,
                                                                  const wchar_t* workspacePath)
{
    m_log->add(QStringLiteral("createRootFoldersView(%1)").arg(fakeFolderText(workspacePath)));
    auto view = std::make_unique<QOvFakeRootFoldersView>();
    view->listener = listener;
    view->name = QStringLiteral("roots");
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

OV::OvRootFoldersView* QOvFakeFolderModule::createRootFoldersView(OV::OvFolderListener* listener,
                                                                  OV::OvSession* session)
{
    return createRootFoldersView(listener, session, nullptr);
}

void QOvFakeFolderModule::removeRootFoldersView(OV::OvRootFoldersView* view)
{
    forget(view, QStringLiteral("removeRootFoldersView()"));
}

OV::OvOrphanageView* QOvFakeFolderModule::createOrphanageView(OV::OvFolderListener* listener, OV::OvSession*)
{
    m_log->add(QStringLiteral("createOrphanageView()"));
    auto view = std::make_unique<QOvFakeOrphanageView>();
    view->listener = listener;
    view->name = QStringLiteral("orphans");
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

void QOvFakeFolderModule::removeOrphanageView(OV::OvOrphanageView* view)
{
    forget(view, QStringLiteral("removeOrphanageView()"));
}

OV::OvPendingFileSyncView* QOvFakeFolderModule::createPendingFileSyncView(OV::OvFolderListener* listener,
                                                                          OV::OvSession*)
{
    m_log->add(QStringLiteral("createPendingFileSyncView()"));
    auto view = std::make_unique<QOvFakePendingFileSyncView>();
    view->listener = listener;
    view->name = QStringLiteral("pending");
    auto* made = view.get();
    addView(std::move(view));
    return made;
}

void QOvFakeFolderModule::removePendingFileSyncView(OV::OvPendingFileSyncView* view)
{
    forget(view, QStringLiteral("removePendingFileSyncView()"));
}

bool QOvFakeFolderModule::isFolderPhotoAlbum(const wchar_t* folderId)
{
    auto found = folderId ? shared(folderId) : nullptr;
    // False for a null or unknown id and for a workspace or file, even if that record has the flag
    // set.
    return found && found->kind == QOvFakeRecord::Folder && found->photoAlbum;
}

wchar_t* QOvFakeFolderModule::getRecycleBinFolderId()
{
    m_log->add(QStringLiteral("getRecycleBinFolderId()"));
    return ov1FakeNewString(m_recycleBinId);
}

wchar_t* QOvFakeFolderModule::getDeepstoreDsId()
{
    return ov1FakeNewString(m_deepstoreId);
}

// Writes a small set of dump files and returns the folder's path as newly made text, or null if
// there is no data directory or something cannot be created.
wchar_t* QOvFakeFolderModule::performAudit(const OV::OvFsSyncModule*)
{
    m_log->add(QStringLiteral("performAudit()"));
    // Runs with no lock held and before the data directory is read, so the hook may call back into
    // the module, for instance to set that directory.
    if (auditHook)
        auditHook();
    std::wstring dataDir;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the slow file work below runs without the mutex.
        dataDir = m_dataDir;
    }
    if (dataDir.empty())
        return nullptr;
    // As the core names and fills it: four dumps in a folder of the time.
    const QDir base(ovQString(dataDir));
    // The time makes the name, to the second: at 14:07:09 it ends in 140709. Two audits within one
    // second share a folder.
    const QString name = QStringLiteral("audit.") + QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd.HHmmss"));
    // Also creates missing parent directories, and succeeds if the folder already exists.
    if (!base.mkpath(name))
        return nullptr;
    const QDir folder(base.absoluteFilePath(name));
    for (const char* dump : {"dump.volume.xml", "dump.fsdb.xml", "dump.memory.xml", "dump.fs.xml"}) {
        QFile file(folder.absoluteFilePath(QLatin1String(dump)));
        // Opening write-only empties an existing file. A failure here ends the audit with null and
        // leaves the dumps written so far in place.
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write("<dump name=\"" + QByteArray(dump) + "\"/>\n");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted only once all dumps are written, so auditCount() leaves out failed attempts even
    // though the log shows each call.
    ++m_audits;
    return ov1FakeNewString(ovWString(folder.absolutePath()));
}

int QOvFakeFolderModule::auditCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audits;
}
