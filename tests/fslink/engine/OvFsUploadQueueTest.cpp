// The upload queue on a real SQLite local volume, a real local file database
// and real files, with the wall clock set by hand: due times, the first
// version linked at once, a burst folded into one more version linked once
// the size holds, failed links retried, vanished files dropped, passes of
// at most 16 in DsId order, and a first save that the record of an ended
// process missed finished at the next start.
#include "OvFsUploadQueue.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvFsSyncDsUtil.h"
#include "OvFsUploadTestUtil.h"
#include "OvFsWatchTestUtil.h"
#include "OvStorageManager.h"
#include "OvTestLogCapture.h"
#include "OvTestMillisClock.h"
#include "OvTimeUtil.h"

namespace {

class OvFsUploadQueueTest : public ::testing::Test, protected OvFsEngineDsTestBase, protected OvFsUploadTestBase {
protected:
    OvFsUploadQueueTest()
    {
        queue.setWorkspace(OvDsId(L"/ov/1/ws"));
        rootId = saveFolder(L"sync");
        saveRecord(root.path(), rootId);
    }

    // A new local file as the engine hands it over: a reserved DsId and the
    // first-save flag, its record saved.
    OvFsInfo newFile(const std::string& name, const std::string& bytes)
    {
        ovTestWriteFile(root.file(name), bytes);
        return saveRecord(root.file(name), reserve(), OvFsInfo::kFirstSave);
    }
    // The engine hands the path as the monitor spelled it; the record keeps
    // it folded.
    void add(OvFsInfo& info, const std::string& name) { queue.add(info, ovFromOsString(root.file(name))); }
    // An edit: the record as stored, with the file's new size.
    void edit(const OvDsId& id, const std::string& name, const std::string& bytes)
    {
        ovTestWriteFile(root.file(name), bytes);
        std::unique_ptr<OvFsInfo> info = stored(id);
        ASSERT_TRUE(info);
        info->setFileSize(static_cast<int64_t>(bytes.size()));
        queue.add(*info, info->getFsPath());
    }
    std::unique_ptr<OvFileGroup> group(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        auto* g = dynamic_cast<OvFileGroup*>(object.get());
        if (!g)
            return nullptr;
        object.release();
        return std::unique_ptr<OvFileGroup>(g);
    }
    OvFsUploadData entry(const OvDsId& id)
    {
        OvFsUploadData out;
        EXPECT_TRUE(queue.getEntry(id, out)) << ovToOsString(id.getPath());
        return out;
    }

    OvTestMillisClock clock;
    OvFsSyncDsUtil util{engine, saver};
    OvFsUploadQueue queue{util, db};
    OvDsId rootId;
};

} // namespace

TEST(OvFsUploadDataTest, TheDueTimeIsTwiceTheMeanIntervalHeldBetweenFiveAndThirtySeconds)
{
    OvTestMillisClock clock;
    struct Case {
        uint32_t n;
        int64_t gap;
        int64_t delta;
    };
    const std::vector<Case> cases = {
        {1, 1000, 5000},   {1, 10000, 20000}, {1, 60000, 30000}, {2, 1000, 5000}, {2, 10000, 10000},
        {2, 60000, 30000}, {5, 1000, 5000},   {5, 10000, 5000},  {5, 60000, 24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " updates over " + std::to_string(c.gap));
        OvFsUploadData data;
        data.m_inserted = clock.now();
        data.m_nUpdates = c.n;
        data.m_flags = OvFsUploadData::kChanged | OvFsUploadData::kVersionPending;
        clock.advance(c.gap);
        data.updateTime();
        EXPECT_EQ(clock.now() + c.delta, data.m_expiring);
        EXPECT_EQ(c.n + 1, data.m_nUpdates);
        EXPECT_EQ(OvFsUploadData::kVersionPending, data.m_flags);
    }
}

