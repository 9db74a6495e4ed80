// The auto-linker on a real local volume: the account's two web folders,
// saved by the test, are mapped under the standard folders the test names,
// and whatever the account's display name says, nothing lands outside them.
#include "OvAutoLinker.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDsIdManager.h"
#include "OvFsEngineDsTestUtil.h"
#include "OvRootFolder.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

// One volume, one workspace and the two web folders (saved when named).
class AutoLinkBench : protected OvFsEngineDsTestBase {
public:
    AutoLinkBench()
    {
        std::filesystem::create_directories(docs.file("Documents"));
        OvDsIdManager::instance().getWebCarrystashFolderDsId(kTestUserId, docsFolder);
        OvDsIdManager::instance().getWebMobilePhotosFolderDsId(kTestUserId, picsFolder);
        workspace = reserve();
    }

    // A root folder at id with the display name, mapped to path on the
    // workspace when path is not empty.
    void saveRoot(const OvDsId& id, const OvString& name, const OvString& path = OvString())
    {
        OvRootFolder root;
        root.setPath(id);
        if (!path.empty())
            root.addToWorkspace(workspace, path);
        save(root, name, OvDsId());
    }
    // The stored root folder renamed: a later report of it.
    void renameRoot(const OvDsId& id, const OvString& name)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        ASSERT_TRUE(object);
        object->setDn(name);
        ASSERT_EQ(0, engine.saveObject(*object, 0));
    }
    // The root's mapping on the workspace; "-" when it has none.
    OvString mappingOf(const OvDsId& id)
    {
        std::unique_ptr<OvDatastoreObject> object = load(id);
        auto* root = dynamic_cast<OvRootFolder*>(object.get());
        OvString path;
        if (!root || !root->getMappedPath(workspace.getPath(), path))
            return L"-";
        return path;
    }
    std::unique_ptr<OvAutoLinker> makeLinker(const ovplatform::DriveSources& drives = ovplatform::DriveSources(),
                                             bool withDocuments = true)
    {
        OvAutoLinker::Context context;
        context.session = &engine;
        context.saver = &saver;
        context.workspace = workspace;
        context.bucket = kTestUserId;
        const OvString documents = docs.wfile("Documents");
        const OvString pictures = docs.wfile("Pictures");
        context.specialFolder = [=](const OvString& key) {
            if (key == L"$Documents$")
                return withDocuments ? documents : OvString();
            return key == L"$Pictures$" ? pictures : OvString();
        };
        context.drives = drives;
        return std::make_unique<OvAutoLinker>(context);
    }

    OvTempDir docs;
    OvDsId docsFolder;
    OvDsId picsFolder;
    OvDsId workspace;
    using OvFsEngineDsTestBase::saver;
};

// A mount table that puts a network file system at path.
std::string networkMountTable(const OvTempDir& dir, const std::string& path)
{
    const std::string table = dir.file("mountinfo");
    ovTestWriteFile(table, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "40 20 0:50 / " + path + " rw - nfs4 server:/export rw\n");
    return table;
}

} // namespace

