/*
 * Asks a local volume for a name among the direct members of a folder and compares the paths found
 * with a fixed table of answers. A volume first gets one scripted history of saves, removals, a
 * rename and a move; the table of parent, name and expected paths is then put to it as queries.
 * The first test does this for three database kinds. The second, for Sqlite alone, closes the
 * volume, drops its names table through a direct connection and opens it again, so records from
 * the first session must still give the same answers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvFileGroup.h"
#include "OvFolder.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvQuery.h"
#include "OvResultAggregator.h"
#include "OvValue.h"
#include "OvVolumeContract.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

const OvString kBucket = L"/ov/7";
const OvString kFolderA = L"/ov/7/folder_a";
const OvString kFolderB = L"/ov/7/folder_b";

// The file engine's question for a new file: a file group or folder of this
// exact name among the direct members of the folder.
std::vector<OvString> lookUp(OvLocalVolume& volume, const OvString& parent, const OvString& name)
{
    OvVolumeQuerySession session(volume, ovSuperToken());
    OvQuery query(&session);
    query.setName(L"name-lookup-test");
    query.setPath(OvPath(kBucket));
    // Two specs with the same name and parent, one for each type, so a hit on either is collected.
    // The qualified call picks OvObject's own getObjectType, with no virtual dispatch.
    query.addTestSpec(OvFileGroup().OvObject::getObjectType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(OvDsId(parent)), "", true, -1, 0);
    query.addTestSpec(OvFolder().OvObject::getObjectType(), std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                      OvFolder::createChildSpec(OvDsId(parent)), "", true, -1, 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    query.execute(&results, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
    std::vector<OvString> found;
    for (const auto& object : results.getResults())
        found.push_back(object->getPath().getPath());
    // The query promises no order here, so the paths are sorted to compare equal with the expected
    // lists, as twin1 before twin2.
    std::sort(found.begin(), found.end());
    return found;
}

// A file group or folder named name in the folder parent.
template <class Object>
void saveChild(OvLocalVolume& volume, const OvString& path, const OvString& name, const OvString& parent)
{
    // Saving again under a path already in use changes that record, which is how fill makes its
    // rename and its move. The assertion needs a void function and leaves only this helper on
    // failure; the calling test carries on.
    Object object;
    object.setPath(OvDsId(path));
    object.setDn(name);
    // The parent is set here and not taken from the path: /ov/7/plain lies under /ov/7 by its
    // path, yet it is a child of folder_a, and a look-up in /ov/7 must not find it.
    OvFolder::setParentFolder(object, OvDsId(parent));
    OvRecord record = object.getRecord();
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume.saveRecord(ovSuperToken(), record, 0)) << path;
}

void saveFile(OvLocalVolume& volume, const OvString& path, const OvString& name, const OvString& parent)
{
    saveChild<OvFileGroup>(volume, path, name, parent);
}

void saveFolder(OvLocalVolume& volume, const OvString& path, const OvString& name, const OvString& parent)
{
    saveChild<OvFolder>(volume, path, name, parent);
}

void remove(OvLocalVolume& volume, const OvString& path)
{
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume.removeRecord(ovSuperToken(), OvDsId(path), 0, 0)) << path;
}

// The same history on every database kind: memory scans every record, the
// others answer through their name look-ups.
void fill(OvLocalVolume& volume)
{
    saveFolder(volume, kFolderA, L"A", kBucket);
    saveFolder(volume, kFolderB, L"B", kBucket);
    saveFile(volume, L"/ov/7/plain", L"plain.txt", kFolderA);
    saveFile(volume, L"/ov/7/upper", L"Case.TXT", kFolderA);
    saveFile(volume, L"/ov/7/same_name_b", L"plain.txt", kFolderB);
    saveFile(volume, L"/ov/7/gone", L"gone.txt", kFolderA);
    remove(volume, L"/ov/7/gone");
    // Two records hold the same name in the same folder one after the other. Removing the first
    // must not hide the second, and only new_twin may be found.
    saveFile(volume, L"/ov/7/old_twin", L"reused.txt", kFolderA);
    remove(volume, L"/ov/7/old_twin");
    saveFile(volume, L"/ov/7/new_twin", L"reused.txt", kFolderA);
    // The same path is saved twice with different names, so an entry left behind from the first
    // save would still answer for before.txt.
    saveFile(volume, L"/ov/7/renamed", L"before.txt", kFolderA);
    saveFile(volume, L"/ov/7/renamed", L"after.txt", kFolderA);
    // Here the name stays and the parent changes: folder_a must lose the record and folder_b gain
    // it.
    saveFile(volume, L"/ov/7/moved", L"moving.txt", kFolderA);
    saveFile(volume, L"/ov/7/moved", L"moving.txt", kFolderB);
    saveFolder(volume, L"/ov/7/sub", L"sub", kFolderA);
    // Names need not be unique within a folder, and a look-up has to return both records.
    saveFile(volume, L"/ov/7/twin1", L"twin.txt", kFolderB);
    saveFile(volume, L"/ov/7/twin2", L"twin.txt", kFolderB);
    // This one is two levels below folder_a, so it shows that only direct members count.
    saveFile(volume, L"/ov/7/in_removed", L"orphan.txt", L"/ov/7/sub");
}

// One question and its answer, valid for a volume that fill has run on.
struct LookupCase {
    const char* what;
    OvString parent;
    OvString name;
    // Must be in ascending order, since lookUp sorts what it finds; empty means that nothing may
    // be found.
    std::vector<OvString> expected;
};

const std::vector<LookupCase>& lookupCases()
{
    // Built once, at the first call, and shared by both tests. A change to the history in fill
    // usually needs a matching change here.
    static const std::vector<LookupCase> cases = {
        {"exact name", kFolderA, L"plain.txt", {L"/ov/7/plain"}},
        {"same name in the other folder", kFolderB, L"plain.txt", {L"/ov/7/same_name_b"}},
        {"names are compared exactly: other case", kFolderA, L"PLAIN.TXT", {}},
        {"stored upper case, asked exactly", kFolderA, L"Case.TXT", {L"/ov/7/upper"}},
        {"stored upper case, asked folded", kFolderA, L"case.txt", {}},
        {"deleted record", kFolderA, L"gone.txt", {}},
        {"a deleted record's name used again", kFolderA, L"reused.txt", {L"/ov/7/new_twin"}},
        {"old name after a rename", kFolderA, L"before.txt", {}},
        {"new name after a rename", kFolderA, L"after.txt", {L"/ov/7/renamed"}},
        {"old folder after a move", kFolderA, L"moving.txt", {}},
        {"new folder after a move", kFolderB, L"moving.txt", {L"/ov/7/moved"}},
        {"a folder by name", kFolderA, L"sub", {L"/ov/7/sub"}},
        {"two of one name", kFolderB, L"twin.txt", {L"/ov/7/twin1", L"/ov/7/twin2"}},
        {"a child of a sub-folder is not the folder's", kFolderA, L"orphan.txt", {}},
        {"a child of a sub-folder", L"/ov/7/sub", L"orphan.txt", {L"/ov/7/in_removed"}},
        {"a folder's own name is not its child", kBucket, L"plain.txt", {}},
        {"top folder's child", kBucket, L"A", {kFolderA}},
        {"unknown parent", L"/ov/7/none", L"plain.txt", {}},
    };
    return cases;
}

class OvLocalVolumeNameLookupTest : public ::testing::TestWithParam<OvTestDbKind> {
protected:
    // GoogleTest builds a new fixture for each test instance, so no database kind sees files left
    // by another.
    OvTempDir dir;
};

// The kinds are not compared with each other directly; each one has to match the same table. The
// expectations do not stop the loop, so one run reports every case that fails.
TEST_P(OvLocalVolumeNameLookupTest, FindsExactlyWhatAFullScanFinds)
{
    auto volume = ovOpenTestVolume(GetParam(), dir);
    fill(*volume);
    for (const LookupCase& c : lookupCases())
        EXPECT_EQ(c.expected, lookUp(*volume, c.parent, c.name)) << c.what << " on " << ovTestDbName(GetParam());
    volume->close();
}

// The last argument gives each instance a readable suffix in place of an index; GoogleTest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Kinds, OvLocalVolumeNameLookupTest,
                         ::testing::Values(OvTestDbKind::Memory, OvTestDbKind::BerkeleyDb, OvTestDbKind::Sqlite),
                         [](const ::testing::TestParamInfo<OvTestDbKind>& info) {
                             return info.param == OvTestDbKind::Memory
                                        ? std::string("Memory")
                                        : info.param == OvTestDbKind::BerkeleyDb ? std::string("BerkeleyDb")
                                                                                  : std::string("Sqlite");
                         });

// A client file written before the look-up existed gets it filled at its
// next open, and a service file keeps none.
TEST(OvSqliteNameLookupOpenTest, FileWithoutTheLookupIsFilledAtOpen)
{
    OvTempDir dir;
    {
        // The inner scope ends this volume before the file is opened directly below.
        auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
        fill(*volume);
        volume->close();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("lvol.sqlite").c_str(), &db));
    // There is no IF EXISTS, so the statement fails unless the first session really made the
    // table.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE names;", nullptr, nullptr, nullptr));
    sqlite3_close(db);

    // No fill this time: the answers have to come from records already in the file.
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir);
    for (const LookupCase& c : lookupCases())
        EXPECT_EQ(c.expected, lookUp(*volume, c.parent, c.name)) << c.what;
    volume->close();

    // The same file again, now opened as a server, which has to leave it without the table.
    auto server = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 7, true);
    server->close();
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("lvol.sqlite").c_str(), &db));
    // Starts at a value no count can have. If the query fails, the callback never runs and the
    // final check fails too, although the result of sqlite3_exec is not looked at.
    int tables = -1;
    sqlite3_exec(
        db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'names';",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::stoi(values[0]);
            // Any other value would make SQLite abort the statement.
            return 0;
        },
        &tables, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(0, tables);
}

} // namespace
