/*
 * Checks the helper that validates and invents names, compares paths, creates folders and looks up
 * records, by running it against a fake core. Many checks come as a pair: one function fills a
 * table of cases, the other runs once per row and builds its objects afresh. The fake core and
 * shell write down the calls they receive, so several tests compare that log as a whole, and they
 * clear it first so that start-up calls don't count. State carried from setup to teardown is one
 * number, the count of live fake core objects, which must be the same after a test as before it.
 */
#include <QMap>
#include <QTest>

#include "QOvFilesSdkUtil.h"
#include "QOvFilesTestBed.h"
#include "QOvGuiTest.h"
#include "QOvStrings.h"

namespace {

// A folder tree of ids: each with its synced path and its parent.
class QOvTableTree : public QOvFilesTreeLookup
{
public:
    // In the table below an empty syncedPath marks a folder without a synced path, and an empty
    // parentId one at the top.
    struct Entry {
        QString syncedPath;
        QString parentId;
    };
    // For an unknown id it returns false and leaves both outputs as they were. Either pointer may
    // be null when the caller wants just the other value.
    bool lookupFolder(const QString& id, QString* syncedPath, QString* parentId) override
    {
        // constFind leaves the map unchanged, where operator[] would add an empty entry for an
        // unknown id and make it look known from then on.
        const auto found = entries.constFind(id);
        if (found == entries.constEnd())
            return false;
        if (syncedPath)
            *syncedPath = found->syncedPath;
        if (parentId)
            *parentId = found->parentId;
        return true;
    }
    QMap<QString, Entry> entries;
};

} // namespace