TEST(OvAutoLinkerTest, EachWebFolderIsMappedUnderItsStandardFolderOrLeftWithALine)
{
    struct Case {
        const char* what;
        const wchar_t* docsName;
        // Where the documents folder is mapped beforehand (relative to the
        // temp dir); null: nowhere.
        const char* linkedAt;
        bool network;
        bool noDocuments;
        // An entry already at Documents/<name>: a link to outside.
        bool linkInTheWay;
        // The documents folder's mapping afterwards, relative to the temp
        // dir; null: none.
        const char* expected;
        const wchar_t* line;
    };
    const std::vector<Case> cases = {
        {"plain", L"My Stash", nullptr, false, false, false, "Documents/My Stash", L"auto linked"},
        {"linked already", L"My Stash", "elsewhere", false, false, false, "elsewhere", L"already"},
        {"dot-dot", L"..", nullptr, false, false, false, "Documents/__", L"auto linked"},
        {"separators", L"../../etc", nullptr, false, false, false, "Documents/.._.._etc", L"auto linked"},
        {"network parent", L"My Stash", nullptr, true, false, false, nullptr, L"not allowed for special folder"},
        {"no documents", L"My Stash", nullptr, false, true, false, nullptr, L"failed retrieving special folder"},
        {"link in the way", L"My Stash", nullptr, false, false, true, nullptr, L"not linked under special folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoLinkBench bench;
        OvTestLogCapture log(OvAutoLinker::s_plog, 8);
        const std::string documents = bench.docs.file("Documents");
        if (c.linkInTheWay) {
            std::filesystem::create_directories(bench.docs.file("outside"));
            std::filesystem::create_directory_symlink(bench.docs.file("outside"), documents + "/My Stash");
        }
        bench.saveRoot(bench.docsFolder, c.docsName,
                       c.linkedAt ? bench.docs.wfile(c.linkedAt) : OvString());
        bench.saveRoot(bench.picsFolder, L"Phone");
        ovplatform::DriveSources drives;
        OvTempDir tables;
        if (c.network)
            drives.mountTable = networkMountTable(tables, documents);
        const int savesBefore = bench.saver.saves;
        std::unique_ptr<OvAutoLinker> linker = bench.makeLinker(drives, !c.noDocuments);
        linker->start();
        ASSERT_TRUE(log.waitForCount(L" handled: ", 2)) << testing::PrintToString(log.messages());

        EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.messages());
        EXPECT_EQ(c.expected ? bench.docs.wfile(c.expected) : OvString(L"-"), bench.mappingOf(bench.docsFolder));
        EXPECT_EQ(bench.docs.wfile("Pictures/Phone"), bench.mappingOf(bench.picsFolder));
        // The map is the whole of it: the roots manager makes the folder.
        EXPECT_FALSE(std::filesystem::exists(bench.docs.file("Pictures")));
        EXPECT_FALSE(std::filesystem::exists(bench.docs.file("etc")));
        EXPECT_TRUE(std::filesystem::is_empty(bench.docs.file(c.linkInTheWay ? "outside" : "Documents")));
        const bool docsLinked = c.expected != nullptr;
        const int newMappings = (docsLinked && !c.linkedAt ? 1 : 0) + 1;
        EXPECT_EQ(savesBefore + newMappings, bench.saver.saves);
        EXPECT_EQ(docsLinked, linker->isFinished());
        EXPECT_EQ(docsLinked ? std::vector<OvString>{} : std::vector<OvString>{bench.docsFolder.getPath()},
                  linker->pendingFolders());
    }
}

// A refused folder stays pending; its next report tries again.
TEST(OvAutoLinkerTest, ARefusedFolderIsLinkedOnItsNextReportOnceTheParentIsAllowed)
{
    AutoLinkBench bench;
    OvTestLogCapture log(OvAutoLinker::s_plog, 8);
    const std::string documents = bench.docs.file("Documents");
    OvTempDir tables;
    ovplatform::DriveSources drives;
    drives.mountTable = networkMountTable(tables, documents);
    bench.saveRoot(bench.docsFolder, L"My Stash");
    std::unique_ptr<OvAutoLinker> linker = bench.makeLinker(drives);
    linker->start();
    ASSERT_TRUE(log.waitForCount(L" handled: pending", 1)) << testing::PrintToString(log.messages());
    EXPECT_EQ(L"-", bench.mappingOf(bench.docsFolder));

    // The same table without the network mount.
    ovTestWriteFile(drives.mountTable, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    bench.renameRoot(bench.docsFolder, L"My Stash 2");
    ASSERT_TRUE(log.waitForCount(L" handled: linked", 1)) << testing::PrintToString(log.messages());
    EXPECT_EQ(bench.docs.wfile("Documents/My Stash 2"), bench.mappingOf(bench.docsFolder));
    // The photos folder was never saved: the linker waits for it.
    EXPECT_FALSE(linker->isFinished());
    EXPECT_EQ(std::vector<OvString>{bench.picsFolder.getPath()}, linker->pendingFolders());
}
