// The sync engine's local events on a real SQLite volume, a real
// "fslink.db" and real files: new files and folders, same-named datastore
// objects (linked, accepted as identical, or moved aside), edits, moves,
// renames and deletes, and datastore attributes applied to a watched file.
#include "OvFsSyncEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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
#include "OvPath.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"
#include "OvTestLogCapture.h"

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
    std::vector<std::string> scans;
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

// A new local entry meeting a datastore child of the same name: a folder is
// linked; a file with the version's size and hash is accepted as it (no
// upload, the file's time the version's); a file whose bytes or size differ,
// or whose version carries no hash to compare, is moved aside and uploaded
// under its new name by the event that move causes.
TEST_F(OvFsSyncEngineTest, SameNamedEntriesAreLinkedAcceptedOrMovedAsideByContent)
{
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
// while root updates are held back for the first sync nothing changes.
TEST_F(OvFsSyncEngineTest, RemovedObjectsGoToTheTrashOrOnlyLoseTheirRecords)
{
    OvTempDir home;
    OvTestEnvironment env;
    env.set("HOME", home.path());
    env.set("XDG_DATA_HOME", home.file("data"));
    auto remove = [&](const OvDsId& id, uint32_t df) {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        ASSERT_TRUE(object);
        object->setDf(df);
        sync.handleDsRemove(std::move(object));
    };
    auto trashed = [&]() {
        std::vector<std::string> all = engineTestList(home.file("data/Trash/files"));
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