TEST_F(OvFsUploadQueueTest, ANewFileIsLinkedAtOnceAndDroppedAtThePassAfterItsDueTime)
{
    OvFsInfo info = newFile("report.txt", "hello");
    const OvDsId id = info.getDsId();
    const int64_t t0 = clock.now();
    add(info, "report.txt");

    std::unique_ptr<OvFileGroup> g = group(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(L"report.txt", g->getDn());
    OvPath folder;
    ASSERT_TRUE(OvFsSyncDsUtil::getFolderMembershipPath(*g, folder));
    EXPECT_EQ(rootId, OvDsId(folder));
    ASSERT_EQ(1u, g->getGlobalMap().size());
    const OvString key = g->getGlobalMap().begin()->first;
    const OvFileInfo& version = g->getGlobalMap().begin()->second;
    EXPECT_TRUE(version.haveLocalCopy());
    EXPECT_EQ(5, version.getTotalSize());
    EXPECT_EQ(L"fssync://" + OvFileGroup::makeFileInfoPath(id, key), version.getStorageKey());
    EXPECT_EQ(5, sizeBehind(version.getStorageKey()));
    // The record names the version and its object exists now.
    std::unique_ptr<OvFsInfo> record = stored(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(key, record->getFileKey());
    EXPECT_EQ(0u, record->getReconcileFlags() & OvFsInfo::kFirstSave);
    EXPECT_EQ(key, info.getFileKey());

    // Queued only to absorb further changes.
    const OvFsUploadData queued = entry(id);
    EXPECT_EQ(0u, queued.m_flags);
    EXPECT_EQ(t0 + 5000, queued.m_expiring);
    EXPECT_EQ(2u, queued.m_nUpdates);
    EXPECT_EQ(key, queued.m_fileInfoKey);

    clock.set(t0 + 5000);
    EXPECT_EQ(2u, queue.process());
    EXPECT_EQ(1u, queue.size());
    clock.set(t0 + 5001);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    EXPECT_EQ(1u, group(id)->getGlobalMap().size());

    // Removing what is not queued only says so, at debug level.
    OvTestLogCapture log(OvFsUploadQueue::s_plog, 8);
    queue.remove(id);
    EXPECT_EQ((std::vector<OvString>{L"Removing " + id.getPath() +
                                     L" from OvFsUploadQueue failed: this is probably not an error."}),
              log.messages());
}

TEST_F(OvFsUploadQueueTest, FurtherEditsMakeOnePendingVersionLinkedOnceTheSizeHolds)
{
    OvFsInfo info = newFile("doc.txt", "v1");
    const OvDsId id = info.getDsId();
    add(info, "doc.txt");
    const OvString first = info.getFileKey();
    const OvString oldKey = group(id)->getGlobalMap().at(first).getStorageKey();

    clock.advance(2000);
    edit(id, "doc.txt", "version 2");
    const OvFsUploadData pending = entry(id);
    EXPECT_EQ(OvFsUploadData::kVersionPending, pending.m_flags);
    EXPECT_NE(first, pending.m_fileInfoKey);
    EXPECT_EQ(stored(id)->getFileKey(), pending.m_fileInfoKey);
    {
        std::unique_ptr<OvFileGroup> g = group(id);
        ASSERT_EQ(2u, g->getGlobalMap().size());
        EXPECT_FALSE(g->getGlobalMap().at(first).haveLocalCopy());
        EXPECT_FALSE(g->getGlobalMap().at(pending.m_fileInfoKey).haveLocalCopy());
        EXPECT_EQ(first, g->getGlobalMap().at(pending.m_fileInfoKey).getPreviousKey());
    }
    // The first version's key no longer reads the file's newer bytes.
    EXPECT_FALSE(OvStorageManager::instance().exists(oldKey));

    // A third edit inside the wait makes no further version.
    clock.advance(1000);
    edit(id, "doc.txt", "version three");
    EXPECT_EQ(pending.m_fileInfoKey, entry(id).m_fileInfoKey);
    EXPECT_EQ(2u, group(id)->getGlobalMap().size());

    // Each look that finds another size waits again; the file keeps growing
    // between passes.
    for (const char* bytes : {"version three+", "version three++"}) {
        clock.set(entry(id).m_expiring + 1);
        ovTestWriteFile(root.file("doc.txt"), bytes);
        queue.process();
        const OvFsUploadData waiting = entry(id);
        EXPECT_EQ(static_cast<int64_t>(std::string(bytes).size()), waiting.m_size);
        EXPECT_FALSE(group(id)->getGlobalMap().at(pending.m_fileInfoKey).haveLocalCopy());
    }
    // Two looks at one size: linked, dropped.
    clock.set(entry(id).m_expiring + 1);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    std::unique_ptr<OvFileGroup> g = group(id);
    ASSERT_EQ(2u, g->getGlobalMap().size());
    const OvFileInfo& linked = g->getGlobalMap().at(pending.m_fileInfoKey);
    EXPECT_TRUE(linked.haveLocalCopy());
    EXPECT_EQ(15, linked.getTotalSize());
    EXPECT_EQ(15, sizeBehind(linked.getStorageKey()));
    EXPECT_EQ(pending.m_fileInfoKey, stored(id)->getFileKey());
}

// An edit after the link: the new version reaches the group before the
// record names it, so an end between the two writes (the group's save never
// made) leaves the record on a version its group has; the pass then links
// a fresh version.
TEST_F(OvFsUploadQueueTest, AnEditsVersionIsStoredBeforeTheRecordNamesIt)
{
    OvFsInfo info = newFile("notes.txt", "v1");
    const OvDsId id = info.getDsId();
    add(info, "notes.txt");
    const OvString first = info.getFileKey();

    saver.refuseSaves = true;
    clock.advance(2000);
    edit(id, "notes.txt", "second");
    saver.refuseSaves = false;
    {
        std::unique_ptr<OvFileGroup> g = group(id);
        ASSERT_TRUE(g);
        const OvString named = stored(id)->getFileKey();
        EXPECT_EQ(first, named);
        EXPECT_TRUE(g->getFileInfo(named)) << "the record names a version its group lacks";
        EXPECT_EQ(1u, g->getGlobalMap().size());
    }

    // Once the size holds, one pass links a version the record and the
    // group agree on.
    for (int pass = 0; pass < 3 && queue.size() != 0; ++pass) {
        clock.set(entry(id).m_expiring + 1);
        queue.process();
    }
    EXPECT_EQ(0u, queue.size());
    std::unique_ptr<OvFileGroup> g = group(id);
    ASSERT_TRUE(g);
    const OvString named = stored(id)->getFileKey();
    EXPECT_NE(first, named);
    const OvFileInfo* linked = g->getFileInfo(named);
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->haveLocalCopy());
    EXPECT_EQ(6, linked->getTotalSize());
}

TEST_F(OvFsUploadQueueTest, AFailedLinkIsRetriedAndAFileGoneBeforeItsTurnIsDropped)
{
    // No "local" provider: linking fails as an input/output error.
    OvStorageManager::instance().clearProviders();
    OvFsSyncStorageProvider::install(&db);
    OvFsInfo kept = newFile("kept.txt", "kept");
    OvFsInfo gone = newFile("gone.txt", "gone");
    {
        OvTestLogCapture log(OvFsUploadQueue::s_plog, 6);
        add(kept, "kept.txt");
        add(gone, "gone.txt");
        EXPECT_TRUE(log.contains(L"failed link " + kept.getDsId().getPath() + L" to \"" + kept.getFsPath() +
                                 L"\" with io exception "));
    }
    for (const OvFsInfo* info : {&kept, &gone}) {
        EXPECT_EQ(OvFsUploadData::kVersionPending, entry(info->getDsId()).m_flags);
        // Nothing reached the datastore; the record still waits for its
        // first save and names no version.
        EXPECT_FALSE(group(info->getDsId()));
        EXPECT_NE(0u, stored(info->getDsId())->getReconcileFlags() & OvFsInfo::kFirstSave);
        EXPECT_TRUE(stored(info->getDsId())->getFileKey().empty());
    }

    addLocalProvider();
    std::filesystem::remove(root.file("gone.txt"));
    clock.advance(6000);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    std::unique_ptr<OvFileGroup> g = group(kept.getDsId());
    ASSERT_TRUE(g);
    ASSERT_EQ(1u, g->getGlobalMap().size());
    EXPECT_TRUE(g->getGlobalMap().begin()->second.haveLocalCopy());
    EXPECT_EQ(g->getGlobalMap().begin()->first, stored(kept.getDsId())->getFileKey());
    EXPECT_EQ(0u, stored(kept.getDsId())->getReconcileFlags() & OvFsInfo::kFirstSave);
    EXPECT_FALSE(group(gone.getDsId()));
}

// New files handed over together: their groups are saved in one volume
// transaction, and each linked record names its version without the
// first-save flag. A file whose link fails does not hold the others back;
// a refused save leaves every record as the engine saved it, for the next
// start to take up.
TEST_F(OvFsUploadQueueTest, NewFilesHandedOverTogetherAreLinkedWithOneSaveOfTheirGroups)
{
    struct Case {
        const char* name;
        // The file removed before the batch ("" none).
        std::string gone;
        bool refuse;
        std::vector<std::string> linked;
    };
    const std::vector<Case> cases = {
        {"all linked", "", false, {"f0", "f1", "f2", "f3"}},
        {"one gone before its link", "f2", false, {"f0", "f1", "f3"}},
        {"the volume refuses the save", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = std::to_string(&c - cases.data()) + "-";
        std::vector<OvFsInfo> infos;
        for (const char* name : {"f0", "f1", "f2", "f3"})
            infos.push_back(newFile(prefix + name, std::string("bytes of ") + name));
        if (!c.gone.empty())
            std::filesystem::remove(root.file(prefix + c.gone));
        std::vector<std::pair<OvFsInfo*, OvString>> files;
        for (size_t i = 0; i < infos.size(); ++i)
            files.emplace_back(&infos[i], ovFromOsString(root.file(prefix + "f" + std::to_string(i))));
        saver.refuseSaves = c.refuse;
        const int saves = saver.saves;
        const int batches = saver.batches;
        queue.addNewFiles(files);
        saver.refuseSaves = false;

        EXPECT_EQ(batches + 1, saver.batches);
        // Alone only when the batch was refused.
        EXPECT_EQ(c.refuse ? saves + 4 : saves, saver.saves);
        for (size_t i = 0; i < infos.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            SCOPED_TRACE(name);
            const OvDsId& id = infos[i].getDsId();
            std::unique_ptr<OvFsInfo> record = stored(id);
            ASSERT_TRUE(record);
            std::unique_ptr<OvFileGroup> g = group(id);
            if (std::find(c.linked.begin(), c.linked.end(), name) == c.linked.end()) {
                EXPECT_FALSE(g);
                EXPECT_NE(0u, record->getReconcileFlags() & OvFsInfo::kFirstSave);
                EXPECT_TRUE(record->getFileKey().empty());
                continue;
            }
            ASSERT_TRUE(g);
            ASSERT_EQ(1u, g->getGlobalMap().size());
            EXPECT_TRUE(g->getGlobalMap().begin()->second.haveLocalCopy());
            EXPECT_EQ(g->getGlobalMap().begin()->first, record->getFileKey());
            EXPECT_EQ(0u, record->getReconcileFlags() & OvFsInfo::kFirstSave);
            EXPECT_EQ(0u, entry(id).m_flags);
        }
        if (!c.gone.empty()) {
            const OvDsId& id = infos[std::stoi(c.gone.substr(1))].getDsId();
            EXPECT_EQ(OvFsUploadData::kVersionPending, entry(id).m_flags);
        }
    }
}

// A case twin appearing while a new file's version waits: the pass links
// the file its record was made for, under that file's name, and the record
// keeps that file's id.
TEST_F(OvFsUploadQueueTest, APendingFileIsLinkedUnderItsOwnNameWhenACaseTwinAppears)
{
    OvStorageManager::instance().clearProviders();
    OvFsSyncStorageProvider::install(&db);
    OvFsInfo info = saveRecordThenTwin("a.txt", "lower", "A.TXT", "UPPER, longer", reserve(), OvFsInfo::kFirstSave);
    const OvDsId id = info.getDsId();
    add(info, "a.txt");
    ASSERT_EQ(OvFsUploadData::kVersionPending, entry(id).m_flags);

    addLocalProvider();
    clock.advance(6000);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    std::unique_ptr<OvFileGroup> g = group(id);
    ASSERT_TRUE(g);
    EXPECT_EQ(L"a.txt", g->getDn());
    ASSERT_EQ(1u, g->getGlobalMap().size());
    const OvFileInfo& version = g->getGlobalMap().begin()->second;
    EXPECT_EQ(5, version.getTotalSize());
    EXPECT_EQ(5, sizeBehind(version.getStorageKey()));
    std::unique_ptr<OvFsInfo> record = stored(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(info.getFsId(), record->getFsId());
    EXPECT_EQ(info.getFsPath(), record->getFsPath());
}

// A process ended between a new file's first save to the datastore and its
// record's note of that save leaves the record waiting for a save that was
// made. The next start (a queue of its own) finishes it on the stored group:
// bytes already linked get no second version, an edit made meanwhile gets
// one version after the first, and a move made meanwhile gives the group
// its new name and folder; the record names the group's version and waits
// no more.
TEST_F(OvFsUploadQueueTest, AFirstSaveWhoseRecordMissedItIsFinishedOnTheStoredGroupAtTheNextStart)
{
    std::filesystem::create_directories(root.file("sub"));
    const OvDsId sub = saveFolder(L"sub", rootId);
    saveRecord(root.file("sub"), sub);
    struct Case {
        const char* name;
        const char* edit;   // the file's bytes after the restart; null: unchanged
        const char* moveTo; // its path after the restart; null: where it was
    };
    const std::vector<Case> cases = {
        {"unchanged.txt", nullptr, nullptr},
        {"edited.txt", "the bytes written while the program was off", nullptr},
        {"moved.txt", nullptr, "sub/moved there.txt"},
    };
    constexpr uint32_t kStatFields = OvFsInfo::kFsPathField | OvFsInfo::kFsIdField | OvFsInfo::kCreationTimeField |
                                     OvFsInfo::kLastWriteTimeField | OvFsInfo::kFileAttrField |
                                     OvFsInfo::kFileSizeField;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvFsInfo info = newFile(c.name, "the first bytes");
        const OvDsId id = info.getDsId();
        add(info, c.name);
        const OvString first = info.getFileKey();
        ASSERT_FALSE(first.empty());
        queue.remove(id);

        // What the end of the process left: the group saved, the record
        // naming its version but still flagged for the first save.
        std::unique_ptr<OvFsInfo> left = stored(id);
        ASSERT_TRUE(left);
        left->setReconcileFlags(left->getReconcileFlags() | OvFsInfo::kFirstSave);
        ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(*left));
        std::string now = c.name;
        if (c.edit)
            ovTestWriteFile(root.file(now), c.edit);
        if (c.moveTo) {
            now = c.moveTo;
            std::filesystem::rename(root.file(c.name), root.file(now));
            // As the engine moves a record that waits for its first save.
            ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(left->getFsPath()));
            left->copyFields(record(root.file(now), id), OvFsInfo::kFsPathField | OvFsInfo::kFsIdField);
            ASSERT_EQ(OV_DB_SUCCESS, db.saveFileRecord(*left));
        }

        // The next start hands the record, with the file's stat, to a queue
        // of its own.
        OvFsUploadQueue restarted{util, db};
        restarted.setWorkspace(OvDsId(L"/ov/1/ws"));
        std::unique_ptr<OvFsInfo> again = stored(id);
        ASSERT_TRUE(again);
        again->copyFields(record(root.file(now), id), kStatFields);
        restarted.add(*again, ovFromOsString(root.file(now)));

        std::unique_ptr<OvFileGroup> g = group(id);
        ASSERT_TRUE(g);
        std::vector<OvString> keys;
        for (const auto& version : g->getGlobalMap())
            keys.push_back(version.first);
        std::unique_ptr<OvFsInfo> after = stored(id);
        ASSERT_TRUE(after);
        EXPECT_EQ(0u, after->getReconcileFlags() & OvFsInfo::kFirstSave);
        OvFsUploadData queued;
        ASSERT_TRUE(restarted.getEntry(id, queued));
        EXPECT_EQ(0u, queued.m_flags);
        EXPECT_EQ(after->getFileKey(), queued.m_fileInfoKey);
        if (c.edit) {
            ASSERT_EQ(2u, keys.size());
            const OvString second = keys[0] == first ? keys[1] : keys[0];
            EXPECT_EQ(second, after->getFileKey());
            const OvFileInfo& version = g->getGlobalMap().at(second);
            EXPECT_EQ(first, version.getPreviousKey());
            EXPECT_TRUE(version.haveLocalCopy());
            EXPECT_EQ(static_cast<int64_t>(std::string(c.edit).size()), version.getTotalSize());
            EXPECT_FALSE(g->getGlobalMap().at(first).haveLocalCopy());
        } else {
            EXPECT_EQ(std::vector<OvString>{first}, keys);
            EXPECT_EQ(first, after->getFileKey());
            EXPECT_TRUE(g->getGlobalMap().at(first).haveLocalCopy());
            EXPECT_EQ(15, sizeBehind(g->getGlobalMap().at(first).getStorageKey()));
        }
        EXPECT_EQ(ovFromOsString(std::filesystem::path(now).filename().string()), g->getDn());
        OvPath folder;
        ASSERT_TRUE(OvFsSyncDsUtil::getFolderMembershipPath(*g, folder));
        EXPECT_EQ(c.moveTo ? sub : rootId, OvDsId(folder));
    }
}

