// The download listener on a real SQLite local volume, a real file cache,
// a real "fslink.db", real folders and a real Trash: a version seeded into
// the cache is asked for, arrives through the cache's callback and lands as
// a swap, a conflict copy or a plain release; references that must not be
// placed are dropped without leaving their pending entry; targets outside
// the root or names the disk refuses touch nothing.
#include "OvFsDownloadListener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvFileCacheManager.h"
#include "OvFileOp.h"
#include "OvFsCloudMover.h"
#include "OvFsEvent.h"
#include "OvFsEventDispatcher.h"
#include "OvFsHostileNames.h"
#include "OvTimeUtil.h"
#include "OvStorageManager.h"
#include "OvFileCacheName.h"
#include "../../datastore/cache/OvFileCacheTestUtil.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileNameHandler.h"
#include "OvFileReference.h"
#include "OvFolder.h"
#include "OvFsDb.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvFsEngineHooks.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsRootPathCheck.h"
#include "OvFsRootsManager.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncEngine.h"
#include "OvFsSyncRetryManager.h"
#include "OvFsSyncStorageProvider.h"
#include "OvFsUiMessager.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherTestUtil.h"
#include "OvInvokeTask.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvMerkleTreeSHA1HashStrategy.h"
#include "OvPath.h"
#include "OvPlatformFile.h"
#include "OvRootFolder.h"
#include "OvTaskGroup.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"
#include "OvTestLogCapture.h"
#include "OvThreadTaskManager.h"
#include "OvUiMessagePublisher.h"
#include "OvVolumeManager.h"
#include "OvWorkspace.h"

namespace {

std::string listenerTestRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void listenerTestWrite(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> listenerTestList(const std::string& dir)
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

OvString listenerTestFold(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// What the engine hands its neighbours; the uploads are what a conflict's
// follow-up re-adds.
class ListenerTestSinks : public OvFsUploadHandler,
                          public OvFsScanHook,
                          public OvFsChildrenEnumerator,
                          public OvFsDsChangeHandler,
                          public OvFsDownloadHandler {
public:
    void queueUpload(OvFsInfo&, const OvString& path) override { uploads.push_back(ovToOsString(path)); }
    void dropUpload(const OvDsId&) override {}
    void scanPath(const OvString&) override {}
    void cancelScans(const OvString&) override {}
    void enumerateChildren(const OvFolder&) override {}
    void handleDsUpdate(std::unique_ptr<OvDatastoreObject>) override {}
    void handleDsRemove(std::unique_ptr<OvDatastoreObject>) override {}
    void removeLocalEntry(const OvFsInfo&) override {}
    void handleFileRef(std::unique_ptr<OvFileReference>) override {}
    bool cancelDownload(const OvDsId&) override { return false; }

    std::vector<std::string> uploads;
};

// Counts the message boxes asked for.
class ListenerTestPublisher : public OvUiMessagePublisher {
public:
    void showMessage(const OvString& title, const OvString&, const OvString&, Listener*) override
    {
        if (title == L"Locked File")
            ++locked;
    }
    std::atomic<int> locked{0};
};

// The listener with a latch on every reference it has finished with.
class LatchedListener : public OvFsDownloadListener {
public:
    using OvFsDownloadListener::OvFsDownloadListener;
    void handleFileRef(std::unique_ptr<OvFileReference> reference) override
    {
        OvFsDownloadListener::handleFileRef(std::move(reference));
        handled.countDown();
    }
    OvCountdown handled{1};
};

// The SQLite volume mounted at "/" (the cache manager's session finds it
// there), with the cache manager stopped before the volume goes.
struct ListenerTestVolume {
    explicit ListenerTestVolume(const OvTempDir& dir)
    {
        ovVolumeTestLogin();
        auto owned = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
        volume = owned.get();
        OvVolumeManager::instance()->addVolume(std::move(owned), OvPath(L"/"));
        OvVolumeManager::instance()->activateVolume(volume, OvPath(L"/"));
    }
    ~ListenerTestVolume()
    {
        OvFileCacheManager::resetInstance();
        OvVolumeManager::instance()->dropVolumes();
    }
    OvLocalVolume* volume = nullptr;
};

struct ListenerTestSessions {
    explicit ListenerTestSessions(OvLocalVolume* volume) : engine(volume, &engineTasks), secondary(volume, &queryTasks)
    {
        engineTasks.setNumThreads(1);
        engineTasks.start();
        queryTasks.setNumThreads(2);
        queryTasks.start();
        OvAuthToken token = ovVolumeTestToken();
        token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
        token.setAgentName(L"fs");
        engine.open(token);
        secondary.open(token);
    }
    ~ListenerTestSessions()
    {
        engine.close();
        secondary.close();
        queryTasks.stop();
        engineTasks.stop();
    }
    OvThreadTaskManager engineTasks{L"fs_listener_test", nullptr};
    OvThreadTaskManager queryTasks{L"fs_listener_test_queries", nullptr};
    OvDatastoreSession engine;
    OvDatastoreSession secondary;
};

class OvFsDownloadListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("HOME", m_temp.path());
        m_env.set("XDG_DATA_HOME", m_temp.file("home"));
        ASSERT_EQ(0, ::mkdir(m_temp.file("home").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_temp.file("data").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(root().c_str(), 0700));
        ASSERT_TRUE(db.initialize());
        OvFsSyncStorageProvider::install(&db);
        cache().setEnabled(true);
        cache().setDatabase(ovOpenFileCacheDb(m_cacheDir));
        cache().start();
        cache().setCacheLimit(kMapped, 1 << 24);

        workspace = reserve();
        rootId = saveFolder(L"Root");
        OvFsInfo record = stat(root());
        record.setDsId(rootId);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(record));
        roots.getRootFolderMap().insert(listenerTestFold(root()), rootId);
        listener.setRetryManager(&retries);
    }
    void TearDown() override { ovplatform::setReplaceLockProbe(false); }

    static OvFileCacheManager& cache() { return OvFileCacheManager::instance(); }
    std::string root() const { return m_temp.file("Root"); }
    std::string at(const std::string& below) const { return root() + "/" + below; }
    std::string trashFiles() const { return m_temp.file("home/Trash/files"); }

    OvDsId reserve()
    {
        OvDsId id;
        EXPECT_EQ(0, s.engine.reserveDsId(kTestUserId, id));
        return id;
    }
    OvDsId saveFolder(const OvString& name)
    {
        OvFolder folder;
        folder.setPath(reserve());
        folder.setDn(name);
        EXPECT_EQ(0, s.engine.saveObject(folder, 0));
        return folder.getPath();
    }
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
        db.get(listenerTestFold(path), out);
        return out;
    }
    std::unique_ptr<OvFileGroup> loadGroup(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object;
        if (s.engine.getObject(object, id) != 0)
            return nullptr;
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        if (!group)
            return nullptr;
        object.release();
        return std::unique_ptr<OvFileGroup>(group);
    }