// QtTest runs the private slots as tests, apart from init and cleanup, which wrap each run, and
// the ones ending in _data, which supply rows to the slot of the same name.
class QOvFilesSdkUtilTest : public QObject
{
    Q_OBJECT
private slots:
    // Taking a new baseline before each run, instead of expecting zero, keeps a leak in one test
    // from failing those after it.
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    // Runs after the test function has returned, so its test bed and smart pointers are already
    // destroyed and whatever is still counted was leaked.
    void cleanup() { QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live); }

    // What the user is told for each problem the core found with a new
    // name, the first in the order of the checks when several are set; a
    // name the core repaired is taken as repaired.
    void validateName_data()
    {
        // The problems column is a bit mask. The result column holds the new name in a valid row
        // and the message in a refused one.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("repaired");
        QTest::addColumn<int>("problems");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("result");
        QTest::newRow("characters") << "a:b" << "" << 0x2 << false
                                    << "The name cannot contain any of the following characters: / \\ ? * : | \" < >";
        QTest::newRow("device name") << "COM1.txt" << "" << 0x4 << false << "'COM1.txt' is a reserved name.";
        QTest::newRow("path too long") << "a.txt" << "" << 0x8 << false
                                       << "The parent folder's path length is too long.";
        // This row and the next set the same bit, 0x1; the name itself decides the message. An
        // empty name is called empty, while \" . \" is called reserved.
        QTest::newRow("empty") << "" << "" << 0x1 << false << "The name cannot be empty.";
        QTest::newRow("blanks and dots") << " . " << "" << 0x1 << false << "The name is reserved for the system.";
        QTest::newRow("never synced") << "Thumbs.db" << "" << 0x10 << false << "'Thumbs.db' is a reserved name.";
        // The message quotes the part after the last dot, here .pst and not .backup.pst. In the
        // next row there is no dot, so the whole name is quoted without one.
        QTest::newRow("extension") << "mail.backup.pst" << "" << 0x20 << false << "'.pst' files are not supported yet.";
        QTest::newRow("extension, no dot") << "lnk" << "" << 0x20 << false << "'lnk' files are not supported yet.";
        // 0x6 is 0x2 and 0x4 together; the message for 0x2 wins. Likewise 0x11 below is 0x1 and
        // 0x10, and 0x1 wins.
        QTest::newRow("characters before device") << "CON:" << "" << 0x6 << false
                                                  << "The name cannot contain any of the following characters: / \\ ? * : | \" < >";
        QTest::newRow("blanks before excluded") << " " << "" << 0x11 << false << "The name is reserved for the system.";
        // Refused without a reason: the message must still be written, as an empty string, or it
        // would keep its \"untouched\" text.
        QTest::newRow("no bit") << "x" << "" << 0 << false << "";
        // Bit 0x1 is set here as in the refused rows, but the core returned a repaired name, and
        // that alone makes the name valid.
        QTest::newRow("trimmed") << "  a  " << "a" << 0x1 << true << "a";
        QTest::newRow("shortened") << "long.txt" << "lo.txt" << 0x8 << true << "lo.txt";
        QTest::newRow("percent place kept") << "%1 b" << "%1 b" << 0 << true << "%1 b";
        const QString longName(10000, QLatin1Char('n'));
        QTest::newRow("10,000 characters shortened") << longName << longName.left(250) << 0x8 << true << longName.left(250);
        QTest::newRow("10,000 characters refused") << longName << "" << 0x8 << false
                                                   << "The parent folder's path length is too long.";
        QTest::newRow("slash") << "a/b" << "" << 0x2 << false
                               << "The name cannot contain any of the following characters: / \\ ? * : | \" < >";
    }
    void validateName()
    {
        QFETCH(QString, name);
        QFETCH(QString, repaired);
        QFETCH(int, problems);
        QFETCH(bool, valid);
        QFETCH(QString, result);
        QOvFilesTestBed bed;
        bed.start();
        // Kept in a local so that the pointer from c_str() stays valid until validateName has run.
        const std::wstring repairedText = ovWString(repaired);
        // A null repair is how the core refuses a name, so the repaired column has no effect in
        // rows that are not valid.
        bed.core.folders->folderUtil().scriptRepair(valid ? repairedText.c_str() : nullptr, unsigned(problems));
        QString newName = QStringLiteral("untouched");
        QString message = QStringLiteral("untouched");
        QCOMPARE(bed.manager()->sdkUtil()->validateName(QStringLiteral("/ws/a"), name, &newName, &message), valid);
        QCOMPARE(valid ? newName : message, result);
        // Just one output may be written: the message stays as it was on success, and the new name
        // on refusal.
        QCOMPARE(valid ? message : newName, QStringLiteral("untouched"));
    }

    // The core repairs the name against the folder that holds the item on
    // this computer, with every check on.
    void validateNameGivesTheItemsFolder_data()
    {
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QString>("base");
        // The base is the item's local path cut after its last slash, so /home/dana/Docs/a.txt
        // gives /home/dana/Docs/. Without a mapping it is empty.
        QTest::newRow("mapped") << "/home/dana/Docs/a.txt" << "/home/dana/Docs/";
        QTest::newRow("not mapped") << "" << "";
    }
    void validateNameGivesTheItemsFolder()
    {
        QFETCH(QString, mapped);
        QFETCH(QString, base);
        QOvFilesTestBed bed;
        bed.start();
        if (!mapped.isEmpty())
            bed.core.fsSync->setMappedPath(L"/ws/a", ovWString(mapped));
        bed.core.log.clear();
        QString newName;
        // The message pointer may be null when the name is accepted.
        QVERIFY(bed.manager()->sdkUtil()->validateName(QStringLiteral("/ws/a"), QStringLiteral("b.txt"), &newName,
                                                       nullptr));
        QCOMPARE(bed.core.log.calls(), QStringList{QStringLiteral("repairFilename(b.txt,%1,255)").arg(base)});
    }

    void newFolderName_data()
    {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("name");
        // The plain name is tried first, then numbers from 2 upwards, and the first free one is
        // taken. With New Folder and New Folder (3) shown, the answer is New Folder (2). Case is
        // ignored in the comparison.
        QTest::newRow("none shown") << QStringList() << "New Folder";
        QTest::newRow("first and second taken") << QStringList{"New Folder", "New Folder (2)"} << "New Folder (3)";
        QTest::newRow("case folded") << QStringList{"new folder"} << "New Folder (2)";
        QTest::newRow("gap kept") << QStringList{"New Folder", "New Folder (3)"} << "New Folder (2)";
        QTest::newRow("others only") << QStringList{"New Folder (2)", "Old"} << "New Folder";
    }
    void newFolderName()
    {
        QFETCH(QStringList, shown);
        QFETCH(QString, name);
        QOvFilesTestBed bed;
        // The list is captured by value, so the stored function does not depend on this test's
        // variable.
        bed.manager()->sdkUtil()->setShownNames([shown] { return shown; });
        QCOMPARE(bed.manager()->sdkUtil()->newFolderName(), name);
    }

    // Whole path components: a sibling that only starts with the same
    // letters is not inside.
    void isInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ancestor");
        QTest::addColumn<bool>("inside");
        QTest::newRow("sibling with a longer name") << "/s/foobar" << "/s/foo" << false;
        QTest::newRow("below") << "/s/foo/bar" << "/s/foo" << true;
        QTest::newRow("itself") << "/s/foo" << "/s/foo" << true;
        QTest::newRow("ancestor with a slash") << "/s/foo/bar" << "/s/foo/" << true;
        QTest::newRow("above") << "/s" << "/s/foo" << false;
        QTest::newRow("other case") << "/S/foo/bar" << "/s/foo" << false;
        QTest::newRow("empty path") << "" << "/s" << false;
        // An empty ancestor is a prefix of every string, so a plain prefix test would wrongly
        // answer true.
        QTest::newRow("empty ancestor") << "/s" << "" << false;
    }
    void isInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, ancestor);
        QFETCH(bool, inside);
        QCOMPARE(QOvFilesSdkUtil::isInside(path, ancestor), inside);
    }

    // Folder under folder: by synced paths when both have one, else by the
    // tree's parents; a loop in the tree ends the walk.
    void isUnder_data()
    {
        QTest::addColumn<QString>("ancestor");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("under");
        // Decided by paths: /s/foo/sub lies inside /s/foo, while /s/foobar in the next row does
        // not.
        QTest::newRow("synced below") << "foo" << "foo-sub" << true;
        QTest::newRow("synced sibling sharing the name") << "foo" << "foobar" << false;
        // web has no synced path, so the parents decide: web-deep leads to web-child and that to
        // web.
        QTest::newRow("by parents") << "web" << "web-deep" << true;
        QTest::newRow("by parents, not under") << "web" << "foo" << false;
        QTest::newRow("itself") << "web" << "web" << true;
        QTest::newRow("unknown item") << "web" << "nowhere" << false;
        QTest::newRow("unknown ancestor") << "nowhere" << "web" << false;
        // loop-a and loop-b are each other's parent, so the walk never meets web or a top folder
        // and has to stop by itself.
        QTest::newRow("loop") << "web" << "loop-a" << false;
    }
    void isUnder()
    {
        QFETCH(QString, ancestor);
        QFETCH(QString, item);
        QFETCH(bool, under);
        // Declared before the test bed and so destroyed after it, because the helper is given a
        // bare pointer to the tree.
        QOvTableTree tree;
        tree.entries = {{"foo", {"/s/foo", ""}},
                        {"foo-sub", {"/s/foo/sub", "foo"}},
                        {"foobar", {"/s/foobar", ""}},
                        {"web", {"", ""}},
                        {"web-child", {"", "web"}},
                        {"web-deep", {"", "web-child"}},
                        {"loop-a", {"", "loop-b"}},
                        {"loop-b", {"", "loop-a"}}};
        QOvFilesTestBed bed;
        bed.manager()->sdkUtil()->setTreeLookup(&tree);
        QCOMPARE(bed.manager()->sdkUtil()->isUnder(ancestor, item), under);
    }

    // A new folder: made in the view, named, made a member of its parent
    // and saved through the session; the caller gets it.
    void createFolder()
    {
        QOvFilesTestBed bed;
        bed.core.prepareFolders = [](QOvFakeFolderModule& folders) { folders.addFolder(L"/ws/p", L"Parent"); };
        bed.start();
        QOvFilesSdkUtil* util = bed.manager()->sdkUtil();
        OV::OvFilesView* view = util->createFilesView(nullptr, nullptr);
        std::unique_ptr<OV::OvFolder> parent(view->getFolder(L"/ws/p"));
        bed.core.log.clear();
        // The %1 in the name must survive in both the saved name and the log line, so it must not
        // be filled in as a placeholder.
        std::unique_ptr<OV::OvFolder> made(util->createFolder(view, parent.get(), QStringLiteral("New %1"), true));
        QVERIFY(made);
        QVERIFY(made->isBundle());
        // The whole list is compared, so the order counts and an extra call fails the test.
        QCOMPARE(bed.core.log.calls(),
                 (QStringList{QStringLiteral("files.newFolder()"), QStringLiteral("moveFolder(/ws/p,/new/1,<null>)"),
                              QStringLiteral("saveRecord(/new/1)"), QStringLiteral("save(/new/1,New %1)")}));
        QVERIFY(bed.shell.logLines.contains(QStringLiteral("Created new bundle /new/1 \"New %1\" under /ws/p")));
        // Both folders are released before the view they came from is removed.
        made.reset();
        parent.reset();
        bed.core.folders->removeFilesView(view);
    }

    // Lookups hand back what they find and free all else; the recycle
    // bin's id is asked of the core once.
    void lookupsAndNames()
    {
        QOvFilesTestBed bed;
        bed.core.prepareFolders = [](QOvFakeFolderModule& folders) {
            folders.addFolder(L"/ws/p", L"Parent");
            folders.addFile(L"/ws/p/a.txt", L"a.txt", L"/ws/p");
            folders.setRecycleBinFolderId(L"/bin");
        };
        bed.start();
        QOvFilesSdkUtil* util = bed.manager()->sdkUtil();
        OV::OvFilesView* view = util->createFilesView(nullptr, nullptr);
        QCOMPARE(QOvFilesSdkUtil::typedRecordDisplayName(QOvSdkTypedRecord(4, QStringLiteral("/ws/p/a.txt")), view),
                 QStringLiteral("a.txt"));
        QCOMPARE(QOvFilesSdkUtil::typedRecordDisplayName(QOvSdkTypedRecord(5, QStringLiteral("/ws/p")), view),
                 QStringLiteral("Parent"));
        // The id is that of an existing folder, but type 7 is neither the file type 4 nor the
        // folder type 5, so no name is found.
        QCOMPARE(QOvFilesSdkUtil::typedRecordDisplayName(QOvSdkTypedRecord(7, QStringLiteral("/ws/p")), view),
                 QString());
        QCOMPARE(QOvFilesSdkUtil::typedRecordDisplayName(QOvSdkTypedRecord(5, QStringLiteral("/gone")), view),
                 QString());
        QVERIFY(!QOvFilesSdkUtil::findInView(QString(), view));
        QVERIFY(!QOvFilesSdkUtil::fileGroupInView(QString(), view));

        QCOMPARE(util->recycleBinFolderId(), QStringLiteral("/bin"));
        QCOMPARE(util->recycleBinFolderId(), QStringLiteral("/bin"));
        // Two questions but one call to the core: the second answer comes from the stored id.
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("getRecycleBinFolderId")).size(), 1);

        bed.core.log.clear();
        bool opened = true;
        // Three records give two calls, since the one of type 7 is skipped. The folder opens with
        // 2 when the flag is passed and with 0 in the call without it.
        QOvFilesSdkUtil::addRecordsToView(view,
                                          {QOvSdkTypedRecord(4, QStringLiteral("/ws/p/a.txt")),
                                           QOvSdkTypedRecord(7, QStringLiteral("/ws")),
                                           QOvSdkTypedRecord(5, QStringLiteral("/ws/p"))},
                                          &opened);
        QOvFilesSdkUtil::addRecordsToView(view, {QOvSdkTypedRecord(5, QStringLiteral("/ws/p"))});
        QVERIFY(opened);
        QCOMPARE(bed.core.log.calls(),
                 (QStringList{QStringLiteral("files.addObject(/ws/p/a.txt)"), QStringLiteral("files.openFolder(/ws/p,2)"),
                              QStringLiteral("files.openFolder(/ws/p,0)")}));
        bed.core.folders->removeFilesView(view);
    }

    void fileExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        // A null and an empty QString compare equal, so this column is needed to tell README,
        // which has no dot, from \"a.\", whose extension is empty.
        QTest::addColumn<bool>("null");
        QTest::newRow("none") << "README" << "" << true;
        QTest::newRow("several dots") << "a.tar.gz" << "gz" << false;
        QTest::newRow("trailing dot") << "a." << "" << false;
        // A leading dot counts like any other, so the whole rest of the name is the extension.
        QTest::newRow("hidden") << ".profile" << "profile" << false;
    }
    void fileExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(bool, null);
        const QString found = QOvFilesSdkUtil::fileExtension(name);
        QCOMPARE(found, extension);
        QCOMPARE(found.isNull(), null);
    }

    // The local paths the fs-sync module knows, empty where it knows none.
    void localPaths()
    {
        QOvFilesTestBed bed;
        bed.start();
        // The same id gets two different paths, so a lookup that mixed up the two kinds would
        // show.
        bed.core.fsSync->setMappedPath(L"/ws/a", L"/home/dana/a");
        bed.core.fsSync->setTempMonitoredPath(L"/ws/a", L"/tmp/a");
        QOvFilesSdkUtil* util = bed.manager()->sdkUtil();
        QCOMPARE(util->mappedFsPath(QStringLiteral("/ws/a")), QStringLiteral("/home/dana/a"));
        QCOMPARE(util->mappedFsPath(QStringLiteral("/ws/b")), QString());
        QCOMPARE(util->tempMonitoredPath(QStringLiteral("/ws/a")), QStringLiteral("/tmp/a"));
        QCOMPARE(util->tempMonitoredPath(QString()), QString());
    }

private:
    int m_live = 0;
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
OV1_GUI_TEST(QOvFilesSdkUtilTest)
#include "QOvFilesSdkUtilTest.moc"