// An entry whose record went before its pass ends at that pass, said once,
// rather than being retried and logged at every pass for ever.
TEST_F(OvFsUploadQueueTest, AnEntryWhoseRecordIsGoneEndsAtItsPassAndSaysSoOnce)
{
    OvStorageManager::instance().clearProviders();
    OvFsSyncStorageProvider::install(&db);
    OvFsInfo info = newFile("a.txt", "a");
    add(info, "a.txt");
    ASSERT_EQ(OV_DB_SUCCESS, db.removeFileRecord(info.getFsPath()));

    OvTestLogCapture log(OvFsUploadQueue::s_plog, 6);
    clock.set(entry(info.getDsId()).m_expiring + 1);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    EXPECT_TRUE(log.contains(L"dropped: its record is gone"));
    EXPECT_FALSE(log.contains(L"Reprocessing"));
    EXPECT_FALSE(group(info.getDsId()));
}

// The account's file goes for good while this computer holds an edit of it
// (handed over after the removal, or waiting in the queue when it came):
// the record that names the gone group is dropped, so that the folder's
// scan records the file as a new one, instead of an edit linked to nothing
// that never leaves this computer.
TEST_F(OvFsUploadQueueTest, AnEditOfAFileGoneFromTheAccountIsRecordedAgainAsANewFile)
{
    OvFsInfo later = newFile("later.txt", "v1");
    OvFsInfo waiting = newFile("waiting.txt", "v1");
    add(later, "later.txt");
    add(waiting, "waiting.txt");
    clock.advance(6000);
    queue.process();
    clock.advance(1);
    queue.process();
    ASSERT_EQ(0u, queue.size());

    // Two edits: the second waits in the queue as a version to link.
    clock.advance(2000);
    edit(waiting.getDsId(), "waiting.txt", "an edit made before the removal");
    clock.advance(1000);
    edit(waiting.getDsId(), "waiting.txt", "a second edit made before the removal");
    ASSERT_EQ(OvFsUploadData::kVersionPending, entry(waiting.getDsId()).m_flags);
    for (const OvFsInfo* info : {&later, &waiting})
        ASSERT_EQ(0, engine.removeRecord(info->getDsId(), 0, 0));
    ASSERT_FALSE(group(later.getDsId()));

    OvTestLogCapture log(OvFsUploadQueue::s_plog, 6);
    edit(later.getDsId(), "later.txt", "an edit made after the removal");
    clock.set(entry(waiting.getDsId()).m_expiring + 1);
    queue.process();
    clock.advance(6000);
    queue.process();
    EXPECT_EQ(0u, queue.size());
    for (const OvFsInfo* info : {&later, &waiting}) {
        EXPECT_FALSE(stored(info->getDsId())) << ovToOsString(info->getFsPath());
        EXPECT_TRUE(log.contains(info->getDsId().getPath() + L" at \"" + info->getFsPath() +
                                 L"\" is gone from the account: the file is recorded again as a new one"))
            << ovToOsString(info->getFsPath());
    }
    EXPECT_FALSE(log.contains(L"Could not fetch or create file group"));
}

