// Removing the local records of a path on a real "fslink.db" and a real
// local volume: what becomes of each record's datastore object by removal
// type, the progress events, and the nested sync roots that are spared.
#include "OvFsSyncEngineHelper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFileKey.h"
#include "OvFsDbTestUtil.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvFsEngineHooks.h"
#include "OvFsInfo.h"
#include "OvFsRootFolderMap.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsSyncStatusEvent.h"
#include "OvPlatformEventListener.h"
#include "OvTestLogCapture.h"

namespace {

// Runs removeFiles against a real record database and datastore, then checks what is left in both.
// A test saves folders and groups, writes a linked record for them, calls the helper with a
// removal type, and looks records up by path and objects by DsId. Three side channels are watched
// as well: status events gathered by a listener, cancelled downloads, and the change ids the saver
// recorded. Events may arrive on another thread, so a test waits for the final status 0 before
// reading them.
struct SeenStatus {
    OvString path;
    OvDsId root;
    int32_t status;
};

// Collects the status events in delivery order.
class StatusCollector : public OvPlatformEventListener {
public:
    // Attaching in the constructor body means the mutex and the vector already exist when the
    // first event comes. The destructor detaches itself because these members are gone by the time
    // the base destructor runs.
    explicit StatusCollector(OvTaskManager* manager) : OvPlatformEventListener(manager) { attach(); }
    ~StatusCollector() override { detach(); }

    // The pointer converts to true only for a sync status event; handleEvent relies on this filter
    // for its unchecked static_cast.
    bool acceptsEvent(OvPlatformEvent* event) override { return dynamic_cast<OvFsSyncStatusEvent*>(event); }
    void handleEvent(OvPlatformEvent* event) override
    {
        auto* status = static_cast<OvFsSyncStatusEvent*>(event);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({status->getPath(), status->getRoot(), status->getStatus()});
        m_changed.notify_all();
    }
    // Waits (generously) for the final event of a removal, then gives all.
    std::vector<SeenStatus> waitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool ended = m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(m_seen.begin(), m_seen.end(), [](const SeenStatus& s) { return s.status == 0; });
        });
        EXPECT_TRUE(ended) << "no final status event";
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SeenStatus> m_seen;
};

// Notes the ids whose download the helper cancels and reports success each time. The list has no
// lock and the tests read it right after removeFiles returns, so the cancellations must happen
// within that call.
class CancelRecorder : public OvFsDownloadHandler {
public:
    void handleFileRef(std::unique_ptr<OvFileReference>) override {}
    bool cancelDownload(const OvDsId& id) override
    {
        cancelled.push_back(id);
        return true;
    }
    std::vector<OvDsId> cancelled;
};

class OvFsSyncEngineHelperTest : public ::testing::Test, protected OvFsEngineDsTestBase, protected OvFsDbTestBase {
protected:
    void SetUp() override { ASSERT_TRUE(db.initialize()); }

    // Records path (a folder) linked to folderId.
    void addFolderRecord(const OvString& path, const OvDsId& folderId)
    {
        OvFsInfo info = ovTestFsEntry(path, folderId.getPath(), true);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
    }
    // A group named name in folder, on the server or not, and its record
    // below path; its DsId.
    OvDsId addFile(const OvString& path, const OvString& name, const OvDsId& folder, bool onServer)
    {
        const OvDsId id = saveGroup(name, folder, onServer);
        OvFsInfo info = ovTestFsEntry(path + L"/" + name, id.getPath());
        EXPECT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));
        return id;
    }
    // Any database status other than success counts as no record, so a lookup error also reads as
    // false.
    bool hasRecord(const OvString& path)
    {
        std::unique_ptr<OvFsInfo> out;
        return db.get(path, out) == OV_DB_SUCCESS;
    }
    // An object that still loads but is marked deleted counts as gone.
    bool inDatastore(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        return object && !object->isDeleted();
    }
    // The stored group's version "k1".
    OvFileInfo version(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        auto* group = dynamic_cast<OvFileGroup*>(object.get());
        EXPECT_TRUE(group) << ovToOsString(id.getPath());
        return group ? group->getGlobalMap()[L"k1"] : OvFileInfo();
    }

    // Members are built in this order and destroyed in reverse. The helper comes last because it
    // is given the util, the root map and the download recorder above it.
    StatusCollector statuses{&m_queryTasks};
    OvFsRootFolderMap roots;
    CancelRecorder downloads;
    OvFsSyncDsUtil util{engine, saver};
    OvFsSyncEngineHelper helper{util, db, roots, &downloads};
};