    // A file of the root named name holding local, recorded with version
    // "!1_1" of a saved group under the root.
    OvDsId syncedFile(const std::string& name, const std::string& local)
    {
        listenerTestWrite(at(name), local);
        OvFileGroup group;
        group.setPath(reserve());
        group.setDn(ovFromOsString(name));
        OvFolder::setParentFolder(group, rootId);
        OvFileInfo version;
        version.setPresentOnServer(true);
        version.setHaveLocalCopy(true);
        version.setTotalSize(static_cast<int64_t>(local.size()));
        version.setLocalSize(static_cast<int64_t>(local.size()));
        group.getGlobalMap()[L"!1_1"] = version;
        EXPECT_EQ(0, s.engine.saveObject(group, 0));
        OvFsInfo info = stat(at(name));
        info.setDsId(group.getPath());
        info.setFileKey(L"!1_1");
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        return group.getPath();
    }

    // Version key of the group holding bytes (with their content hash, as a
    // version from the account has), from origin, present on the server and
    // seeded into the mapped-file cache as if downloaded.
    void seedVersion(const OvDsId& id, const OvString& key, const std::string& bytes, int64_t modified,
                     const OvString& dn = OvString(), const OvString& previous = OvString())
    {
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        if (!dn.empty())
            group->setDn(dn);
        const std::string file = m_cacheDir.file("seed" + std::to_string(++m_seeds) + ".bin");
        listenerTestWrite(file, bytes);
        OvFileInfo version;
        version.setPresentOnServer(true);
        version.setTotalSize(static_cast<int64_t>(bytes.size()));
        version.setLocalSize(static_cast<int64_t>(bytes.size()));
        version.setHaveLocalCopy(true);
        version.setLastModified(modified);
        version.setOriginWorkspace(OvPath(workspace.getPath()));
        version.setPreviousKey(previous);
        OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
        hasher.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const OvMerkleTreeFileHash hash(hasher.finish());
        version.setFileHashEx(&hash);
        OvString storageKey;
        OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(file)), storageKey);
        version.setStorageKey(storageKey);
        group->getGlobalMap()[key] = version;
        group->setLastKey(key);
        ASSERT_EQ(0, s.engine.saveObject(*group, 0));
        group = loadGroup(id);
        ASSERT_EQ(0, cache().moveToCache(kMapped, *group, key, OvPath(ovFromOsString(file))));
    }

    // Runs fn on the engine's thread, where the listener lives, and waits.
    void onEngine(const std::function<void()>& fn)
    {
        OvTaskGroup group(&s.engineTasks, true, true);
        group.start();
        OvCountdown done(1);
        auto* task = new OvInvoke1Task<void (*)(const std::function<void()>*), const std::function<void()>*>(
            &group, [](const std::function<void()>* f) { (*f)(); }, &fn);
        task->setLatch(&done);
        group.addTask(task);
        ASSERT_TRUE(done.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));
    }

    // Asks for version key and waits until the reference was handled.
    int32_t download(const OvDsId& id, const OvString& key)
    {
        listener.handled.setCount(1);
        int32_t result = -1;
        onEngine([&] {
            std::unique_ptr<OvFileGroup> group = loadGroup(id);
            result = group ? listener.scheduleDownload(*group, key) : -1;
        });
        if (result == OvFsDownloadListener::kScheduled)
            EXPECT_TRUE(listener.handled.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));
        return result;
    }
    bool pending(const OvDsId& id)
    {
        bool found = false;
        onEngine([&] {
            OvString key;
            found = listener.getPendingDownload(id, key);
        });
        return found;
    }
    std::string trashed() const
    {
        std::string all;
        for (const std::string& name : listenerTestList(trashFiles()))
            all += listenerTestRead(trashFiles() + "/" + name) + "|";
        return all;
    }

    // The old content of the file at path, as the Trash holds it under the
    // file's own name, and the path its description gives ("" for either
    // that is missing).
    std::pair<std::string, std::string> trashedAs(const std::string& path) const
    {
        const std::string name = path.substr(path.rfind('/') + 1);
        std::string info = listenerTestRead(m_temp.file("home/Trash/info/" + name + ".trashinfo"));
        const size_t at = info.find("\nPath=");
        info = at == std::string::npos ? std::string() : info.substr(at + 6, info.find('\n', at + 6) - at - 6);
        return {listenerTestRead(trashFiles() + "/" + name), info};
    }
    // path with its folder's links resolved, as a description gives it.
    static std::string realFolderOf(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        char* folder = ::realpath(path.substr(0, slash).c_str(), nullptr);
        const std::string real = folder ? std::string(folder) + path.substr(slash) : std::string();
        ::free(folder);
        return real;
    }

    static constexpr const wchar_t* kMapped = L"mapped_file";

    OvTempDir m_cacheDir;
    OvTempDir m_temp;
    OvTestEnvironment m_env;
    OvFileCacheTestStorage m_storage{m_cacheDir};
    ListenerTestVolume m_volume{m_temp};
    ListenerTestSessions s{m_volume.volume};
    OvFsEngineTestSaver saver{s.engine, s.secondary};
    OvFsTestFsWorker m_fs;
    OvFsTestEngine watchListener;
    OvFsWatcher watcher{&watchListener, &m_fs.manager};
    OvFsDb db{OvPath(m_temp.wfile("data/fslink.db")), &watcher};
    ListenerTestSinks sinks;
    OvFsRootPathCheck pathCheck{m_temp.wfile("data")};
    OvFsSyncDsUtil util{s.engine, saver};
    OvFsSyncRetryManager retries{&s.engineTasks, s.engine, db, sinks, sinks};
    OvDsId workspace;
    OvDsId rootId;
    OvUiMessagePublisher* noPublisher = nullptr;
    OvFsRootsManager roots{{workspace, &m_fs.manager, db, watcher, util, retries, sinks, sinks, pathCheck, &sinks,
                            &noPublisher}};
    OvFsSyncEngine sync{{workspace, db, watcher, util, roots, sinks, sinks, nullptr, &sinks,
                         m_temp.wfile("data/temp_mon_area")}};
    ListenerTestPublisher publisher;
    OvTaskGroup messagerGroup{&s.engineTasks, true, true};
    OvFsUiMessager messager{&publisher, &messagerGroup};
    LatchedListener listener{{&s.engineTasks, &s.engine, &db, &watcher, &roots.getRootFolderMap(), &util, &sync,
                              nullptr, &messager, OvDsId()}};
    OvTestLogCapture log{OvFsDownloadListener::s_plog, 8};
    int m_seeds = 0;
};

} // namespace