TEST_F(OvFsUploadQueueTest, APassTakesSixteenInDsIdOrderAndTheNextFollowsAtOnce)
{
    std::vector<OvDsId> ids;
    for (int n = 0; n < 40; ++n) {
        const std::string name = "f" + std::to_string(n) + ".bin";
        OvFsInfo info = newFile(name, std::string(static_cast<size_t>(n), 'x'));
        add(info, name);
        ids.push_back(info.getDsId());
    }
    std::sort(ids.begin(), ids.end(), [](const OvDsId& a, const OvDsId& b) { return a.getPath() < b.getPath(); });
    std::vector<OvFsUploadData> due = queue.getEntries();
    ASSERT_EQ(40u, due.size());
    for (size_t n = 0; n < due.size(); ++n)
        EXPECT_EQ(ids[n], due[n].m_dsid);

    clock.advance(6000);
    OvTestLogCapture log(OvFsUploadQueue::s_plog, 8);
    EXPECT_EQ(0u, queue.process());
    EXPECT_TRUE(log.contains(L"Deferring upload processing due to large batch of uploads"));
    std::vector<OvFsUploadData> left = queue.getEntries();
    ASSERT_EQ(24u, left.size());
    EXPECT_EQ(ids[16], left.front().m_dsid);
    EXPECT_EQ(0u, queue.process());
    EXPECT_EQ(8u, queue.size());
    EXPECT_EQ(2u, queue.process());
    EXPECT_EQ(0u, queue.size());
}