TEST_F(OvFsSyncEngineHelperTest, LocalDeleteDetachesUploadedFilesAndRemovesTheOthers)
{
    const OvDsId folder = saveFolder(L"dir");
    addFolderRecord(L"/ROOT/DIR", folder);
    const OvDsId a = addFile(L"/ROOT/DIR", L"A.TXT", folder, true);
    const OvDsId b = addFile(L"/ROOT/DIR", L"B.TXT", folder, true);
    const OvDsId c = addFile(L"/ROOT/DIR", L"C.TXT", folder, false);
    // Read before the removal, because the object is expected to be gone afterwards and its change
    // id could no longer be loaded.
    const int64_t clchOfC = load(c)->getClch();

    // The path is given in lower case while the records are in upper case: the removal has to find
    // them regardless, and the final event must carry the path just as it was passed.
    ASSERT_TRUE(helper.removeFiles(L"/root/dir", folder, OvFsSyncEngineHelper::kLocalDelete));

    for (const wchar_t* path : {L"/ROOT/DIR", L"/ROOT/DIR/A.TXT", L"/ROOT/DIR/B.TXT", L"/ROOT/DIR/C.TXT"})
        EXPECT_FALSE(hasRecord(path)) << ovToOsString(path);
    // A local delete drops the folder's record but leaves the folder's own object; of the files,
    // only C, which never reached the server, loses its group.
    EXPECT_TRUE(inDatastore(folder));
    EXPECT_FALSE(inDatastore(c));
    for (const OvDsId& id : {a, b}) {
        EXPECT_TRUE(inDatastore(id));
        EXPECT_FALSE(version(id).haveLocalCopy());
        EXPECT_TRUE(version(id).getStorageKey().empty());
        EXPECT_TRUE(version(id).isPresentOnServer());
    }
    // Both lists are sorted because the order in which the records are handled is not part of what
    // is checked.
    std::sort(downloads.cancelled.begin(), downloads.cancelled.end());
    std::vector<OvDsId> detached = {a, b};
    std::sort(detached.begin(), detached.end());
    EXPECT_EQ(detached, downloads.cancelled);
    // The removal's echo is recognised by the change id the group had.
    ASSERT_EQ(1u, saver.recorded.size());
    EXPECT_EQ(c, saver.recorded[0].first);
    EXPECT_EQ(clchOfC, saver.recorded[0].second);

    // Four records: the first publishes 4 / 4 + 1, then the end.
    const std::vector<SeenStatus> seen = statuses.waitForEnd();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(2, seen[0].status);
    EXPECT_EQ(0u, seen[0].path.find(L"/ROOT/DIR/")) << ovToOsString(seen[0].path);
    EXPECT_EQ(folder, seen[0].root);
    EXPECT_EQ(L"/root/dir", seen[1].path);
    EXPECT_EQ(folder, seen[1].root);
    EXPECT_EQ(0, seen[1].status);
}