// The three roads into place: an unchanged file is swapped (new bytes under
// its name, the old ones in the Trash, no temporary left); a file the user
// changed keeps the user's bytes, the new version lands under a conflict
// name the object takes, and the user's file is added again; a file deleted
// locally is released to the object's name. Each time the record holds the
// new key and nothing stays pending. A file edited here while the account
// was out of reach matches its record (the record follows this computer's
// own edits), yet the new version was made without that edit: the account
// split the edit off, or both versions follow the same older one (pruned
// already or not). It is kept like a changed file, never swapped into the
// Trash.
TEST_F(OvFsDownloadListenerTest, VersionsLandBySwapConflictCopyOrRelease)
{
    messagerGroup.start();
    struct Case {
        const char* what;
        std::string local;
        bool changeLocally;
        bool deleteLocally;
        // The previous keys of the recorded version "!1_1" and of the new
        // one "!1_2" (a version "!1_0" is there when either names it).
        const wchar_t* localPrevious;
        const wchar_t* newPrevious;
        bool conflict;
        // "!1_0" pruned already: neither line can be followed to it.
        bool firstPruned = false;
    };
    const std::vector<Case> cases = {
        {"unchanged", "old bytes", false, false, L"", L"", false},
        {"unchanged, the new version following it", "old bytes", false, false, L"!1_0", L"!1_1", false},
        {"changed locally", "old bytes", true, false, L"", L"", true},
        {"deleted locally", "old bytes", false, true, L"", L"", false},
        {"edited here and split off by the account", "my edit", false, false, OvFileInfo::kBranchKey, L"!1_0",
         true},
        {"edited here beside the new version", "my edit", false, false, L"!1_0", L"!1_0", true},
        {"edited here beside the new version, the first one pruned", "my edit", false, false, L"!1_0", L"!1_0", true,
         true},
        {"unchanged, the new version following it, the one before pruned", "old bytes", false, false, L"!1_0",
         L"!1_1", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(n++) + ".txt";
        const OvDsId id = syncedFile(name, c.local);
        if (*c.localPrevious) {
            std::unique_ptr<OvFileGroup> history = loadGroup(id);
            ASSERT_TRUE(history);
            if (!c.firstPruned)
                history->getGlobalMap()[L"!1_0"] = *history->getFileInfo(L"!1_1");
            history->getFileInfo(L"!1_1")->setPreviousKey(c.localPrevious);
            ASSERT_EQ(0, s.engine.saveObject(*history, 0));
        }
        if (c.changeLocally)
            listenerTestWrite(at(name), "the user's longer bytes");
        if (c.deleteLocally)
            ASSERT_EQ(0, ::unlink(at(name).c_str()));
        seedVersion(id, L"!1_2", "new bytes", 1500000000, OvString(), c.newPrevious);
        const std::string trashBefore = trashed();
        const size_t uploadsBefore = sinks.uploads.size();

        ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

        EXPECT_FALSE(pending(id));
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        if (c.conflict) {
            EXPECT_EQ(c.changeLocally ? "the user's longer bytes" : c.local, listenerTestRead(at(name)));
            const std::string conflict = ovToOsString(group->getDn());
            EXPECT_NE(name, conflict);
            EXPECT_EQ("new bytes", listenerTestRead(at(conflict)));
            std::unique_ptr<OvFsInfo> placed = record(at(conflict));
            ASSERT_TRUE(placed);
            EXPECT_EQ(id, placed->getDsId());
            EXPECT_EQ(OvString(L"!1_2"), placed->getFileKey());
            // The follow-up, queued before the handling ended, has run
            // once the engine's thread gets to this.
            onEngine([] {});
            EXPECT_EQ(std::vector<std::string>{at(name)},
                      std::vector<std::string>(sinks.uploads.begin() + uploadsBefore, sinks.uploads.end()));
            EXPECT_EQ(trashBefore, trashed());
        } else {
            EXPECT_EQ("new bytes", listenerTestRead(at(name)));
            std::unique_ptr<OvFsInfo> placed = record(at(name));
            ASSERT_TRUE(placed);
            EXPECT_EQ(id, placed->getDsId());
            EXPECT_EQ(OvString(L"!1_2"), placed->getFileKey());
            struct stat st;
            ASSERT_EQ(0, ::stat(at(name).c_str(), &st));
            EXPECT_EQ(1500000000, st.st_mtime) << "the version's time";
            EXPECT_EQ(c.deleteLocally ? trashBefore : trashBefore + "old bytes|", trashed());
            // Under the file's own name, never the temporary it was set
            // aside with, and described by the file's path.
            if (!c.deleteLocally)
                EXPECT_EQ(std::make_pair(std::string("old bytes"), realFolderOf(at(name))), trashedAs(at(name)));
        }
        for (const std::string& entry : listenerTestList(root()))
            EXPECT_FALSE(ovplatform::isTemporaryName(entry)) << entry;
    }
}

// A file that already holds the version being placed, byte for byte: the
// release of a start cut short before its record was saved (a stub record),
// or the same bytes written here. It is placed as it is: the record gets the
// key, the file's size and the version's time; nothing is swapped into the
// Trash, copied under a conflict name, renamed or uploaded. Equal size with
// other bytes is still a conflict.
TEST_F(OvFsDownloadListenerTest, AFileAlreadyHoldingTheVersionIsTakenAsPlaced)
{
    messagerGroup.start();
    struct Case {
        const char* what;
        std::string local;
        // The record is a stub for "!1_2", as a download about to start
        // leaves it; else it is "!1_1"'s record of local.
        bool stub;
        // Written after the record was made: a local edit.
        std::string edit;
        bool conflict;
    };
    const std::vector<Case> cases = {
        {"stub record, the version's bytes", "new bytes", true, "", false},
        {"stub record, other bytes of the same size", "odd bytes", true, "", true},
        {"recorded and unchanged, the version's bytes", "new bytes", false, "", false},
        {"edited here to the version's bytes", "old bytes, longer", false, "new bytes", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "held" + std::to_string(n++) + ".txt";
        const OvDsId id = syncedFile(name, c.local);
        if (c.stub)
            sync.saveStubRecord(id, ovFromOsString(at(name)), L"!1_2");
        if (!c.edit.empty())
            listenerTestWrite(at(name), c.edit);
        const std::string onDisk = listenerTestRead(at(name));
        seedVersion(id, L"!1_2", "new bytes", 1500000000);
        const std::string trashBefore = trashed();
        const size_t uploadsBefore = sinks.uploads.size();
        // Sorted: readdir's order says nothing.
        auto entries = [&] {
            std::vector<std::string> names = listenerTestList(root());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> entriesBefore = entries();

        ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));
        onEngine([] {});

        EXPECT_FALSE(pending(id));
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        ASSERT_TRUE(group);
        EXPECT_EQ(onDisk, listenerTestRead(at(name)));
        EXPECT_EQ(trashBefore, trashed());
        if (c.conflict) {
            EXPECT_NE(ovFromOsString(name), group->getDn());
            EXPECT_EQ("new bytes", listenerTestRead(at(ovToOsString(group->getDn()))));
            EXPECT_EQ(uploadsBefore + 1, sinks.uploads.size());
            continue;
        }
        EXPECT_EQ(ovFromOsString(name), group->getDn());
        EXPECT_EQ(entriesBefore, entries());
        EXPECT_EQ(uploadsBefore, sinks.uploads.size());
        std::unique_ptr<OvFsInfo> placed = record(at(name));
        ASSERT_TRUE(placed);
        EXPECT_EQ(id, placed->getDsId());
        EXPECT_EQ(OvString(L"!1_2"), placed->getFileKey());
        EXPECT_FALSE(OvFsSyncEngine::isStub(*placed));
        struct stat st;
        ASSERT_EQ(0, ::stat(at(name).c_str(), &st));
        EXPECT_EQ(static_cast<int64_t>(st.st_size), placed->getFileSize());
        EXPECT_EQ(1500000000, st.st_mtime) << "the version's time";
        EXPECT_EQ(0u, placed->compare(stat(at(name)), OvFsInfo::kFsIdField | OvFsInfo::kLastWriteTimeField |
                                                           OvFsInfo::kFileSizeField))
            << "the record matches the file, so a later scan sees no edit";
    }
}

// References that must not be placed: one for another key than the pending
// one, one older than the record, one whose file has an upload pending (a
// swap retry), one without a valid time (placed, logged). None leaves a
// pending entry that would make a later request of its key a no-op.
TEST_F(OvFsDownloadListenerTest, ReferencesNotToPlaceAreDroppedWithoutLeavingTheirEntry)
{
    // Older than the record: the record already holds !1_5.
    const OvDsId older = syncedFile("older.txt", "current");
    std::unique_ptr<OvFsInfo> stored = record(at("older.txt"));
    stored->setFileKey(L"!1_5");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(*stored));
    seedVersion(older, L"!1_3", "stale", 1500000000);
    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(older, L"!1_3"));
    EXPECT_EQ("current", listenerTestRead(at("older.txt")));
    EXPECT_FALSE(pending(older));
    EXPECT_TRUE(log.contains(L"older than !1_5 in fsdb"));

    // Another key than the pending one: ignored. The reference to !1_2 is
    // handed over while !1_3 is pending; !1_3 then lands on its own.
    const OvDsId other = syncedFile("other.txt", "current");
    seedVersion(other, L"!1_2", "second", 1500000000);
    seedVersion(other, L"!1_3", "third", 1500000000);
    listener.handled.setCount(2);
    onEngine([&] {
        std::unique_ptr<OvFileGroup> group = loadGroup(other);
        std::unique_ptr<OvFileReference> stale;
        bool cached = false;
        ASSERT_TRUE(listener.isAvailableLocally(stale, *group, L"!1_2", cached));
        ASSERT_EQ(OvFsDownloadListener::kScheduled, listener.scheduleDownload(*group, L"!1_3"));
        listener.handleFileRef(std::move(stale));
    });
    ASSERT_TRUE(listener.handled.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));
    EXPECT_TRUE(log.contains(L"did not match file key in pending downloads map !1_3"));
    EXPECT_EQ("third", listenerTestRead(at("other.txt")));
    EXPECT_EQ(OvString(L"!1_3"), record(at("other.txt"))->getFileKey());
    EXPECT_FALSE(pending(other));

    // An upload pending: the reference goes to a swap retry.
    const OvDsId uploading = syncedFile("uploading.txt", "current");
    seedVersion(uploading, L"!1_2", "new", 1500000000);
    {
        std::unique_ptr<OvFileGroup> group = loadGroup(uploading);
        OvFileInfo local;
        local.setHaveLocalCopy(true);
        local.setPresentOnServer(false);
        group->getGlobalMap()[L"!2_1"] = local;
        ASSERT_EQ(0, s.engine.saveObject(*group, 0));
    }
    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(uploading, L"!1_2"));
    EXPECT_EQ("current", listenerTestRead(at("uploading.txt")));
    size_t retriesNow = 0;
    onEngine([&] { retriesNow = retries.getNumRetries(); });
    EXPECT_EQ(1u, retriesNow);

    // No valid time: placed all the same, and said so.
    const OvDsId timeless = syncedFile("timeless.txt", "current");
    seedVersion(timeless, L"!1_2", "new", 0);
    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(timeless, L"!1_2"));
    EXPECT_EQ("new", listenerTestRead(at("timeless.txt")));
    EXPECT_TRUE(log.contains(L"has invalid last mod time 0"));
    EXPECT_FALSE(pending(timeless));
}

