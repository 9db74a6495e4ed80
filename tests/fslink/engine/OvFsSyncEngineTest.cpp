// The sync engine's local events on a real SQLite volume, a real
// "fslink.db" and real files: new files and folders, same-named datastore
// objects (linked, accepted as identical, or moved aside), edits, moves,
// renames and deletes, and datastore attributes applied to a watched file.
#include "OvFsSyncEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFolder.h"
#include "OvFsDb.h"
#include "OvFsDbTestUtil.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvFsEngineHooks.h"
#include "OvFsEventFilter.h"
#include "OvFsFileStat.h"
#include "OvFsHostileNames.h"
#include "OvFsInfo.h"
#include "OvFsMonitoredVolume.h"
#include "OvFsPathResolver.h"
#include "OvFsRootPathCheck.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsTestListener.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherTestUtil.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvMerkleTreeSHA1HashStrategy.h"
#include "OvOtherDeviceTempDir.h"
#include "OvPath.h"
#include "OvPlatformFile.h"
#include "OvRootFolder.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"
#include "OvTestLogCapture.h"
#include "OvWorkspace.h"

namespace {

// What the engine handed the upload queue and the scanner.
class EngineTestSinks : public OvFsUploadHandler,
                        public OvFsScanHook,
                        public OvFsChildrenEnumerator,
                        public OvFsDsChangeHandler,
                        public OvFsDownloadHandler {
public:
    void queueUpload(OvFsInfo& info, const OvString& path) override
    {
        uploads.push_back(ovToOsString(path));
        uploadedIds.push_back(info.getDsId());
    }
    void queueNewUploads(const std::vector<std::pair<OvFsInfo*, OvString>>& files) override
    {
        batches.push_back(files.size());
        for (const auto& file : files)
            queueUpload(*file.first, file.second);
    }
    void dropUpload(const OvDsId& id) override { droppedUploads.push_back(id); }
    bool isUploadQueued(const OvDsId& id) override { return queued.count(id) != 0; }
    void scanPath(const OvString& path) override { scans.push_back(ovToOsString(path)); }
    void cancelScans(const OvString&) override {}
    void enumerateChildren(const OvFolder&) override {}
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject>) override {}
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override {}
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleFileRef(std::unique_ptr<OvFileReference>) override {}
    bool cancelDownload(const OvDsId&) override { return false; }

    std::vector<std::string> uploads;
    std::vector<OvDsId> uploadedIds;
    std::vector<OvDsId> droppedUploads;
    // The files the queue holds, as isUploadQueued answers.
    std::set<OvDsId> queued;
    std::vector<std::string> scans;
    // The sizes of the batches of new files handed over together.
    std::vector<size_t> batches;
};

OvString engineTestFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

void engineTestWrite(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> engineTestList(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Every entry below dir, relative, folders with a trailing '/'.
std::set<std::string> engineTestTree(const std::string& dir)
{
    std::set<std::string> out;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().string().substr(dir.size() + 1);
        if (it->is_directory(error))
            name += "/";
        out.insert(name);
    }
    return out;
}

// A home of the test's own, so that what goes to the Trash is the test's.
class EngineTestHome {
public:
    EngineTestHome()
    {
        m_env.set("HOME", m_dir.path());
        m_env.set("XDG_DATA_HOME", m_dir.file("data"));
    }
    std::string trash() const { return m_dir.file("data/Trash/files"); }

private:
    OvTempDir m_dir;
    OvTestEnvironment m_env;
};

class OvFsSyncEngineTest : public ::testing::Test, protected OvFsEngineDsTestBase {
protected:
    OvFsSyncEngineTest() : workspace(reserve()) {}

    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_temp.file("data").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(root().c_str(), 0700));
        ASSERT_TRUE(db.initialize());
        watcher.setDatabase(&db);
        OvFsPathResolver::instance().clear();
        rootId = saveFolder(L"Root");
        OvFsInfo record = stat(root());
        record.setDsId(rootId);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(record));
    }

    std::string root() const { return m_temp.file("Root"); }
    std::string at(const std::string& below) const { return root() + "/" + below; }

    // A fresh stat of the entry, as the watcher makes one.
    static OvFsInfo stat(const std::string& path)
    {
        OvString canonical;
        OvFsInfo info;
        OvFsFileStat::statEntry(ovFromOsString(path), canonical, info);
        return info;
    }
    std::unique_ptr<OvFsInfo> record(const std::string& path)
    {
        std::unique_ptr<OvFsInfo> out;
        db.get(engineTestFold(path), out);
        return out;
    }
    void add(const std::string& path)
    {
        OvFsInfo info = stat(path);
        std::unique_ptr<OvFsInfo> stored = record(path);
        sync.handleAdd(ovFromOsString(path), info, stored.get());
    }
    // A file on disk, recorded and linked to a saved group of one version.
    OvDsId linkedFile(const std::string& name, const OvDsId& parent)
    {
        engineTestWrite(at(name), "linked");
        const OvDsId id = saveGroup(ovFromOsString(name), parent, true);
        OvFsInfo info = stat(at(name));
        info.setDsId(id);
        info.setFileKey(L"k1");
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        return id;
    }
    // A saved group under the root whose one version has the size and,
    // unless hashless, the Merkle hash of bytes.
    OvDsId groupOf(const std::string& name, const std::string& bytes, bool withHash, int64_t modified)
    {
        OvFileGroup group;
        group.getGlobalMap()[L"k1"] = versionOf(bytes, withHash, modified);
        group.setLastKey(L"k1");
        return save(group, ovFromOsString(name), rootId);
    }
    // A version on the server with the size and, unless hashless, the
    // Merkle hash of bytes.
    static OvFileInfo versionOf(const std::string& bytes, bool withHash, int64_t modified)
    {
        OvFileInfo version;
        version.setPresentOnServer(true);
        version.setTotalSize(static_cast<int64_t>(bytes.size()));
        version.setLastModified(modified);
        if (withHash) {
            OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
            hasher.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            OvMerkleTreeFileHash hash(hasher.finish());
            version.setFileHashEx(&hash);
        }
        return version;
    }
    // groupOf, its one version under a real file key ("!1_1"), so that it
    // is the group's latest.
    OvDsId keyedGroupOf(const std::string& name, const std::string& bytes, bool withHash, int64_t modified)
    {
        const OvDsId id = groupOf(name, bytes, withHash, modified);
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        EXPECT_TRUE(group);
        if (!group)
            return id;
        group->getGlobalMap()[L"!1_1"] = group->getGlobalMap()[L"k1"];
        group->getGlobalMap().erase(L"k1");
        group->setLastKey(L"!1_1");
        EXPECT_EQ(0, engine.saveObject(*group, 0));
        return id;
    }
    // keyedGroupOf's group with its file on disk, recorded under that key.
    OvDsId keyedFile(const std::string& name, const std::string& bytes)
    {
        const OvDsId id = keyedGroupOf(name, bytes, true, 0);
        engineTestWrite(at(name), bytes);
        OvFsInfo info = stat(at(name));
        info.setDsId(id);
        info.setFileKey(L"!1_1");
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        return id;
    }
    std::unique_ptr<OvFileGroup> loadGroup(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        if (!group)
            return nullptr;
        object.release();
        return std::unique_ptr<OvFileGroup>(group);
    }
    OvDsId parentOf(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        OvPath parent;
        if (object)
            OvFsSyncDsUtil::getFolderMembershipPath(*object, parent);
        return OvDsId(parent);
    }

    OvFsTestTaskPool m_pool;
    OvFsTestFsWorker m_fs;
    OvTempDir m_temp;
    const OvDsId workspace;
    OvDsId rootId;
    OvFsTestEngine listener;
    OvFsWatcher watcher{&listener, &m_fs.manager};
    OvFsDb db{OvPath(m_temp.wfile("data/fslink.db")), &watcher};
    EngineTestSinks sinks;
    OvFsRootPathCheck pathCheck{m_temp.wfile("data")};
    OvFsSyncDsUtil util{engine, saver};
    OvFsSyncRetryManager retries{&m_fs.manager, engine, db, sinks, sinks};
    OvUiMessagePublisher* publisher = nullptr;
    OvFsRootsManager roots{{workspace, &m_fs.manager, db, watcher, util, retries, sinks, sinks, pathCheck, &sinks,
                            &publisher}};
    OvFsSyncEngine sync{{workspace, db, watcher, util, roots, sinks, sinks, nullptr, &sinks,
                         m_temp.wfile("data/temp_mon_area"), &retries}};
    OvTestLogCapture log{OvFsSyncEngine::s_plog, 8};
};

} // namespace