// A file deleted here whose versions are none of them stored on the server:
// made here only, its group goes from the account (nothing to restore);
// holding a version another computer made and is still sending, the group
// stays in the deleted files, so that the other computer's edit lands there.
TEST_F(OvFsSyncEngineHelperTest, LocalDeleteKeepsAFileAnotherComputerIsStillSending)
{
    const uint32_t here = volume->getVolumeId();
    // Any id other than this volume's will do; it only has to mark a version as made on another
    // computer.
    const uint32_t elsewhere = here + 1;
    struct Version {
        uint32_t volume;
        bool stored;
    };
    struct Case {
        const wchar_t* name; // as the records fold it
        std::vector<Version> versions;
        bool kept;
    };
    const std::vector<Case> cases = {
        {L"MADE HERE ONLY.TXT", {{here, false}, {here, false}}, false},
        {L"ANOTHER COMPUTERS EDIT ON ITS WAY.TXT", {{here, false}, {elsewhere, false}}, true},
        {L"ONLY ANOTHER COMPUTERS VERSION.TXT", {{elsewhere, false}}, true},
        {L"STORED.TXT", {{elsewhere, true}, {here, false}}, true},
    };
    const OvDsId folder = saveFolder(L"dir");
    addFolderRecord(L"/ROOT/DIR", folder);
    int64_t counter = 100;
    for (const Case& c : cases) {
        const OvString name = c.name;
        SCOPED_TRACE(ovToOsString(name));
        OvFileGroup group;
        for (const Version& v : c.versions) {
            OvFileInfo version;
            version.setPresentOnServer(v.stored);
            version.setHaveLocalCopy(v.volume == here);
            // The counter runs on across the cases, so each version gets its own key: the first
            // case uses 101 and 102, the second 103 and 104. Equal keys would overwrite each other
            // and break the size check below.
            group.getGlobalMap()[ovMakeFileKey(v.volume, ++counter)] = version;
        }
        const OvDsId id = save(group, name, folder);
        OvFsInfo info = ovTestFsEntry(L"/ROOT/DIR/" + name, id.getPath());
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(info));

        ASSERT_TRUE(helper.removeFiles(L"/ROOT/DIR/" + name, folder, OvFsSyncEngineHelper::kLocalDelete));
        EXPECT_FALSE(hasRecord(L"/ROOT/DIR/" + name));
        EXPECT_EQ(c.kept, inDatastore(id));
        if (c.kept) {
            std::unique_ptr<OvDatastoreObject> stored = load(id);
            auto* kept = dynamic_cast<OvFileGroup*>(stored.get());
            ASSERT_TRUE(kept);
            // Detaching clears the local-copy flag on the versions but drops none of them.
            EXPECT_EQ(c.versions.size(), kept->getGlobalMap().size());
            for (const auto& entry : kept->getGlobalMap())
                EXPECT_FALSE(entry.second.haveLocalCopy()) << ovToOsString(entry.first);
        }
        // The recorder gathers ids over the whole loop, so this counts only the current one: a
        // kept group must have had its download cancelled exactly once.
        EXPECT_EQ(c.kept, std::count(downloads.cancelled.begin(), downloads.cancelled.end(), id) == 1);
    }
}