// Targets that must not be written: the record names a place outside the
// root, or the object's name is longer than the disk takes. An error line,
// the record as it was, nothing new on disk, and no retry that would loop.
TEST_F(OvFsDownloadListenerTest, TargetsOutsideTheRootOrRefusedNamesTouchNothing)
{
    ASSERT_EQ(0, ::mkdir(m_temp.file("outside").c_str(), 0700));
    struct Case {
        const char* what;
        std::string recordedAt;
        OvString dn;
    };
    const std::vector<Case> cases = {
        {"outside the root", m_temp.file("outside/gone.txt"), OvString()},
        {"name too long", at("long.txt"), OvString(300, L'n')},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OvDsId id = syncedFile("b" + std::to_string(n++) + ".txt", "current");
        std::unique_ptr<OvFsInfo> stored = record(at("b" + std::to_string(n - 1) + ".txt"));
        ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(stored->getFsPath()));
        stored->setFsPath(listenerTestFold(c.recordedAt));
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(*stored));
        seedVersion(id, L"!1_2", "new", 1500000000, c.dn);
        const std::vector<std::string> outsideBefore = listenerTestList(m_temp.file("outside"));
        const std::vector<std::string> rootBefore = listenerTestList(root());

        ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

        EXPECT_TRUE(log.waitForCount(L"refused", static_cast<size_t>(n)));
        EXPECT_EQ(outsideBefore, listenerTestList(m_temp.file("outside")));
        EXPECT_EQ(rootBefore, listenerTestList(root()));
        std::unique_ptr<OvFsInfo> after = record(c.recordedAt);
        ASSERT_TRUE(after);
        EXPECT_EQ(OvString(L"!1_1"), after->getFileKey());
        EXPECT_FALSE(pending(id));
        size_t retriesNow = 0;
        onEngine([&] { retriesNow = retries.getNumRetries(); });
        EXPECT_EQ(0u, retriesNow);
    }
}