// A new file gets a reserved DsId and the first-save flag, is recorded and
// queued, and nothing reaches the datastore yet; a new folder becomes a
// folder object under its parent (hidden for a leading dot) and is scanned.
TEST_F(OvFsSyncEngineTest, NewFilesAreQueuedAndNewFoldersCreatedAndScanned)
{
    engineTestWrite(at("a.txt"), "hello");
    add(at("a.txt"));
    std::unique_ptr<OvFsInfo> file = record(at("a.txt"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->getDsId().isEmpty());
    EXPECT_EQ(OvFsInfo::kFirstSave, file->getReconcileFlags() & OvFsInfo::kFirstSave);
    EXPECT_EQ(std::vector<std::string>{at("a.txt")}, sinks.uploads);
    EXPECT_EQ(nullptr, load(file->getDsId()));

    for (const std::string name : {"Docs", ".hidden"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, ::mkdir(at(name).c_str(), 0700));
        add(at(name));
        std::unique_ptr<OvFsInfo> folder = record(at(name));
        ASSERT_TRUE(folder);
        std::unique_ptr<OvDatastoreObject> object = load(folder->getDsId());
        auto* created = dynamic_cast<OvFolder*>(object.get());
        ASSERT_TRUE(created);
        EXPECT_EQ(ovFromOsString(name), created->getDn());
        EXPECT_EQ(rootId, parentOf(folder->getDsId()));
        EXPECT_EQ(name[0] == '.', created->isHidden());
        EXPECT_EQ(ovToOsString(engineTestFold(at(name))), sinks.scans.back());
    }
    EXPECT_EQ(1u, sinks.uploads.size());

    // Inside a folder the engine keeps no record of: nothing is reserved,
    // recorded or queued; the folder's own add or scan brings it later.
    ASSERT_EQ(0, ::mkdir(at("Unseen").c_str(), 0700));
    engineTestWrite(at("Unseen/x.txt"), "x");
    const int saves = saver.saves;
    add(at("Unseen/x.txt"));
    EXPECT_FALSE(record(at("Unseen/x.txt")));
    EXPECT_EQ(1u, sinks.uploads.size());
    EXPECT_EQ(saves, saver.saves);
    EXPECT_TRUE(log.contains(L"dropped: parent unknown"));
}

// Inside a burst the new files are held: their records are saved together
// and handed to the upload queue in one batch when the burst ends. A folder
// is made at once (its children need its record), a second add of a held
// file finds the record of the first (one object per file), and a long
// burst commits as it goes.
TEST_F(OvFsSyncEngineTest, ABurstsNewFilesAreRecordedTogetherAndQueuedInOneBatchAtItsEnd)
{
    auto burstAdd = [this](const std::string& path) {
        OvFsInfo info = stat(path);
        std::unique_ptr<OvFsInfo> stored = record(path);
        sync.handleBurstAdd(ovFromOsString(path), info, stored.get());
    };
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        engineTestWrite(at(name), name);
    ASSERT_EQ(0, ::mkdir(at("Docs").c_str(), 0700));

    sync.beginBurst();
    burstAdd(at("a.txt"));
    burstAdd(at("b.txt"));
    burstAdd(at("Docs"));
    EXPECT_FALSE(record(at("a.txt")));
    EXPECT_FALSE(record(at("b.txt")));
    EXPECT_TRUE(record(at("Docs")));
    EXPECT_TRUE(sinks.uploads.empty());

    // A second add of a held file: the held ones are made first, and it
    // is the same file.
    burstAdd(at("a.txt"));
    EXPECT_EQ(std::vector<size_t>{2}, sinks.batches);
    std::unique_ptr<OvFsInfo> first = record(at("a.txt"));
    ASSERT_TRUE(first);
    burstAdd(at("c.txt"));
    EXPECT_FALSE(record(at("c.txt")));
    sync.endBurst();

    EXPECT_EQ((std::vector<size_t>{2, 1}), sinks.batches);
    std::set<OvString> ids;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::unique_ptr<OvFsInfo> file = record(at(name));
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(OvFsInfo::kFirstSave, file->getReconcileFlags() & OvFsInfo::kFirstSave) << name;
        ids.insert(file->getDsId().getPath());
    }
    EXPECT_EQ(3u, ids.size());
    EXPECT_EQ(first->getDsId(), record(at("a.txt"))->getDsId());

    // More files than a batch holds: the burst commits as it goes.
    sinks.batches.clear();
    constexpr int kFiles = 150;
    sync.beginBurst();
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = at("many" + std::to_string(i));
        engineTestWrite(path, "m");
        burstAdd(path);
    }
    sync.endBurst();
    size_t total = 0;
    for (size_t size : sinks.batches) {
        EXPECT_LE(size, 64u);
        total += size;
    }
    EXPECT_EQ(static_cast<size_t>(kFiles), total);
    EXPECT_TRUE(record(at("many149")));
}

// A new local entry meeting a datastore child of the same name: a folder is
// linked; a file with the version's size and hash is accepted as it (no
// upload, the file's time the version's); a file whose bytes or size differ,
// or whose version carries no hash to compare, is moved aside and uploaded
// under its new name by the event that move causes.
TEST_F(OvFsSyncEngineTest, SameNamedEntriesAreLinkedAcceptedOrMovedAsideByContent)
{
    // A move aside is checked inside the root that holds the file.
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId folder = saveFolder(L"Shared", rootId);
    ASSERT_EQ(0, ::mkdir(at("Shared").c_str(), 0700));
    add(at("Shared"));
    ASSERT_TRUE(record(at("Shared")));
    EXPECT_EQ(folder, record(at("Shared"))->getDsId());

    struct Case {
        const char* what;
        std::string local;
        std::string account;
        bool withHash;
        bool identical;
    };
    const std::vector<Case> cases = {
        {"same bytes", "same bytes!", "same bytes!", true, true},
        {"same size, other bytes", "other bytes", "same bytes!", true, false},
        {"other size", "short", "same bytes!", true, false},
        {"same bytes but no hash to compare", "same bytes!", "same bytes!", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(n++) + ".txt";
        const OvDsId id = groupOf(name, c.account, c.withHash, 1500000000);
        engineTestWrite(at(name), c.local);
        add(at(name));
        if (c.identical) {
            std::unique_ptr<OvFsInfo> linked = record(at(name));
            ASSERT_TRUE(linked);
            EXPECT_EQ(id, linked->getDsId());
            EXPECT_EQ(L"k1", linked->getFileKey());
            struct stat st;
            ASSERT_EQ(0, ::stat(at(name).c_str(), &st));
            EXPECT_EQ(1500000000, st.st_mtime);
        } else {
            EXPECT_FALSE(record(at(name)));
            struct stat st;
            EXPECT_NE(0, ::stat(at(name).c_str(), &st)) << "the new file stays under the account's name";
            bool movedAside = false;
            for (const std::string& entry : engineTestList(root()))
                movedAside = movedAside || (entry != name && entry.compare(0, name.size() - 4, name.substr(0, name.size() - 4)) == 0);
            EXPECT_TRUE(movedAside);
        }
        // The account's version stays the only one.
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        EXPECT_EQ(1u, group->getGlobalMap().size());
    }
    EXPECT_TRUE(sinks.uploads.empty());
}

// Edits: an add for a recorded path is an edit (a folder also scanned); a
// folder edit that changes nothing writes nothing; a change of attributes
// outside the synced ones is ignored; a content change of a never-saved file
// is queued again; a file gone by the time of the edit is dropped quietly.
TEST_F(OvFsSyncEngineTest, EditsQueueContentChangesAndDropWhatChangedNothing)
{
    const OvDsId id = linkedFile("e.txt", rootId);
    engineTestWrite(at("e.txt"), "longer content");
    add(at("e.txt"));
    EXPECT_EQ(std::vector<std::string>{at("e.txt")}, sinks.uploads);
    EXPECT_EQ(id, sinks.uploadedIds.back());

    ASSERT_EQ(0, ::mkdir(at("D").c_str(), 0700));
    add(at("D"));
    sinks.scans.clear();
    const int saves = saver.saves;
    add(at("D"));
    EXPECT_EQ(std::vector<std::string>{ovToOsString(engineTestFold(at("D")))}, sinks.scans);
    EXPECT_EQ(saves, saver.saves);

    // Only the archive bit differs: the object is not touched.
    std::unique_ptr<OvFsInfo> stored = record(at("e.txt"));
    stored->copyFields(stat(at("e.txt")), 187);
    OvFsInfo fresh = *stored;
    fresh.setNativeAttributes(stored->getNativeAttributes() ^ 0x20);
    sync.handleEdit(ovFromOsString(at("e.txt")), fresh, stored.get());
    EXPECT_EQ(saves, saver.saves);
    EXPECT_EQ(1u, sinks.uploads.size());

    // Gone before the edit is handled.
    fresh = stat(at("e.txt"));
    fresh.setFileSize(fresh.getFileSize() + 1);
    ASSERT_EQ(0, ::unlink(at("e.txt").c_str()));
    log.clear();
    sync.handleEdit(ovFromOsString(at("e.txt")), fresh, stored.get());
    EXPECT_EQ(1u, sinks.uploads.size());
    EXPECT_TRUE(log.contains(L"dropped: file has disappeared"));
}

// "Kept.txt" is recorded, "kept.txt" beside it is its left-out case twin. An
// edit or a scan that meets the twin under its own name (its own stat) is
// never taken for the recorded file, saved or never saved: nothing is queued
// and the record keeps its file's id. An edit of the recorded file itself,
// also one that replaced it under its name, is queued as before.
TEST_F(OvFsSyncEngineTest, ALeftOutCaseTwinIsNeverTakenForTheRecordedFile)
{
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "never saved");
        const std::string kept = saved ? "Kept.txt" : "Fresh.txt";
        std::string twin = kept;
        twin[0] = static_cast<char>(twin[0] - 'A' + 'a');
        if (saved) {
            linkedFile(kept, rootId);
        } else {
            engineTestWrite(at(kept), "never saved");
            add(at(kept));
        }
        std::unique_ptr<OvFsInfo> stored = record(at(kept));
        ASSERT_TRUE(stored);
        const int64_t keptId = stored->getFsId();
        engineTestWrite(at(twin), "the twin's own, longer bytes");
        // As the watcher does for a folder whose entries changed.
        OvFsPathResolver::instance().invalidate(ovFromOsString(root()));
        ovplatform::EntryStatus entry;
        ASSERT_EQ(0u, ovplatform::statNoFollow(at(twin), entry));
        OvString canonical;
        OvFsInfo info;
        ASSERT_EQ(OvFsFileStat::kOk, OvFsFileStat::statEntry(ovFromOsString(at(twin)), canonical, info,
                                                             static_cast<int64_t>(entry.inode)));
        ASSERT_EQ(ovFromOsString(at(twin)), canonical);
        const size_t uploads = sinks.uploads.size();
        sync.handleEdit(canonical, info, stored.get());
        EXPECT_EQ(uploads, sinks.uploads.size());
        ASSERT_TRUE(record(at(kept)));
        EXPECT_EQ(keptId, record(at(kept))->getFsId());

        // The recorded file replaced under its own name: an edit.
        engineTestWrite(m_temp.file("scratch"), "replaced, longer than before");
        ASSERT_EQ(0, std::rename(m_temp.file("scratch").c_str(), at(kept).c_str()));
        OvFsPathResolver::instance().invalidate(ovFromOsString(root()));
        ASSERT_EQ(0u, ovplatform::statNoFollow(at(kept), entry));
        ASSERT_EQ(OvFsFileStat::kOk, OvFsFileStat::statEntry(ovFromOsString(at(kept)), canonical, info,
                                                             static_cast<int64_t>(entry.inode)));
        sync.handleEdit(canonical, info, stored.get());
        ASSERT_EQ(uploads + 1, sinks.uploads.size());
        EXPECT_EQ(at(kept), sinks.uploads.back());
    }
}