TEST_F(OvFsUploadQueueTest, TheAuditDumpListsTheEntriesByDsIdThenByDueTime)
{
    OvFsInfo later = newFile("later.txt", "1");
    add(later, "later.txt");
    clock.advance(1000);
    OvFsInfo sooner = newFile("sooner.txt", "22");
    add(sooner, "sooner.txt");
    // Touched again: later's due time passes sooner's.
    clock.advance(3000);
    std::unique_ptr<OvFsInfo> record = stored(later.getDsId());
    queue.add(*record, record->getFsPath());
    const bool laterFirst = later.getDsId().getPath() < sooner.getDsId().getPath();

    const std::string text = ovTestDumpText([&](OvAuditDump& dump) { queue.auditDump(dump); });
    const std::string laterId = ovToOsString(later.getDsId().getPath());
    const std::string soonerId = ovToOsString(sooner.getDsId().getPath());
    const size_t lookup = text.find("<lookup_set size=\"2\"");
    const size_t priority = text.find("<priority_set size=\"2\"");
    ASSERT_NE(std::string::npos, lookup) << text;
    ASSERT_NE(std::string::npos, priority) << text;
    ASSERT_NE(std::string::npos, text.find("<upload_queue")) << text;
    auto at = [&](const std::string& id, size_t from) { return text.find("dsid=\"" + id + "\"", from); };
    EXPECT_EQ(laterFirst, at(laterId, lookup) < at(soonerId, lookup)) << text;
    EXPECT_LT(at(soonerId, priority), at(laterId, priority)) << text;
    const OvFsUploadData entryLater = entry(later.getDsId());
    EXPECT_NE(std::string::npos,
              text.find("expiring=\"" + ovToOsString(formatTime(entryLater.m_expiring / 1000, "%m/%d/%y %H:%M:%S")) +
                        "\" size=\"1\" fileinfo key=\"" + ovToOsString(entryLater.m_fileInfoKey) +
                        "\" n_updates=\"3\""))
        << text;
}