// A failed download forgets its entry and asks for the file's update again.
TEST_F(OvFsDownloadListenerTest, AFailedDownloadIsRetriedAsAnUpdate)
{
    const OvDsId id = syncedFile("cut.txt", "current");
    onEngine([&] { listener.handleError(loadGroup(id), L"!1_2"); });
    size_t retriesNow = 0;
    onEngine([&] { retriesNow = retries.getNumRetries(); });
    EXPECT_EQ(1u, retriesNow);
    EXPECT_EQ(OvFsInfo::kRetryUpdate, record(at("cut.txt"))->getReconcileFlags() & OvFsInfo::kRetryUpdate);
}

// Any computer of the account names its workspace, and the version it made
// carries it as its origin. Whatever the name, the new version that meets a
// file changed here lands beside it in the root under one conflict name the
// object takes, the user's bytes stay, and nothing is written elsewhere,
// even where a folder of the root would lead a name holding ".." out of it.
TEST_F(OvFsDownloadListenerTest, HostileOriginNamesLandTheConflictCopyInTheRoot)
{
    messagerGroup.start();
    ASSERT_EQ(0, ::mkdir(m_temp.file("x").c_str(), 0700));
    OvWorkspace origin;
    origin.setPath(workspace);
    origin.setDn(L"Other PC");
    ASSERT_EQ(0, s.engine.saveObject(origin, 0));
    int n = 0;
    for (const auto& computer : hostileComputerNames()) {
        SCOPED_TRACE(computer.first);
        std::unique_ptr<OvDatastoreObject> named;
        ASSERT_EQ(0, s.engine.getObject(named, workspace));
        named->setDn(computer.second);
        ASSERT_EQ(0, s.engine.saveObject(*named, 0));
        const std::string stem = "f" + std::to_string(n++);
        ASSERT_EQ(0, ::mkdir(at(stem + " (from ..").c_str(), 0700));
        const OvDsId id = syncedFile(stem + ".txt", "old bytes");
        listenerTestWrite(at(stem + ".txt"), "the user's bytes");
        seedVersion(id, L"!1_2", "new bytes", 1500000000);
        std::vector<std::string> before = listenerTestList(root());

        ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

        EXPECT_EQ("the user's bytes", listenerTestRead(at(stem + ".txt")));
        const std::string conflict = ovToOsString(loadGroup(id)->getDn());
        EXPECT_EQ(0u, conflict.compare(0, stem.size() + 7, stem + " (from ")) << conflict;
        EXPECT_EQ(std::string::npos, conflict.find('/')) << conflict;
        EXPECT_LE(conflict.size(), 255u);
        EXPECT_EQ("new bytes", listenerTestRead(at(conflict)));
        std::unique_ptr<OvFsInfo> placed = record(at(conflict));
        ASSERT_TRUE(placed);
        EXPECT_EQ(OvString(L"!1_2"), placed->getFileKey());
        before.push_back(conflict);
        std::vector<std::string> after = listenerTestList(root());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << "one name more in the root";
        EXPECT_TRUE(listenerTestList(at(stem + " (from ..")).empty());
        EXPECT_TRUE(listenerTestList(m_temp.file("x")).empty());
        EXPECT_FALSE(pending(id));
    }
}

// A conflict copy that finds no free name (every candidate taken) is not
// dropped: the file's update is asked for again, and nothing is written.
TEST_F(OvFsDownloadListenerTest, AConflictReleaseWithoutAFreeNameIsRetried)
{
    OvWorkspace origin;
    origin.setPath(workspace);
    origin.setDn(L"PC");
    ASSERT_EQ(0, s.engine.saveObject(origin, 0));
    const OvDsId id = syncedFile("g.txt", "old bytes");
    listenerTestWrite(at("g.txt"), "the user's bytes");
    listenerTestWrite(at("g (from PC).txt"), "taken");
    for (int i = 2; i <= 64; ++i)
        listenerTestWrite(at("g (from PC - " + std::to_string(i) + ").txt"), "taken");
    seedVersion(id, L"!1_2", "new bytes", 1500000000);
    const std::vector<std::string> before = listenerTestList(root());

    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

    EXPECT_TRUE(log.contains(L"no free conflict name, retried later"));
    size_t retriesNow = 0;
    onEngine([&] { retriesNow = retries.getNumRetries(); });
    EXPECT_EQ(1u, retriesNow);
    EXPECT_EQ(OvFsInfo::kRetryUpdate, record(at("g.txt"))->getReconcileFlags() & OvFsInfo::kRetryUpdate);
    EXPECT_EQ(OvString(L"!1_1"), record(at("g.txt"))->getFileKey());
    EXPECT_EQ("the user's bytes", listenerTestRead(at("g.txt")));
    EXPECT_EQ(before.size(), listenerTestList(root()).size());
    EXPECT_FALSE(pending(id));
}