// A file that already holds its group's latest version (the new content was
// swapped in, but the program ended before the record said so) is recorded
// as that version and makes none; any other content change is uploaded.
TEST_F(OvFsSyncEngineTest, AnEditEqualToTheLatestVersionIsRecordedAsItAndMakesNoVersion)
{
    struct Case {
        const char* what;
        std::string onDisk;
        bool withHash;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"the latest version's bytes", "second version", true, true},
        {"same size, other bytes", "second versioN", true, false},
        {"other size", "a third version", true, false},
        {"the latest version has no hash", "second version", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "v" + std::to_string(n++) + ".txt";
        // !1_1 is on disk and recorded; !1_2, the latest, is what the swap
        // brought. Each is the latest when it is saved: the volume keeps the
        // newest key of a save as the group's last.
        engineTestWrite(at(name), "first");
        const OvDsId id = keyedGroupOf(name, "first", true, 1500000000);
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        group->getGlobalMap()[L"!1_2"] = versionOf("second version", c.withHash, 1500000100);
        group->setLastKey(L"!1_2");
        ASSERT_EQ(0, engine.saveObject(*group, 0));
        ASSERT_EQ(L"!1_2", loadGroup(id)->getLastKey());
        OvFsInfo info = stat(at(name));
        info.setDsId(id);
        info.setFileKey(L"!1_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));

        engineTestWrite(at(name), c.onDisk);
        const size_t uploads = sinks.uploads.size();
        add(at(name));
        std::unique_ptr<OvFsInfo> after = record(at(name));
        ASSERT_TRUE(after);
        EXPECT_EQ(id, after->getDsId());
        if (c.recorded) {
            EXPECT_EQ(uploads, sinks.uploads.size()) << testing::PrintToString(log.messages());
            EXPECT_EQ(L"!1_2", after->getFileKey());
            EXPECT_EQ(static_cast<int64_t>(c.onDisk.size()), after->getFileSize());
            // Nothing left to do once it is recorded: the same edit again
            // changes nothing.
            add(at(name));
            EXPECT_EQ(uploads, sinks.uploads.size());
        } else {
            EXPECT_EQ(uploads + 1, sinks.uploads.size());
            EXPECT_EQ(id, sinks.uploadedIds.back());
        }
        std::unique_ptr<OvFileGroup> saved = loadGroup(id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(2u, saved->getGlobalMap().size());
    }
}

// Moves and renames: a never-saved file's record follows it and it is queued
// again, the datastore untouched; a rename renames the object; a move into
// another folder changes its membership and re-keys the records below it.
TEST_F(OvFsSyncEngineTest, MovesRenamesAndReparentsFollowTheDisk)
{
    engineTestWrite(at("new.txt"), "n");
    add(at("new.txt"));
    std::unique_ptr<OvFsInfo> fresh = record(at("new.txt"));
    ASSERT_TRUE(fresh);
    ASSERT_EQ(0, ::rename(at("new.txt").c_str(), at("moved.txt").c_str()));
    OvFsInfo info = stat(at("moved.txt"));
    sync.handleMove(ovFromOsString(at("new.txt")), ovFromOsString(at("moved.txt")), info, fresh.get());
    EXPECT_FALSE(record(at("new.txt")));
    ASSERT_TRUE(record(at("moved.txt")));
    EXPECT_EQ(fresh->getDsId(), record(at("moved.txt"))->getDsId());
    EXPECT_EQ(at("moved.txt"), sinks.uploads.back());
    EXPECT_EQ(nullptr, load(fresh->getDsId()));

    const OvDsId id = linkedFile("r.txt", rootId);
    ASSERT_EQ(0, ::rename(at("r.txt").c_str(), at("R2.txt").c_str()));
    info = stat(at("R2.txt"));
    sync.handleMove(ovFromOsString(at("r.txt")), ovFromOsString(at("R2.txt")), info, record(at("r.txt")).get());
    EXPECT_EQ(L"R2.txt", load(id)->getDn());
    ASSERT_TRUE(record(at("R2.txt")));
    EXPECT_FALSE(record(at("r.txt")));

    // A folder with a file inside moves into another folder.
    ASSERT_EQ(0, ::mkdir(at("A").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(at("B").c_str(), 0700));
    add(at("A"));
    add(at("B"));
    const OvDsId a = record(at("A"))->getDsId();
    const OvDsId b = record(at("B"))->getDsId();
    const OvDsId inner = linkedFile("A/in.txt", a);
    ASSERT_EQ(0, ::rename(at("A").c_str(), at("B/A").c_str()));
    info = stat(at("B/A"));
    sinks.scans.clear();
    sync.handleMove(ovFromOsString(at("A")), ovFromOsString(at("B/A")), info, record(at("A")).get());
    EXPECT_EQ(b, parentOf(a));
    ASSERT_TRUE(record(at("B/A/in.txt")));
    EXPECT_EQ(inner, record(at("B/A/in.txt"))->getDsId());
    EXPECT_FALSE(record(at("A/in.txt")));
    EXPECT_EQ(std::vector<std::string>{ovToOsString(engineTestFold(at("B/A")))}, sinks.scans);

    // A destination whose parent has no record changes nothing.
    ASSERT_EQ(0, ::mkdir(at("Unknown").c_str(), 0700));
    ASSERT_EQ(0, ::rename(at("R2.txt").c_str(), at("Unknown/R2.txt").c_str()));
    info = stat(at("Unknown/R2.txt"));
    sync.handleMove(ovFromOsString(at("R2.txt")), ovFromOsString(at("Unknown/R2.txt")), info,
                    record(at("R2.txt")).get());
    EXPECT_TRUE(record(at("R2.txt")));
    EXPECT_EQ(rootId, parentOf(id));
}

// Deletes: a stub's is dropped; one whose object is gone only removes the
// record; otherwise the object goes to the recycle bin and the record goes.
// Whenever the record goes, so does an upload waiting for it.
TEST_F(OvFsSyncEngineTest, DeletesRecycleTheObjectAndDropStubsAndOrphans)
{
    sync.saveStubRecord(reserve(), ovFromOsString(at("stub.txt")), L"k9");
    std::unique_ptr<OvFsInfo> stub = record(at("stub.txt"));
    ASSERT_TRUE(stub);
    EXPECT_TRUE(OvFsSyncEngine::isStub(*stub));
    sync.handleDelete(ovFromOsString(at("stub.txt")), stub.get());
    EXPECT_TRUE(record(at("stub.txt")));

    OvFsInfo orphan = ovTestFsEntry(engineTestFold(at("orphan.txt")), reserve().getPath());
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(orphan));
    sync.handleDelete(ovFromOsString(at("orphan.txt")), &orphan);
    EXPECT_FALSE(record(at("orphan.txt")));

    const OvDsId id = linkedFile("gone.txt", rootId);
    ASSERT_EQ(0, ::unlink(at("gone.txt").c_str()));
    sync.handleDelete(ovFromOsString(at("gone.txt")), record(at("gone.txt")).get());
    EXPECT_FALSE(record(at("gone.txt")));
    EXPECT_NE(rootId, parentOf(id));
    EXPECT_FALSE(parentOf(id).isEmpty());
    EXPECT_EQ((std::vector<OvDsId>{orphan.getDsId(), id}), sinks.droppedUploads);
}

// Datastore attributes on a watched file: a change that takes effect leaves
// its expectation for the event to come, one that changes nothing on disk
// leaves none behind; the record follows the file.
TEST_F(OvFsSyncEngineTest, DatastoreAttributesLeaveAnExpectationOnlyWhenTheyChangeTheFile)
{
    ASSERT_EQ(0, watcher.start());
    ASSERT_EQ(0, watcher.addSyncedFolder(ovFromOsString(root()), {}));
    OvFsEventFilter* filter = watcher.getEventFilter(engineTestFold(at("w.txt")));
    ASSERT_TRUE(filter);
    linkedFile("w.txt", rootId);
    std::unique_ptr<OvFsInfo> stored = record(at("w.txt"));

    OvFolder attributes;
    // Only a bit the disk has no place for: nothing changes there.
    attributes.setAttributes(stored->getNativeAttributes() | 0x100);
    sync.applyDsAttributes(ovFromOsString(at("w.txt")), attributes, *stored, true);
    EXPECT_EQ(0u, filter->size());

    attributes.setAttributes(stored->getNativeAttributes() | 0x1);
    sync.applyDsAttributes(ovFromOsString(at("w.txt")), attributes, *stored, true);
    // The watcher is live: the change's own event may already have taken the
    // expectation it left.
    EXPECT_LE(filter->size(), 1u);
    EXPECT_EQ(0x1u, record(at("w.txt"))->getNativeAttributes() & 0x1);
    struct stat st;
    ASSERT_EQ(0, ::stat(at("w.txt").c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 0222u);
    ::chmod(at("w.txt").c_str(), 0600);
}

// The temporary monitored area is made, watched, and its volume flagged as
// the application's data.
TEST_F(OvFsSyncEngineTest, TheTemporaryAreaIsMadeWatchedAndFlagged)
{
    ASSERT_EQ(0, watcher.start());
    sync.startTempMonArea();
    struct stat st;
    ASSERT_EQ(0, ::stat(m_temp.file("data/temp_mon_area").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::shared_ptr<OvFsMonitoredVolume> volume = watcher.findVolume(engineTestFold(m_temp.file("data/temp_mon_area")));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->isAppData());
    OvFsMonitoredVolume::setAppDataArea(OvString());
}

// A stored key is current unless the latest comes from another volume or
// has a higher counter; keys that do not parse never ask for a download.
TEST(OvFsSyncEngineKeyTest, KeyIsCurrentOnlyForTheSameVolumeAndNoLowerCounter)
{
    struct Case {
        const wchar_t* stored;
        const wchar_t* latest;
        bool current;
    };
    const Case cases[] = {
        {L"!3_101", L"!3_101", true},   {L"!3_102", L"!3_101", true}, {L"!3_100", L"!3_101", false},
        {L"!4_900", L"!3_101", false},  {L"orig", L"!3_101", true},   {L"!3_101", L"!x_1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.current, OvFsSyncEngine::isKeyCurrent(c.stored, c.latest)) << ovToOsString(c.stored) << " "
                                                                                << ovToOsString(c.latest);
}

// An object removed from the account: its file or folder (with what it
// holds) goes to the Trash and the records follow; an entry already gone
// only loses its record; a records-only removal leaves the file on disk;
// while root updates are held back for the first sync nothing changes, and
// the removal is kept (its change id held) until the roots are restored.
TEST_F(OvFsSyncEngineTest, RemovedObjectsGoToTheTrashOrOnlyLoseTheirRecords)
{
    const EngineTestHome home;
    auto remove = [&](const OvDsId& id, uint32_t df) {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        ASSERT_TRUE(object);
        object->setDf(df);
        sync.handleDsRemove(std::move(object));
    };
    auto trashed = [&]() {
        std::vector<std::string> all = engineTestList(home.trash());
        std::sort(all.begin(), all.end());
        return all;
    };

    const OvDsId file = linkedFile("gone.txt", rootId);
    remove(file, 0);
    EXPECT_FALSE(record(at("gone.txt")));
    EXPECT_EQ(std::vector<std::string>{"gone.txt"}, trashed());
    EXPECT_EQ(std::vector<std::string>{}, engineTestList(root()));

    const OvDsId folder = saveFolder(L"Dir", rootId);
    ASSERT_EQ(0, ::mkdir(at("Dir").c_str(), 0700));
    OvFsInfo folderInfo = stat(at("Dir"));
    folderInfo.setDsId(folder);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folderInfo));
    linkedFile("Dir/inner.txt", folder);
    remove(folder, 0);
    EXPECT_FALSE(record(at("Dir")));
    EXPECT_FALSE(record(at("Dir/inner.txt")));
    EXPECT_EQ((std::vector<std::string>{"Dir", "gone.txt"}), trashed());

    const OvDsId kept = linkedFile("kept.txt", rootId);
    remove(kept, 0x1);
    EXPECT_FALSE(record(at("kept.txt")));
    EXPECT_EQ(std::vector<std::string>{"kept.txt"}, engineTestList(root()));

    const OvDsId missing = linkedFile("missing.txt", rootId);
    ASSERT_EQ(0, ::unlink(at("missing.txt").c_str()));
    remove(missing, 0);
    EXPECT_FALSE(record(at("missing.txt")));

    const OvDsId held = linkedFile("held.txt", rootId);
    roots.deferRootUpdates();
    remove(held, 0);
    EXPECT_TRUE(record(at("held.txt")));
    EXPECT_EQ((std::vector<std::string>{"Dir", "gone.txt"}), trashed());
    EXPECT_TRUE(sync.holdsDsChange(held));

    roots.restoreDeferredRoots();
    sync.handleHeldDsChanges();
    EXPECT_FALSE(sync.holdsDsChange(held));
    EXPECT_FALSE(record(at("held.txt")));
    EXPECT_EQ((std::vector<std::string>{"Dir", "gone.txt", "held.txt"}), trashed());
}

// An update that comes while root updates are held back for the first sync
// (a start whose engine runs its first query before the account's first
// sync ends) is kept, its change id held, and made once the roots are
// restored: dropped, it would never come again once the stored change id
// passed it.
TEST_F(OvFsSyncEngineTest, AnUpdateThatComesWhileRootUpdatesAreHeldBackIsMadeOnceTheyAreRestored)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    roots.deferRootUpdates();
    const OvDsId id = saveFolder(L"Later", rootId);
    sync.handleDsUpdate(load(id));
    struct ::stat st {};
    EXPECT_NE(0, ::stat(at("Later").c_str(), &st));
    EXPECT_TRUE(sync.holdsDsChange(id));

    roots.restoreDeferredRoots();
    sync.handleHeldDsChanges();
    EXPECT_FALSE(sync.holdsDsChange(id));
    EXPECT_EQ(0, ::stat(at("Later").c_str(), &st));
    std::unique_ptr<OvFsInfo> made = record(at("Later"));
    ASSERT_TRUE(made);
    EXPECT_EQ(id, made->getDsId());
}

// Folders of the account reach the disk: a new one is made (one already
// there is recorded as it is), a renamed one follows its record, a case
// change renames it in place, and names no folder may hold become names
// that stay inside the root.
TEST_F(OvFsSyncEngineTest, FolderUpdatesMakeMoveAndRenameFoldersInsideTheRoot)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    auto update = [&](const OvDsId& id) { sync.handleDsUpdate(load(id)); };

    struct Case {
        const wchar_t* name;
        const char* local;
        bool existing;
    };
    const Case cases[] = {{L"New", "New", false}, {L"Pre", "Pre", true}, {L"", "_", false},
                          {L"..", "__", false},   {L"a/b", "a_b", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        if (c.existing) {
            ASSERT_EQ(0, ::mkdir(at(c.local).c_str(), 0700));
        }
        const OvDsId id = saveFolder(c.name, rootId);
        update(id);
        struct ::stat st {};
        EXPECT_EQ(0, ::stat(at(c.local).c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        std::unique_ptr<OvFsInfo> made = record(at(c.local));
        ASSERT_TRUE(made);
        EXPECT_EQ(id, made->getDsId());
    }

    // Renamed elsewhere: the folder moves, and its files' records with it.
    const OvDsId moved = saveFolder(L"Later", rootId);
    ASSERT_EQ(0, ::mkdir(at("Before").c_str(), 0700));
    OvFsInfo info = stat(at("Before"));
    info.setDsId(moved);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    const OvDsId inner = linkedFile("Before/inner.txt", moved);
    update(moved);
    EXPECT_FALSE(record(at("Before")));
    ASSERT_TRUE(record(at("Later")));
    EXPECT_EQ(moved, record(at("Later"))->getDsId());
    ASSERT_TRUE(record(at("Later/inner.txt")));
    EXPECT_EQ(inner, record(at("Later/inner.txt"))->getDsId());
    EXPECT_EQ(std::vector<std::string>{"inner.txt"}, engineTestList(at("Later")));

    // Only the case changed: renamed on disk under the same record.
    std::unique_ptr<OvDatastoreObject> renamed = load(moved);
    renamed->setDn(L"LATER");
    ASSERT_EQ(0, engine.saveObject(*renamed, 0));
    update(moved);
    struct ::stat st {};
    EXPECT_EQ(0, ::stat(at("LATER").c_str(), &st));
    EXPECT_NE(0, ::stat(at("Later").c_str(), &st));
}

// A folder of the account meets a local file of its name that the account
// does not hold yet (unrecorded, or recorded but never saved): the file
// keeps its bytes under a conflict name and is queued for upload there, its
// record (if any) following it; the folder takes the name. A local folder of
// the name is merged with it; anything else leaves both where they are.
TEST_F(OvFsSyncEngineTest, AFolderOfTheAccountMovesALocalFileOfItsNameAsideNeverTakesIt)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    enum Local { kUnrecordedFile, kNeverSavedFile, kUnrecordedFolder, kSymlink };
    struct Case {
        const char* name;
        Local local;
    };
    const Case cases[] = {{"Plain", kUnrecordedFile},
                          {"Queued", kNeverSavedFile},
                          {"Merged", kUnrecordedFolder},
                          {"Linked", kSymlink}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string("local bytes of ") + c.name;
        OvDsId fileId;
        switch (c.local) {
        case kUnrecordedFile:
            engineTestWrite(at(c.name), bytes);
            break;
        case kNeverSavedFile:
            engineTestWrite(at(c.name), bytes);
            add(at(c.name));
            ASSERT_TRUE(record(at(c.name)));
            fileId = record(at(c.name))->getDsId();
            break;
        case kUnrecordedFolder:
            ASSERT_EQ(0, ::mkdir(at(c.name).c_str(), 0700));
            break;
        case kSymlink:
            ASSERT_EQ(0, ::symlink("/nowhere", at(c.name).c_str()));
            break;
        }
        const size_t uploads = sinks.uploads.size();
        const OvDsId id = saveFolder(ovFromOsString(c.name), rootId);
        sync.handleDsUpdate(load(id));

        struct ::stat st {};
        ASSERT_EQ(0, ::lstat(at(c.name).c_str(), &st));
        if (c.local == kSymlink) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_FALSE(record(at(c.name)));
            continue;
        }
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        ASSERT_TRUE(record(at(c.name)));
        EXPECT_EQ(id, record(at(c.name))->getDsId());
        if (c.local == kUnrecordedFolder) {
            EXPECT_EQ(uploads, sinks.uploads.size());
            continue;
        }
        // The file's bytes under one other name beside it, queued there.
        std::vector<std::string> aside;
        for (const std::string& entry : engineTestList(root()))
            if (entry != c.name && entry.compare(0, std::strlen(c.name), c.name) == 0)
                aside.push_back(entry);
        ASSERT_EQ(1u, aside.size()) << testing::PrintToString(engineTestList(root()));
        std::ifstream in(at(aside[0]), std::ios::binary);
        EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_LT(uploads, sinks.uploads.size());
        EXPECT_EQ(at(aside[0]), sinks.uploads.back());
        std::unique_ptr<OvFsInfo> moved = record(at(aside[0]));
        ASSERT_TRUE(moved);
        EXPECT_NE(id, moved->getDsId());
        EXPECT_EQ(OvFsInfo::kFirstSave, moved->getReconcileFlags() & OvFsInfo::kFirstSave);
        if (c.local == kNeverSavedFile)
            EXPECT_EQ(fileId, moved->getDsId());
    }
}

// A file already in the account keeps its name against a folder of the
// account that arrives with it; the folder is asked for again and lands
// once the file's rename has freed the name.
TEST_F(OvFsSyncEngineTest, AFolderMeetingAFileOfTheAccountWaitsForTheNameInsteadOfBeingDropped)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId file = linkedFile("Shared", rootId);
    const OvDsId folder = saveFolder(L"Shared", rootId);
    const size_t before = retries.getNumRetries();

    sync.handleDsUpdate(load(folder));

    struct ::stat st {};
    ASSERT_EQ(0, ::lstat(at("Shared").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_TRUE(record(at("Shared")));
    EXPECT_EQ(file, record(at("Shared"))->getDsId());
    EXPECT_EQ(before + 1, retries.getNumRetries());

    // The file's rename arrives and moves it; the retried update places the
    // folder.
    ASSERT_EQ(0, ::rename(at("Shared").c_str(), at("Shared (from there)").c_str()));
    db.removeFileRecord(engineTestFold(at("Shared")));
    sync.handleDsUpdate(load(folder));
    ASSERT_EQ(0, ::lstat(at("Shared").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_TRUE(record(at("Shared")));
    EXPECT_EQ(folder, record(at("Shared"))->getDsId());
}

// A file opened from a folder not synced here (the account's deleted files)
// has its copy in the temporary monitored area and stays there; once
// restored into a synced folder it moves into that folder with its bytes,
// flag or not, and the group is no longer flagged; also when the area lies
// on another file system than the folder.
TEST_F(OvFsSyncEngineTest, ARestoredFileLeavesTheTemporaryAreaForItsFolder)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId bin = saveFolder(L"Deleted");
    std::unique_ptr<OvTempDir> elsewhere = ovTestTempDirOnOtherDevice(m_temp);
    struct Case {
        const char* name;
        std::string area;
    };
    std::vector<Case> cases = {{"same.txt", m_temp.file("data/temp_mon_area")}};
    if (elsewhere)
        cases.push_back({"other.txt", elsewhere->file("temp_mon_area")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        OvFsSyncEngine opened{{workspace, db, watcher, util, roots, sinks, sinks, nullptr, &sinks,
                               ovFromOsString(c.area), &retries}};
        const std::string bytes = std::string("opened bytes of ") + c.name;
        const OvDsId id = keyedGroupOf(c.name, bytes, true, 0);
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        OvFolder::moveToFolder(*group, bin, rootId);
        group->setTempMonitored(true);
        ASSERT_EQ(0, engine.saveObject(*group, 0));
        OvString temp;
        ASSERT_TRUE(opened.getTempMonPath(id, temp));
        const std::string tempPath = ovToOsString(temp);
        ::mkdir(c.area.c_str(), 0700);
        ASSERT_EQ(0, ::mkdir(tempPath.substr(0, tempPath.rfind('/')).c_str(), 0700));
        engineTestWrite(tempPath, bytes);
        OvFsInfo info = stat(tempPath);
        info.setDsId(id);
        info.setFileKey(L"!1_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));

        // Still deleted: the copy stays where the open put it.
        opened.handleDsUpdate(load(id));
        EXPECT_TRUE(record(tempPath));
        EXPECT_FALSE(record(at(c.name)));

        group = loadGroup(id);
        OvFolder::moveToFolder(*group, rootId, bin);
        ASSERT_EQ(0, engine.saveObject(*group, 0));
        opened.handleDsUpdate(load(id));
        std::ifstream in(at(c.name), std::ios::binary);
        EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(record(at(c.name)));
        EXPECT_EQ(id, record(at(c.name))->getDsId());
        EXPECT_FALSE(record(tempPath));
        struct ::stat st {};
        EXPECT_NE(0, ::stat(tempPath.c_str(), &st));
        EXPECT_FALSE(loadGroup(id)->isTempMonitored());
    }
}

// Files of the account reach the disk: renamed elsewhere → moved; a case
// change → renamed; a stub takes the newest key; an identical file already
// at the name is accepted without a download (never without a hash); two
// objects of one name: the lower DsId keeps it, an identical loser goes to
// the account's recycle-bin folder (nothing removed), a different loser
// takes a conflict name.
TEST_F(OvFsSyncEngineTest, FileUpdatesMoveRenameAcceptOrSettleClashesByDsId)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    auto update = [&](const OvDsId& id) { sync.handleDsUpdate(load(id)); };
    auto rename = [&](const OvDsId& id, const OvString& name) {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        object->setDn(name);
        ASSERT_EQ(0, engine.saveObject(*object, 0));
    };
    auto linkTo = [&](const std::string& name, const OvDsId& id) {
        OvFsInfo info = stat(at(name));
        info.setDsId(id);
        info.setFileKey(L"!1_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    };
    auto keyed = [&](const std::string& name, const std::string& bytes, bool withHash) {
        return keyedGroupOf(name, bytes, withHash, 0);
    };

    const OvDsId movedId = keyed("old.txt", "moved", true);
    engineTestWrite(at("old.txt"), "moved");
    linkTo("old.txt", movedId);
    rename(movedId, L"new.txt");
    update(movedId);
    EXPECT_FALSE(record(at("old.txt")));
    ASSERT_TRUE(record(at("new.txt")));
    EXPECT_EQ(movedId, record(at("new.txt"))->getDsId());
    rename(movedId, L"NEW.txt");
    update(movedId);
    EXPECT_EQ(std::vector<std::string>{"NEW.txt"}, engineTestList(root()));
    ASSERT_EQ(0, ::unlink(at("NEW.txt").c_str()));
    db.removeFileRecord(engineTestFold(at("NEW.txt")));

    // A stub (a download not yet here) follows the newest key.
    const OvDsId stubId = keyed("stub.txt", "later", true);
    sync.saveStubRecord(stubId, ovFromOsString(at("stub.txt")), L"!1_1");
    std::unique_ptr<OvFileGroup> stub = loadGroup(stubId);
    stub->getGlobalMap()[L"!1_2"] = stub->getGlobalMap()[L"!1_1"];
    stub->setLastKey(L"!1_2");
    ASSERT_EQ(0, engine.saveObject(*stub, 0));
    update(stubId);
    ASSERT_TRUE(record(at("stub.txt")));
    EXPECT_EQ(L"!1_2", record(at("stub.txt"))->getFileKey());
    db.removeFileRecord(engineTestFold(at("stub.txt")));

    // An identical file at the name without a record is accepted; one whose
    // version has no hash is not.
    const OvDsId acceptedId = keyed("same.txt", "same bytes", true);
    const OvDsId hashlessId = keyed("nohash.txt", "same bytes", false);
    engineTestWrite(at("same.txt"), "same bytes");
    engineTestWrite(at("nohash.txt"), "same bytes");
    update(acceptedId);
    update(hashlessId);
    ASSERT_TRUE(record(at("same.txt")));
    EXPECT_EQ(acceptedId, record(at("same.txt"))->getDsId());
    EXPECT_FALSE(record(at("nohash.txt")));

    // Clashes, both ways round: the lower DsId keeps the name.
    for (const bool identical : {true, false}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(identical ? "identical" : "different") + " round " + std::to_string(round));
            const std::string name = std::string(identical ? "twin" : "clash") + std::to_string(round) + ".txt";
            // Round 0: the local object is saved first; round 1: last.
            OvDsId local;
            OvDsId remote;
            if (round == 0) {
                local = keyed(name, "mine", true);
                remote = keyed(name, identical ? "mine" : "theirs", true);
            } else {
                remote = keyed(name, identical ? "mine" : "theirs", true);
                local = keyed(name, "mine", true);
            }
            engineTestWrite(at(name), "mine");
            linkTo(name, local);
            update(remote);
            const bool localKeeps = local.getPath() < remote.getPath();
            const OvDsId loser = localKeeps ? remote : local;
            ASSERT_TRUE(load(loser)) << "nothing is removed from the account";
            if (identical) {
                EXPECT_NE(rootId, parentOf(loser)) << "the loser goes to the account's recycle-bin folder";
                ASSERT_TRUE(record(at(name)));
                EXPECT_EQ(localKeeps ? local : remote, record(at(name))->getDsId());
                std::ifstream in(at(name));
                EXPECT_EQ("mine", std::string(std::istreambuf_iterator<char>(in), {}));
            } else if (localKeeps) {
                // The remote object takes a conflict name; the local file
                // stays as it is.
                EXPECT_NE(ovFromOsString(name), load(remote)->getDn());
                EXPECT_EQ(local, record(at(name))->getDsId());
            } else {
                // The local file moves aside under a conflict name and its
                // object follows it; the name waits for the download.
                EXPECT_FALSE(record(at(name)) && record(at(name))->getDsId() == local);
                std::unique_ptr<OvFsInfo> aside;
                db.getByDsId(local, aside);
                ASSERT_TRUE(aside);
                EXPECT_NE(engineTestFold(at(name)), aside->getFsPath());
            }
        }
    }
}

// A file deleted on another computer and made again there: the account
// holds the old file in the recycle bin and a new one of its name. The new
// one's report may come first (the move to the recycle bin is reported
// apart). It is no clash: the old file leaves the folder first and the new
// one keeps its name, here and in the account.
TEST_F(OvFsSyncEngineTest, ANewFileTakesTheNameItsOldHolderLeftForTheRecycleBinWhateverReportComesFirst)
{
    const EngineTestHome home;
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const std::string name = "n16.txt";
    const OvDsId old = keyedFile(name, "old bytes");
    std::unique_ptr<OvDatastoreObject> moved = load(old);
    ASSERT_TRUE(moved && util.reparentToRecycleBin(*moved));
    // The old file keeps the name by the clash rule, had it still held it.
    const OvDsId fresh = keyedGroupOf(name, "new bytes", true, 0);
    ASSERT_LT(old.getPath(), fresh.getPath());

    sync.handleDsUpdate(load(fresh));
    EXPECT_EQ(ovFromOsString(name), load(fresh)->getDn()) << "a conflict name for a file that met none";
    std::unique_ptr<OvFsInfo> oldRecord;
    db.getByDsId(old, oldRecord);
    EXPECT_FALSE(oldRecord) << "the old file still recorded at " << ovToOsString(oldRecord->getFsPath());
    EXPECT_EQ(std::vector<std::string>{}, engineTestList(root())) << "the old file left the folder";
    EXPECT_TRUE(log.contains(L"which the account has moved to"));

    // The move's own report, when it comes, finds nothing left to do.
    sync.handleDsUpdate(load(old));
    EXPECT_EQ(ovFromOsString(name), load(fresh)->getDn());
    EXPECT_EQ(std::vector<std::string>{}, engineTestList(root()));
}

// Two folders of the account want one local path: the children of the
// higher DsId move under the lower, the higher is removed from the account,
// and the folder's record names the lower.
TEST_F(OvFsSyncEngineTest, FolderClashKeepsTheLowerDsIdWithAllChildren)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId local = saveFolder(L"Twin", rootId);
    ASSERT_EQ(0, ::mkdir(at("Twin").c_str(), 0700));
    OvFsInfo info = stat(at("Twin"));
    info.setDsId(local);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    const OvDsId remote = saveFolder(L"Twin", rootId);
    const OvDsId localChild = saveGroup(L"a.txt", local, true);
    const OvDsId remoteChild = saveGroup(L"b.txt", remote, true);

    sync.handleDsUpdate(load(remote));
    const bool localKeeps = local.getPath() < remote.getPath();
    const OvDsId kept = localKeeps ? local : remote;
    const OvDsId dropped = localKeeps ? remote : local;
    EXPECT_EQ(kept, parentOf(localChild));
    EXPECT_EQ(kept, parentOf(remoteChild));
    EXPECT_FALSE(load(dropped));
    ASSERT_TRUE(load(kept));
    ASSERT_TRUE(record(at("Twin")));
    EXPECT_EQ(kept, record(at("Twin"))->getDsId());
}

// The engine saved an entry, then the user changed only the case of its
// name on disk, and the watcher has not reported that yet when the save's
// echo arrives: the echo must leave the disk as the user left it (the
// rename reaches the account once reported). The same object changed
// elsewhere is still renamed on disk.
TEST_F(OvFsSyncEngineTest, EchoOfTheEnginesOwnSaveNeverUndoesANewerLocalCaseRename)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    struct Case {
        const char* saved;
        const char* renamed;
        bool folder;
    };
    const Case cases[] = {{"readme.txt", "README.TXT", false}, {"Docs", "DOCS", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        OvDsId id;
        if (c.folder) {
            ASSERT_EQ(0, ::mkdir(at(c.saved).c_str(), 0700));
            id = saveFolder(ovFromOsString(c.saved), rootId);
        } else {
            engineTestWrite(at(c.saved), "echo");
            id = keyedGroupOf(c.saved, "echo", true, 0);
        }
        OvFsInfo info = stat(at(c.saved));
        info.setDsId(id);
        info.setFileKey(c.folder ? L"" : L"!1_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        ASSERT_EQ(0, ::rename(at(c.saved).c_str(), at(c.renamed).c_str()));

        sync.handleDsEcho(load(id));
        struct ::stat st {};
        EXPECT_EQ(0, ::stat(at(c.renamed).c_str(), &st));
        EXPECT_NE(0, ::stat(at(c.saved).c_str(), &st));
        ASSERT_TRUE(record(at(c.renamed)));
        EXPECT_EQ(id, record(at(c.renamed))->getDsId());

        sync.handleDsUpdate(load(id));
        EXPECT_EQ(0, ::stat(at(c.saved).c_str(), &st));
        EXPECT_NE(0, ::stat(at(c.renamed).c_str(), &st));
    }
}

// Any computer of the account can rename this computer's workspace. Whatever
// the name, a local file moved aside under a conflict name (a new file that
// meets the account's file of its name; the file of an object that loses its
// name to another of the account) stays in its root under one name with its
// bytes, its record following it, even where a folder of the root would lead
// a name holding ".." out of it.
TEST_F(OvFsSyncEngineTest, HostileComputerNamesKeepFilesMovedAsideInTheirRoot)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    OvWorkspace thisComputer;
    thisComputer.setPath(workspace);
    save(thisComputer, L"This PC", OvDsId());
    // Where a name that left the root through a folder of it would land.
    ASSERT_EQ(0, ::mkdir(m_temp.file("x").c_str(), 0700));
    auto outsideTheRoot = [&] {
        std::set<std::string> entries = engineTestTree(m_temp.path());
        for (auto it = entries.begin(); it != entries.end();)
            it = it->compare(0, 5, "Root/") == 0 || it->compare(0, 5, "data/") == 0 ? entries.erase(it)
                                                                                    : std::next(it);
        return entries;
    };
    const std::set<std::string> outside = outsideTheRoot();
    auto nameComputer = [&](const OvString& dn) {
        std::unique_ptr<OvDatastoreObject> stored = load(workspace);
        ASSERT_TRUE(stored);
        stored->setDn(dn);
        ASSERT_EQ(0, engine.saveObject(*stored, 0));
    };
    // What the step added to the root: one file of the stem's conflict
    // names holding bytes, and nothing went anywhere else.
    auto movedAside = [&](const std::set<std::string>& before, const std::string& stem, const std::string& gone,
                          const std::string& bytes) -> std::string {
        std::set<std::string> after = engineTestTree(root());
        EXPECT_EQ(0u, after.count(gone)) << gone << " moved away";
        std::vector<std::string> added;
        for (const std::string& entry : after)
            if (!before.count(entry))
                added.push_back(entry);
        EXPECT_EQ(1u, added.size()) << ::testing::PrintToString(added);
        if (added.size() != 1)
            return std::string();
        EXPECT_EQ(0u, added[0].compare(0, stem.size() + 7, stem + " (from ")) << added[0];
        EXPECT_EQ(std::string::npos, added[0].find('/')) << added[0];
        std::ifstream in(at(added[0]));
        EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(in), {}));
        return added[0];
    };
    int n = 0;
    for (const auto& computer : hostileComputerNames()) {
        SCOPED_TRACE(computer.first);
        nameComputer(computer.second);
        const std::string number = std::to_string(n++);

        // A new file meets the account's file of its name.
        const std::string added = "new" + number;
        ASSERT_EQ(0, ::mkdir(at(added + " (from ..").c_str(), 0700));
        const OvDsId theirs = groupOf(added + ".txt", "theirs", true, 1500000000);
        engineTestWrite(at(added + ".txt"), "mine");
        const std::set<std::string> beforeAdd = engineTestTree(root());
        add(at(added + ".txt"));
        movedAside(beforeAdd, added, added + ".txt", "mine");
        EXPECT_EQ(ovFromOsString(added + ".txt"), load(theirs)->getDn()) << "the account's file keeps its name";

        // Two objects of the account claim one name; the one of the local
        // file loses it (the higher DsId).
        const std::string clash = "clash" + number;
        ASSERT_EQ(0, ::mkdir(at(clash + " (from ..").c_str(), 0700));
        const OvDsId first = keyedGroupOf(clash + ".txt", "first", true, 0);
        const OvDsId second = keyedGroupOf(clash + ".txt", "second", true, 0);
        const bool firstLoses = second.getPath() < first.getPath();
        const OvDsId local = firstLoses ? first : second;
        const OvDsId remote = firstLoses ? second : first;
        const std::string mine = firstLoses ? "first" : "second";
        engineTestWrite(at(clash + ".txt"), mine);
        OvFsInfo info = stat(at(clash + ".txt"));
        info.setDsId(local);
        info.setFileKey(L"!1_1");
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        const std::set<std::string> beforeClash = engineTestTree(root());
        sync.handleDsUpdate(load(remote));
        const std::string aside = movedAside(beforeClash, clash, clash + ".txt", mine);
        std::unique_ptr<OvFsInfo> followed;
        db.getByDsId(local, followed);
        ASSERT_TRUE(followed);
        EXPECT_EQ(engineTestFold(at(aside)), followed->getFsPath());

        EXPECT_TRUE(engineTestTree(at(added + " (from ..")).empty());
        EXPECT_TRUE(engineTestTree(at(clash + " (from ..")).empty());
        EXPECT_EQ(outside, outsideTheRoot()) << "nothing outside the root";
    }
}

// The local file of an object that loses its name cannot be moved aside (it
// went before its delete was seen): the update that brings the account's
// version is asked for again rather than dropped.
TEST_F(OvFsSyncEngineTest, AFailedMoveAsideRetriesTheUpdate)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId first = keyedGroupOf("gone.txt", "first", true, 0);
    const OvDsId second = keyedGroupOf("gone.txt", "second", true, 0);
    const bool firstLoses = second.getPath() < first.getPath();
    const OvDsId local = firstLoses ? first : second;
    const OvDsId remote = firstLoses ? second : first;
    engineTestWrite(at("gone.txt"), firstLoses ? "first" : "second");
    OvFsInfo info = stat(at("gone.txt"));
    info.setDsId(local);
    info.setFileKey(L"!1_1");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    ASSERT_EQ(0, ::unlink(at("gone.txt").c_str()));
    const size_t before = retries.getNumRetries();

    sync.handleDsUpdate(load(remote));

    EXPECT_TRUE(log.contains(L"failed move from"));
    EXPECT_EQ(before + 1, retries.getNumRetries());
}

// The account splits a version this computer made apart from another's
// edit off into a copy group without bytes; this computer's download road
// uploads that edit as a file of its own. Only such a copy is removed (also
// once the source's dead branch has been pruned here, which often comes
// before the copy): any copy that holds bytes, more versions, another
// computer's edit, a source not synced here or a version the source holds
// other than as a branch stays.
TEST_F(OvFsSyncEngineTest, OnlyTheEmptyCopyOfThisComputersSplitOffEditIsRemoved)
{
    struct Case {
        const char* name;
        bool fromOtherComputer;
        bool onServer;
        bool secondVersion;
        bool sourceNotSynced;
        bool notABranch;
        bool removed;
        bool branchPruned = false;
    };
    const Case cases[] = {
        {"this computer's empty split-off copy", false, false, false, false, false, true},
        {"its branch pruned from the source", false, false, false, false, false, true, true},
        {"another computer's edit", true, false, false, false, false, false},
        {"bytes on the server", false, true, false, false, false, false},
        {"a version of its own", false, false, true, false, false, false},
        {"source not synced here", false, false, false, true, false, false},
        {"source holds no branch", false, false, false, false, true, false},
    };
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvString key = L"!2_1";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "f" + std::to_string(n++) + ".txt";
        const OvDsId source = keyedGroupOf(name, "theirs", true, 0);
        std::unique_ptr<OvFileGroup> sourceGroup = loadGroup(source);
        ASSERT_TRUE(sourceGroup);
        OvFileInfo mine = versionOf("mine", true, 0);
        mine.setOriginWorkspace(workspace);
        if (!c.notABranch)
            mine.setPreviousKey(OvFileInfo::kBranchKey);
        if (!c.branchPruned)
            sourceGroup->getGlobalMap()[key] = mine;
        ASSERT_EQ(0, engine.saveObject(*sourceGroup, 0));
        if (!c.sourceNotSynced) {
            engineTestWrite(at(name), "mine");
            OvFsInfo info = stat(at(name));
            info.setDsId(source);
            info.setFileKey(key);
            ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        }

        OvFileGroup copy;
        OvFileInfo copied = versionOf("mine", true, 0);
        copied.setPresentOnServer(c.onServer);
        copied.setSourceDsId(source);
        copied.setOriginWorkspace(c.fromOtherComputer ? reserve() : workspace);
        copy.getGlobalMap()[key] = copied;
        if (c.secondVersion) {
            OvFileInfo later = versionOf("later", true, 0);
            later.setPreviousKey(key);
            copy.getGlobalMap()[L"!2_2"] = later;
        }
        copy.setLastKey(key);
        const OvDsId copyId = save(copy, ovFromOsString(name + " copy"), rootId);

        sync.handleDsUpdate(load(copyId));
        EXPECT_EQ(!c.removed, static_cast<bool>(load(copyId)));
        ASSERT_TRUE(load(source)) << "the source is never touched";
        if (!c.sourceNotSynced) {
            ASSERT_TRUE(record(at(name)));
            EXPECT_EQ(source, record(at(name))->getDsId());
        }
    }
}

// A file written here whose group another computer moved to the account's
// recycle bin meanwhile: the bytes are no copy of the version the record
// names, whether the write's event has queued them (the queue still to make
// their version) or not yet come. They stay in place, queued for a version
// of the group, and the move to the cache is tried again once that version
// is made; neither the Trash nor the cache takes them under the old key.
TEST_F(OvFsSyncEngineTest, AnEditMeetingItsGroupsMoveToTheRecycleBinWaitsForItsVersion)
{
    const EngineTestHome home;
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId bin = saveFolder(L"Deleted");
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "its event has queued it" : "its event not come yet");
        const std::string name = queued ? "queued.txt" : "unseen.txt";
        const OvDsId id = keyedFile(name, "linked");
        // A write of other bytes under another file id (deleted and made
        // again), after the record was saved.
        ASSERT_EQ(0, ::unlink(at(name).c_str()));
        engineTestWrite(at(name), "the edit made here, longer than the linked bytes");
        if (queued)
            sinks.queued.insert(id);
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        OvFolder::moveToFolder(*group, bin, rootId);
        ASSERT_EQ(0, engine.saveObject(*group, 0));
        const size_t uploads = sinks.uploads.size();
        const size_t before = retries.getNumRetries();

        sync.handleDsUpdate(load(id));

        std::ifstream in(at(name), std::ios::binary);
        EXPECT_EQ("the edit made here, longer than the linked bytes", std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(record(at(name)));
        EXPECT_EQ(id, record(at(name))->getDsId());
        EXPECT_EQ(before + 1, retries.getNumRetries()) << testing::PrintToString(log.messages());
        EXPECT_EQ(queued ? uploads : uploads + 1, sinks.uploads.size());
        if (!queued) {
            EXPECT_EQ(at(name), sinks.uploads.back());
        }
        EXPECT_EQ(std::vector<std::string>(), engineTestList(home.trash()));
    }
}