TEST_F(OvFsSyncEngineHelperTest, ProgressIsPublishedForTheFirstAndEveryFourthRecord)
{
    struct Case {
        int files;
        std::vector<int32_t> statuses;
    };
    // The folder's own record counts too, and the values fit remaining / 4 + 1, sent for the first
    // record and whenever the remainder is a multiple of four. With 8 files there are 9 records: 9
    // gives 3, then 8 gives 3 and 4 gives 2, then the final 0. With 11 files the first record is
    // itself such a multiple: 12 gives 4, 8 gives 3, 4 gives 2. A folder alone sends just the end.
    const std::vector<Case> cases = {{0, {0}}, {2, {1, 0}}, {8, {3, 3, 2, 0}}, {11, {4, 3, 2, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        const OvString path = L"/P" + std::to_wstring(c.files);
        const OvDsId folder = saveFolder(path);
        addFolderRecord(path, folder);
        for (int i = 0; i < c.files; ++i)
            addFile(path, L"F" + std::to_wstring(i), folder, true);
        // A new collector for each case: the fixture's own would still hold the 0 of the previous
        // case, so its wait would return at once with old events mixed in.
        StatusCollector seen(&m_queryTasks);
        ASSERT_TRUE(helper.removeFiles(path, folder, OvFsSyncEngineHelper::kLocalDelete));
        std::vector<int32_t> got;
        for (const SeenStatus& s : seen.waitForEnd())
            got.push_back(s.status);
        EXPECT_EQ(c.statuses, got);
    }
}

TEST_F(OvFsSyncEngineHelperTest, RemovalTypesDecideThePathsOwnObjectAndTheLogging)
{
    struct Case {
        int32_t type;
        bool pathObjectKept;
        bool logsMissing;
    };
    // The path's own record goes with each of these types; the types differ in whether its object
    // stays and whether a missing object is logged.
    const std::vector<Case> cases = {
        {OvFsSyncEngineHelper::kRemoveBelowPath, true, true},
        {OvFsSyncEngineHelper::kRemoveAll, false, true},
        {OvFsSyncEngineHelper::kRemoveAllQuietly, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const OvString path = L"/T" + std::to_wstring(c.type);
        const OvDsId folder = saveFolder(path);
        addFolderRecord(path, folder);
        const OvDsId file = addFile(path, L"A.TXT", folder, true);
        // A record whose object is gone already.
        OvFsInfo stale = ovTestFsEntry(path + L"/GONE.TXT", reserve().getPath());
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(stale));

        OvTestLogCapture log(OvFsSyncEngineHelper::s_plog, 5);
        ASSERT_TRUE(helper.removeFiles(path, folder, c.type));
        EXPECT_EQ(c.pathObjectKept, inDatastore(folder));
        // This file is on the server, yet its object goes; under kLocalDelete such a file would
        // only be detached.
        EXPECT_FALSE(inDatastore(file));
        for (const OvString& gone : {path, path + L"/A.TXT", path + L"/GONE.TXT"})
            EXPECT_FALSE(hasRecord(gone)) << ovToOsString(gone);
        EXPECT_EQ(c.logsMissing, log.contains(L"Object may have been removed already.")) << log.messages().size();
        if (!c.logsMissing) {
            EXPECT_TRUE(log.messages().empty());
        }
    }
    // These types neither cancel downloads nor record change ids, even though they remove objects.
    EXPECT_TRUE(downloads.cancelled.empty());
    EXPECT_TRUE(saver.recorded.empty());
}

TEST_F(OvFsSyncEngineHelperTest, APathWithoutARecordEndsAtOnce)
{
    const OvDsId root = reserve();
    OvTestLogCapture log(OvFsSyncEngineHelper::s_plog, 5);
    // The failed lookup returns false but must still publish the final event, or a listener
    // waiting for the end would hang. That event has an empty path and the root that was passed
    // in.
    EXPECT_FALSE(helper.removeFiles(L"/nowhere", root, OvFsSyncEngineHelper::kRootStopped));
    EXPECT_TRUE(log.contains(L"Error retrieving \"/nowhere\" from fsdb with status 1"));
    const std::vector<SeenStatus> seen = statuses.waitForEnd();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].path.empty());
    EXPECT_EQ(root, seen[0].root);
}

TEST_F(OvFsSyncEngineHelperTest, NestedRootsKeepTheirRecordsAndObjects)
{
    const OvDsId folder = saveFolder(L"dir");
    addFolderRecord(L"/ROOT/DIR", folder);
    const OvDsId a = addFile(L"/ROOT/DIR", L"A.TXT", folder, true);
    const OvDsId nested = saveFolder(L"nested", folder);
    addFolderRecord(L"/ROOT/DIR/NESTED", nested);
    const OvDsId b = addFile(L"/ROOT/DIR/NESTED", L"B.TXT", nested, true);
    // This entry is what spares the nested folder; its records lie below the removed path like the
    // others. It has to be in the map before removeFiles runs.
    roots.insert(L"/ROOT/DIR/NESTED", nested);

    ASSERT_TRUE(helper.removeFiles(L"/ROOT/DIR", folder, OvFsSyncEngineHelper::kRemoveAll));
    statuses.waitForEnd();
    EXPECT_FALSE(hasRecord(L"/ROOT/DIR"));
    EXPECT_FALSE(hasRecord(L"/ROOT/DIR/A.TXT"));
    EXPECT_FALSE(inDatastore(a));
    EXPECT_TRUE(hasRecord(L"/ROOT/DIR/NESTED"));
    EXPECT_TRUE(hasRecord(L"/ROOT/DIR/NESTED/B.TXT"));
    EXPECT_TRUE(inDatastore(nested));
    EXPECT_TRUE(inDatastore(b));
    // The nested file is not merely kept but untouched: a detached one would have lost its
    // local-copy flag.
    EXPECT_TRUE(version(b).haveLocalCopy());
}

} // namespace