// An edit saved here while another computer's version was on its way. The
// version's placement finds the edit and cannot release the version under a
// conflict name yet: a second reference to the cached file is held, as one
// waiting for a swap retry holds it. The reference that waited carries the
// group as it was before the edit; placed later, it still meets the edit the
// account split off: the user's bytes keep the file's name, the new version
// takes a conflict name, the edit is added again, nothing goes to the Trash.
TEST_F(OvFsDownloadListenerTest, AnEditMetAgainWhenAWaitingReferenceIsPlacedIsKept)
{
    messagerGroup.start();
    const OvDsId id = syncedFile("edit.txt", "old bytes");
    seedVersion(id, L"!1_2", "their bytes", 1500000000, OvString(), L"!1_1");
    std::unique_ptr<OvFileReference> waited;
    bool cached = false;
    ASSERT_TRUE(cache().getCachedFileReference(id, waited, L"!1_2", cached));
    ASSERT_TRUE(waited);
    ASSERT_TRUE(cached);

    // The edit, uploaded and split off beside the other computer's version;
    // the record follows it.
    listenerTestWrite(at("edit.txt"), "my edit");
    std::unique_ptr<OvFileGroup> edited = loadGroup(id);
    ASSERT_TRUE(edited);
    OvFileInfo mine = *edited->getFileInfo(L"!1_1");
    mine.setPreviousKey(OvFileInfo::kBranchKey);
    mine.setTotalSize(7);
    mine.setLocalSize(7);
    edited->getGlobalMap()[L"!2_1"] = mine;
    ASSERT_EQ(0, s.engine.saveObject(*edited, 0));
    OvFsInfo info = stat(at("edit.txt"));
    info.setDsId(id);
    info.setFileKey(L"!2_1");
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    const std::string trashBefore = trashed();
    const size_t uploadsBefore = sinks.uploads.size();

    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

    EXPECT_TRUE(log.contains(L"another ref exists, schedule retry"));
    EXPECT_EQ("my edit", listenerTestRead(at("edit.txt")));

    listener.handled.setCount(1);
    onEngine([&] { listener.handleFileRef(std::move(waited)); });

    EXPECT_EQ("my edit", listenerTestRead(at("edit.txt")));
    std::unique_ptr<OvFileGroup> group = loadGroup(id);
    ASSERT_TRUE(group);
    const std::string conflict = ovToOsString(group->getDn());
    EXPECT_NE("edit.txt", conflict);
    EXPECT_EQ("their bytes", listenerTestRead(at(conflict)));
    onEngine([] {});
    EXPECT_EQ(std::vector<std::string>{at("edit.txt")},
              std::vector<std::string>(sinks.uploads.begin() + uploadsBefore, sinks.uploads.end()));
    EXPECT_EQ(trashBefore, trashed());
}

// A file opened from the account without a local copy lands in the
// temporary monitored area: the path the engine hands out (which the Files
// module polls and opens) is the account's name made a local name, inside
// the area, and the download lands exactly there. A name too long for the
// disk gets no path, said in the log.
TEST_F(OvFsDownloadListenerTest, ATemporaryCopyLandsAtItsReportedPathInsideTheArea)
{
    const std::string area = m_temp.file("data/temp_mon_area");
    ASSERT_EQ(0, ::mkdir(area.c_str(), 0700));
    const std::vector<std::pair<OvString, std::string>> cases = {
        {L"../../../../etc/passwd", ".._.._.._.._etc_passwd"},
        {L"a/b.txt", "a_b.txt"},
        {L"a\\b.txt", "a_b.txt"},
        {L"q?<>:*|\".txt", "q_______.txt"},
        {L"..", "__"},
        {L"plain.txt", "plain.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const OvDsId id = syncedFile("t.txt", "");
        db.removeFileRecord(listenerTestFold(at("t.txt")));
        ASSERT_EQ(0, ::unlink(at("t.txt").c_str()));
        seedVersion(id, L"!1_2", "opened bytes", 1500000000, c.first);
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        group->setTempMonitored(true);
        ASSERT_EQ(0, s.engine.saveObject(*group, 0));
        OvString reported;
        bool made = false;
        onEngine([&] { made = sync.getTempMonPath(id, reported); });
        ASSERT_TRUE(made);
        const std::string expected = area + "/" + ovToOsString(id.getUniquePart()) + "/" + c.second;
        EXPECT_EQ(expected, ovToOsString(reported));
        sync.saveStubRecord(id, reported, L"!1_2");

        ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));

        EXPECT_EQ("opened bytes", listenerTestRead(expected));
        EXPECT_EQ(std::vector<std::string>{c.second},
                  listenerTestList(area + "/" + ovToOsString(id.getUniquePart())));
    }

    const OvDsId tooLong = syncedFile("long.txt", "");
    seedVersion(tooLong, L"!1_2", "opened bytes", 1500000000, OvString(300, L'n'));
    OvTestLogCapture engineLog(OvFsSyncEngine::s_plog, 4);
    OvString reported = L"unchanged";
    bool made = true;
    onEngine([&] { made = sync.getTempMonPath(tooLong, reported); });
    EXPECT_FALSE(made);
    EXPECT_EQ(L"unchanged", reported);
    EXPECT_TRUE(engineLog.contains(L"no temporary path for"));
}