// This computer's edit lost a conflict on the account (the group keeps it
// as a branch beside the other computer's latest version, its file due when
// that version comes down), then the other computer deleted the file. The
// group's history holds the edit only as that dead branch: the file stays
// here under a conflict name, a new file of the account, and the group is
// left where it went. A file holding the group's latest version leaves the
// folder as before.
TEST_F(OvFsSyncEngineTest, AnEditThatLostAConflictStaysAsACopyWhenTheOtherComputerDeletesTheFile)
{
    const EngineTestHome home;
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    const OvDsId bin = saveFolder(L"Deleted");
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "a dead branch" : "the latest version");
        const std::string stem = lost ? "lost" : "latest";
        const std::string name = stem + ".txt";
        const OvDsId id = keyedFile(name, "the edit made here");
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        if (lost) {
            group->getGlobalMap()[L"!1_1"].setPreviousKey(OvFileInfo::kBranchKey);
            OvFileInfo theirs = versionOf("the other computer's edit", true, 0);
            theirs.setPresentOnServer(false);
            group->getGlobalMap()[L"!2_5"] = theirs;
            group->setLastKey(L"!2_5");
        }
        OvFolder::moveToFolder(*group, bin, rootId);
        ASSERT_EQ(0, engine.saveObject(*group, 0));
        const size_t uploads = sinks.uploads.size();

        sync.handleDsUpdate(load(id));

        std::vector<std::string> copies;
        for (const std::string& entry : engineTestList(root()))
            if (entry.compare(0, stem.size() + 2, stem + " (") == 0)
                copies.push_back(entry);
        EXPECT_FALSE(record(at(name)));
        EXPECT_TRUE(load(id)) << "the group is left where the account moved it";
        if (lost) {
            ASSERT_EQ(1u, copies.size()) << testing::PrintToString(engineTestList(root()));
            EXPECT_NE(0, ::access(at(name).c_str(), F_OK));
            std::ifstream in(at(copies[0]), std::ios::binary);
            EXPECT_EQ("the edit made here", std::string(std::istreambuf_iterator<char>(in), {}));
            ASSERT_EQ(uploads + 1, sinks.uploads.size());
            EXPECT_EQ(at(copies[0]), sinks.uploads.back());
            EXPECT_NE(id, sinks.uploadedIds.back());
        } else {
            EXPECT_EQ(std::vector<std::string>(), copies);
            EXPECT_EQ(uploads, sinks.uploads.size());
        }
    }
}