// With the lock probe on, a file another process holds a write lock on is
// not swapped: the new version waits beside it under a conflict name, one
// "Locked File" is shown, and the swap happens within two seconds of the
// lock's release.
TEST_F(OvFsDownloadListenerTest, ALockedFileIsSwappedSoonAfterItsLockIsReleased)
{
    messagerGroup.start();
    ovplatform::setReplaceLockProbe(true);
    const OvDsId id = syncedFile("locked.txt", "old bytes");
    seedVersion(id, L"!1_2", "new bytes", 1500000000);

    int ready[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    const std::string path = at("locked.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool locked = fd >= 0 && ::fcntl(fd, F_SETLKW, &lock) == 0;
        char c = locked ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ASSERT_EQ('y', c);

    ASSERT_EQ(OvFsDownloadListener::kScheduled, download(id, L"!1_2"));
    EXPECT_EQ("old bytes", listenerTestRead(path));
    EXPECT_EQ(1, publisher.locked.load());

    const ACE_Time_Value released = ACE_OS::gettimeofday();
    ASSERT_EQ(1, ::write(release[1], "x", 1));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(log.waitForCount(L"and recycled original", 1));
    const ACE_Time_Value swapped = ACE_OS::gettimeofday() - released;
    // The retry finishes (its record) before the engine's thread takes this.
    onEngine([] {});
    const std::string now = listenerTestRead(path);
    EXPECT_EQ("new bytes", now);
    // The retry runs every 2 s; the rest is slack for a loaded machine.
    EXPECT_LT(swapped, ACE_Time_Value(3));
    EXPECT_EQ(1, publisher.locked.load());
    std::unique_ptr<OvFsInfo> placed = record(path);
    ASSERT_TRUE(placed);
    EXPECT_EQ(OvString(L"!1_2"), placed->getFileKey());
    EXPECT_EQ(1u, listenerTestList(root()).size());
    EXPECT_EQ(std::make_pair(std::string("old bytes"), realFolderOf(path)), trashedAs(path));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

// Two downloads into one folder at once: both are asked for in one engine
// step, as two updates of the account arrive, and the cache hands both
// back from its own threads. Each lands with its own bytes and record, the
// old bytes in the Trash, nothing left pending and no temporary behind.
TEST_F(OvFsDownloadListenerTest, TwoDownloadsIntoOneFolderBothLand)
{
    const OvDsId one = syncedFile("one.txt", "old bytes of one");
    const OvDsId two = syncedFile("two.txt", "old bytes of two");
    seedVersion(one, L"!1_2", "new bytes of one", 1500000000);
    seedVersion(two, L"!1_2", "new bytes of two", 1500000000);
    listener.handled.setCount(2);
    onEngine([&] {
        for (const OvDsId& id : {one, two}) {
            std::unique_ptr<OvFileGroup> group = loadGroup(id);
            ASSERT_TRUE(group);
            EXPECT_EQ(OvFsDownloadListener::kScheduled, listener.scheduleDownload(*group, L"!1_2"));
        }
    });
    ASSERT_TRUE(listener.handled.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));

    EXPECT_EQ("new bytes of one", listenerTestRead(at("one.txt")));
    EXPECT_EQ("new bytes of two", listenerTestRead(at("two.txt")));
    for (const char* name : {"one.txt", "two.txt"})
        EXPECT_EQ(OvString(L"!1_2"), record(at(name))->getFileKey()) << name;
    EXPECT_FALSE(pending(one));
    EXPECT_FALSE(pending(two));
    const std::string trash = trashed();
    EXPECT_NE(std::string::npos, trash.find("old bytes of one")) << trash;
    EXPECT_NE(std::string::npos, trash.find("old bytes of two")) << trash;
    std::vector<std::string> names = listenerTestList(root());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}), names);
}

// The application's thread begins stopping the root (the part of a stop
// that runs on the caller's thread: the pending stop, the watcher, the
// root folder map, the root's record) while a download into it lands on the
// engine's thread. Whichever comes first, the file holds one version's
// bytes whole, nothing stays pending and no temporary is left in the folder.
TEST_F(OvFsDownloadListenerTest, ADownloadLandingWhileAnotherThreadStopsTheRootLeavesOneWholeVersion)
{
    roots.start();
    const OvDsId id = syncedFile("f.txt", "the old bytes");
    seedVersion(id, L"!1_2", "the new bytes", 1500000000);
    listener.handled.setCount(1);
    OvCountdown go(1);
    std::thread application([&] {
        go.wait();
        roots.stopSyncRoot(rootId, listenerTestFold(root()), nullptr, false, false);
    });
    int32_t scheduled = -1;
    onEngine([&] {
        go.countDown();
        std::unique_ptr<OvFileGroup> group = loadGroup(id);
        scheduled = group ? listener.scheduleDownload(*group, L"!1_2") : -1;
    });
    application.join();
    if (scheduled == OvFsDownloadListener::kScheduled)
        ASSERT_TRUE(listener.handled.timedWait(ACE_OS::gettimeofday() + ACE_Time_Value(30)));

    const std::string bytes = listenerTestRead(at("f.txt"));
    EXPECT_TRUE(bytes == "the old bytes" || bytes == "the new bytes") << bytes;
    EXPECT_FALSE(pending(id));
    EXPECT_EQ((std::vector<std::string>{"f.txt"}), listenerTestList(root()));
}

namespace {

int64_t cloudTestFixedClock()
{
    return 1700000000123;
}

// The watcher's dispatch, as the mover's destructor reaches it.
class CloudTestDispatcher : public OvFsEventDispatcher {
public:
    void dispatchEvent(OvFsWatcherListener*, const OvFsEvent& event) override
    {
        added.push_back(ovToOsString(event.dst));
    }
    std::vector<std::string> added;
};

// The cloud mover on the same real volume, cache, database and folders.
class OvFsCloudMoverTest : public OvFsDownloadListenerTest {
protected:
    void SetUp() override
    {
        OvFsDownloadListenerTest::SetUp();
        OvFsCloudMover::setWorkArea(m_temp.wfile("data"));
    }
    void TearDown() override
    {
        setCurrentTimeMillisClock(nullptr);
        OvFsCloudMover::setWorkArea(OvString());
        OvFsDownloadListenerTest::TearDown();
    }

    // A synced folder "Moved" holding two synced files; its record.
    OvFsInfo syncedFolder()
    {
        EXPECT_EQ(0, ::mkdir(at("Moved").c_str(), 0700));
        OvFsInfo folder = stat(at("Moved"));
        folder.setDsId(saveFolder(L"Moved"));
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folder));
        for (const char* name : {"Moved/a.txt", "Moved/b.txt"}) {
            const OvDsId id = syncedFile(name, std::string("bytes of ") + name);
            std::unique_ptr<OvFileGroup> group = loadGroup(id);
            OvString key;
            OvStorageManager::pathToStorageKey(OvPath(ovFromOsString(at(name))), key);
            group->getFileInfo(L"!1_1")->setStorageKey(key);
            EXPECT_EQ(0, s.engine.saveObject(*group, 0));
            m_files.push_back(id);
        }
        return *record(at("Moved"));
    }
    OvFsCloudMover::Context context()
    {
        return {&s.engine, &db, &watcher, &roots.getRootFolderMap(), &util, &listener, &dispatcher, &sync};
    }
    std::string area(const OvFsInfo& folder) const
    {
        return m_temp.file("data/tmp_cloud_area/") + ovToOsString(folder.getDsId().getUniquePart());
    }
    // Every file's bytes are in the cache and its records are gone.
    void expectAllInCache(const OvFsInfo& folder)
    {
        for (const OvDsId& id : m_files) {
            std::unique_ptr<OvFileGroup> group = loadGroup(id);
            ASSERT_TRUE(group);
            EXPECT_EQ(OvString(kMapped), group->getFileInfo(L"!1_1")->getCacheName());
            std::unique_ptr<OvFsInfo> gone;
            EXPECT_NE(OV_DB_SUCCESS, db.getByDsId(id, gone));
        }
        EXPECT_FALSE(record(ovToOsString(folder.getFsPath())));
        EXPECT_TRUE(listenerTestList(area(folder)).empty());
    }

    CloudTestDispatcher dispatcher;
    std::vector<OvDsId> m_files;
};

} // namespace

// A move that ended after the folder went into the work area (the flag in
// the record, the folder under its time stamp) is finished by the next run;
// the same with a new folder the user made at the old path leaves that
// folder and its file alone and has its add dispatched.
TEST_F(OvFsCloudMoverTest, AnInterruptedMoveResumesFromTheWorkArea)
{
    for (const bool newFolder : {false, true}) {
        SCOPED_TRACE(newFolder ? "new folder at the old path" : "nothing at the old path");
        m_files.clear();
        OvFsInfo folder = syncedFolder();
        folder.setReconcileFlags(folder.getReconcileFlags() | OvFsCloudMover::kMovingToCacheFlag);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folder));
        const std::string stamp = area(folder) + "/1700000000000";
        ASSERT_EQ(0, OvFileOp::mkdir(ovFromOsString(stamp), true));
        ASSERT_EQ(0, ::rename(at("Moved").c_str(), (stamp + "/Moved").c_str()));
        if (newFolder) {
            ASSERT_EQ(0, ::mkdir(at("Moved").c_str(), 0700));
            listenerTestWrite(at("Moved/a.txt"), "the user's new file");
        }
        {
            OvFsCloudMover mover(context(), folder);
            EXPECT_EQ(OvFsCloudMover::kOk, mover.moveToCache());
        }
        expectAllInCache(folder);
        if (newFolder) {
            EXPECT_EQ("the user's new file", listenerTestRead(at("Moved/a.txt")));
            EXPECT_EQ(std::vector<std::string>{ovToOsString(folder.getFsPath())}, dispatcher.added);
            ASSERT_EQ(0, ::unlink(at("Moved/a.txt").c_str()));
            ASSERT_EQ(0, ::rmdir(at("Moved").c_str()));
        } else {
            EXPECT_TRUE(dispatcher.added.empty());
        }
    }
}

// A whole move in one run; a second move of the same folder in the same
// millisecond takes the time stamp followed by ".0".
TEST_F(OvFsCloudMoverTest, AMoveRunsWholeAndASecondInTheSameMillisecondTakesDotZero)
{
    setCurrentTimeMillisClock(&cloudTestFixedClock);
    OvFsInfo folder = syncedFolder();
    const std::string taken = area(folder) + "/1700000000123";
    ASSERT_EQ(0, OvFileOp::mkdir(ovFromOsString(taken), true));
    OvFsCloudMover mover(context(), folder);
    EXPECT_EQ(OvFsCloudMover::kOk, mover.moveToCache());
    EXPECT_EQ(ovFromOsString(area(folder) + "/1700000000123.0/Moved"), mover.getWorkPath());
    EXPECT_FALSE(ovTestFileExists(at("Moved")));
    expectAllInCache(folder);
    EXPECT_TRUE(dispatcher.added.empty());
}

// A file the cache refuses goes to the Trash from the work area; the file a
// user made meanwhile under the same name at the old path stays, and the
// version is no longer local.
TEST_F(OvFsCloudMoverTest, ARefusedFileIsRecycledFromTheWorkAreaNotTheOldPath)
{
    OvFsInfo folder = syncedFolder();
    {
        // A size the cache refuses to book.
        std::unique_ptr<OvFileGroup> group = loadGroup(m_files[0]);
        group->getFileInfo(L"!1_1")->setLocalSize(-1);
        ASSERT_EQ(0, s.engine.saveObject(*group, 0));
    }
    folder.setReconcileFlags(folder.getReconcileFlags() | OvFsCloudMover::kMovingToCacheFlag);
    ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(folder));
    const std::string stamp = area(folder) + "/1700000000000";
    ASSERT_EQ(0, OvFileOp::mkdir(ovFromOsString(stamp), true));
    ASSERT_EQ(0, ::rename(at("Moved").c_str(), (stamp + "/Moved").c_str()));
    ASSERT_EQ(0, ::mkdir(at("Moved").c_str(), 0700));
    listenerTestWrite(at("Moved/a.txt"), "the user's new file");

    {
        OvFsCloudMover mover(context(), folder);
        EXPECT_EQ(OvFsCloudMover::kOk, mover.moveToCache());
    }
    EXPECT_EQ("the user's new file", listenerTestRead(at("Moved/a.txt")));
    EXPECT_NE(std::string::npos, trashed().find("bytes of Moved/a.txt|"));
    EXPECT_EQ(std::string::npos, trashed().find("the user's new file"));
    std::unique_ptr<OvFileGroup> refused = loadGroup(m_files[0]);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->getFileInfo(L"!1_1")->haveLocalCopy());
    std::unique_ptr<OvFileGroup> cached = loadGroup(m_files[1]);
    EXPECT_EQ(OvString(kMapped), cached->getFileInfo(L"!1_1")->getCacheName());
    EXPECT_TRUE(listenerTestList(area(folder)).empty());
}