// The engine moves a local file to follow its object: aside, when the
// account's file of its name takes the name, or to the name the account
// gave the object. The file moved may be one written at the old name since
// its record was saved (deleted and made again): no event of it comes after
// the engine's own move, so its version is queued at its new name; a file
// as recorded is not queued.
TEST_F(OvFsSyncEngineTest, AFileRewrittenBeforeTheEngineMovesItIsQueuedForAVersion)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    for (const bool clash : {true, false}) {
        for (const bool rewritten : {true, false}) {
            SCOPED_TRACE(std::string(clash ? "moved aside by a clash" : "renamed in the account") +
                         (rewritten ? ", rewritten" : ", as recorded"));
            const std::string name = std::string(clash ? "clash" : "rename") + (rewritten ? "-new.txt" : "-old.txt");
            OvDsId theirs;
            OvDsId mine;
            if (clash) {
                // The account's file of the name; its DsId, reserved first,
                // sorts before mine, so it takes the name and mine moves.
                theirs = keyedGroupOf(name, "the account's bytes of the name", true, 0);
                mine = linkedFile(name, rootId);
                ASSERT_LT(theirs.getPath(), mine.getPath());
            } else {
                mine = keyedFile(name, "recorded bytes");
            }
            if (rewritten) {
                ASSERT_EQ(0, ::unlink(at(name).c_str()));
                engineTestWrite(at(name), "written again, other bytes");
            }
            if (!clash) {
                std::unique_ptr<OvDatastoreObject> renamed = load(mine);
                ASSERT_TRUE(renamed);
                renamed->setDn(ovFromOsString("renamed " + name));
                ASSERT_EQ(0, engine.saveObject(*renamed, 0));
            }
            const size_t uploads = sinks.uploads.size();

            sync.handleDsUpdate(load(clash ? theirs : mine));

            std::vector<std::string> moved;
            for (const std::string& entry : engineTestList(root()))
                if (entry != name && entry.find(name.substr(0, name.size() - 4)) != std::string::npos)
                    moved.push_back(entry);
            ASSERT_EQ(1u, moved.size()) << testing::PrintToString(engineTestList(root()));
            ASSERT_TRUE(record(at(moved[0])));
            EXPECT_EQ(mine, record(at(moved[0]))->getDsId());
            if (rewritten) {
                ASSERT_LT(uploads, sinks.uploads.size());
                EXPECT_EQ(at(moved[0]), sinks.uploads.back());
                EXPECT_EQ(mine, sinks.uploadedIds.back());
            } else {
                EXPECT_EQ(std::vector<OvDsId>(), std::vector<OvDsId>(sinks.uploadedIds.begin() + uploads,
                                                                     sinks.uploadedIds.end()));
            }
        }
    }
}

// A file's update that finds its folder's record naming a path gone from
// disk (a local rename of the folder not handled yet) is retried, so that
// the version lands once the record follows the folder.
TEST_F(OvFsSyncEngineTest, AnUpdateWaitingForItsRenamedFolderIsRetried)
{
    roots.getRootFolderMap().insert(engineTestFold(root()), rootId);
    ASSERT_EQ(0, ::mkdir(at("dir").c_str(), 0700));
    const OvDsId folder = saveFolder(L"dir", rootId);
    OvFsInfo folderRecord = stat(at("dir"));
    folderRecord.setDsId(folder);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folderRecord));
    OvFileGroup group;
    group.getGlobalMap()[L"!1_1"] = versionOf("bytes", true, 0);
    group.setLastKey(L"!1_1");
    const OvDsId id = save(group, L"edit.txt", folder);

    ASSERT_EQ(0, ::rename(at("dir").c_str(), at("moved").c_str()));
    const size_t before = retries.getNumRetries();
    sync.handleDsUpdate(load(id));
    EXPECT_TRUE(log.contains(L"waiting for parent"));
    EXPECT_EQ(before + 1, retries.getNumRetries());
}

// A root folder's update that the retry manager hands back (its folder could
// not be made, or not watched) is the roots manager's: the root is linked.
TEST_F(OvFsSyncEngineTest, ARetriedRootFolderUpdateLinksTheRoot)
{
    const std::string later = m_temp.file("made/later");
    OvRootFolder folder;
    folder.setPath(reserve());
    folder.addToWorkspace(workspace, ovFromOsString(later));
    const OvDsId id = save(folder, L"later", OvDsId());
    sync.handleDsUpdate(load(id));
    OvString linked;
    EXPECT_TRUE(roots.getRootFolderMap().findPath(id, linked));
    EXPECT_EQ(engineTestFold(later), linked);
    EXPECT_TRUE(std::filesystem::is_directory(later));
    EXPECT_TRUE(record(later));
}
