/*
 * Runs copy, move, delete and import chains against a test bed and checks how each one ends and
 * which tasks it adds on the way. A test builds a fixture, prepares the folder tree, local copies
 * or box answers the case needs, and sets up the driver that records added tasks before any chain
 * starts. The chain then runs to its end, and its status, titles and texts are read afterwards.
 * The recorded list is the main evidence: it shows both the order of the steps and that a refused
 * chain went no further. Two small helpers answer parent lookups and collect the texts a chain
 * shows.
 */
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "../local/QOvLocalTestUtil.h"
#include "QOvChainTestDriver.h"
#include "QOvCopyFilesFgTask.h"
#include "QOvDeleteFilesFgTask.h"
#include "QOvFilesSdkUtil.h"
#include "QOvGuiTest.h"
#include "QOvLocalFileOps.h"
#include "QOvMoveFilesFgTask.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"
#include "QOvTasksTestBed.h"

namespace {

// The folder tree as the SDK utility asks it: parents by id, no synced
// paths.
class QOvParentsLookup : public QOvFilesTreeLookup
{
public:
    // Maps a folder's id to its parent's id; a folder has to be a key here to be known at all.
    QMap<QString, QString> parents;
    // Answers one step up the tree per call, so a caller finds an ancestor by asking again with
    // the parent it got: /src/F/sub gives /src/F, which gives /src. Either output pointer may be
    // null, and an unknown id returns false with both outputs untouched.
    bool lookupFolder(const QString& id, QString* syncedPath, QString* parentId) override
    {
        if (!parents.contains(id))
            return false;
        if (syncedPath)
            syncedPath->clear();
        if (parentId)
            *parentId = parents.value(id);
        return true;
    }
};

// The texts a task showed instead of progress, in order.
class QOvOwnTexts : public QObject
{
public:
    explicit QOvOwnTexts(QOvTask* task)
    {
        // Passing this as the context ends the connection with the collector, so the lambda cannot
        // run on a destroyed object. The status is read from the task when the lambda runs, as the
        // signal's own arguments are not used.
        connect(task, &QOvTask::sig_taskUpdateStatus, this, [this, task] {
            const QOvTaskStatus status = task->statusSnapshot();
            // A text is kept once, at the place where it was first seen, however many updates
            // repeat it; updates without a text add nothing.
            if (status.textSet && !texts.contains(status.text))
                texts << status.text;
        });
    }
    QStringList texts;
};

} // namespace

// Qt Test calls each _data slot to fill a table and then runs the slot of the same name once per
// row. The tests build their fixture locally, so no row sees tasks or mappings of the one before.
// Values in a row must follow the order of the addColumn calls, and QFETCH must name the same
// column and type.
class QOvFilesChainsTest : public QObject
{
    Q_OBJECT
private slots:
    // Refusals found before anything starts: the chain fails with the
    // reason under its error title and no sub-task is added. The tree has
    // /src/F/sub below /src/F and /bin/old below Deleted Files.
    void refusals_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("errorTitle");
        const QString copyText = "Cannot copy folder into itself or any of its descendants.";
        const QString moveText = "Cannot move folder into itself or any of its descendants.";
        const QString binText = "Moving files and folders within the 'Deleted Files' folder is not permitted.";
        QTest::newRow("copy into itself") << "copy" << "/src" << "/src/F" << copyText << "Cannot Copy File or Folder";
        // The target is not the copied folder but lies below it, so comparing ids alone would miss
        // it; the parent of /src/F/sub has to be looked up to reach /src/F.
        QTest::newRow("copy into a descendant")
            << "copy" << "/src" << "/src/F/sub" << copyText << "Cannot Copy File or Folder";
        QTest::newRow("move into a descendant")
            << "move" << "/src" << "/src/F/sub" << moveText << "Cannot Move File or Folder";
        QTest::newRow("delete inside Deleted Files")
            << "move" << "/bin" << "/bin" << binText << "Cannot Move File or Folder";
        // Here the source differs from the target, and it is recognised as part of Deleted Files
        // through its parent: /bin/old leads to /bin.
        QTest::newRow("delete from a folder below Deleted Files")
            << "move" << "/bin/old" << "/bin" << binText << "Cannot Move File or Folder";
    }
    void refusals()
    {
        QFETCH(QString, operation);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(QString, errorTitle);
        QOvChainFixture fx;
        QOvParentsLookup tree;
        tree.parents = {{"/src", ""}, {"/src/F", "/src"}, {"/src/F/sub", "/src/F"}, {"/bin", ""}, {"/bin/old", "/bin"}};
        fx.bed.manager()->sdkUtil()->setTreeLookup(&tree);
        // One folder and one plain file go together. In the copy and move rows into F, the folder
        // alone is the obstacle, yet the whole chain is expected to fail.
        const QList<QOvSdkTypedRecord> records{fx.add(source, "F/"), fx.add(source, "a.txt")};
        QOvChainTestDriver driver(fx.bed);
        // The two task types are siblings, so the conditional operator finds no common pointer
        // type by itself; casting one branch to the base lets the other convert.
        QOvTask* chain = operation == "copy"
                             ? static_cast<QOvTask*>(new QOvCopyFilesFgTask(records, source, target,
                                                                             fx.bed.taskManager()))
                             : new QOvMoveFilesFgTask(records, source, target, fx.bed.taskManager());
        QVERIFY(fx.runToEnd(chain));
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(chain->statusSnapshot().errorText, reason);
        QCOMPARE(chain->errorTitle(), errorTitle);
        // The single entry is the chain itself, so no sub-task was added.
        QCOMPARE(driver.added().size(), 1);
        // The tree is declared after the fixture and is destroyed before it; clearing the lookup
        // keeps the utility from pointing at it while the fixture is torn down.
        fx.bed.manager()->sdkUtil()->setTreeLookup(nullptr);
    }

    // The entry points run the chain in the progress dialog, under the
    // caller's name; a refused copy or move ends it unaccepted with no
    // sub-task started.
    void entryPointsRefuseAtOnce()
    {
        QOvChainFixture fx;
        QOvParentsLookup tree;
        tree.parents = {{"/src", ""}, {"/src/F", "/src"}, {"/src/F/sub", "/src/F"}};
        fx.bed.manager()->sdkUtil()->setTreeLookup(&tree);
        const QList<QOvSdkTypedRecord> records{fx.add("/src", "F/")};
        QOvChainTestDriver driver(fx.bed);
        QVERIFY(!fx.bed.taskManager()->copyFiles(records, "/src", "/src/F/sub", "Copy: Pasted files from clipboard"));
        QVERIFY(!fx.bed.taskManager()->moveFiles(records, "/src", "/src/F", "Move: Dragged files"));
        // Two refused chains leave exactly two names. A sub-task of the copy would stand between
        // them, and one of the move would follow them.
        QCOMPARE(driver.added(), QStringList({"Copy: Pasted files from clipboard", "Move: Dragged files"}));
        fx.bed.manager()->sdkUtil()->setTreeLookup(nullptr);
    }

    // Which steps each chain runs, its titles and the texts it shows while
    // it prepares. "synced" gives the items local copies (a lock check
    // runs over them).
    void chainSteps_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("errorTitle");
        QTest::addColumn<QString>("preparing");
        QTest::addColumn<bool>("cancellable");
        // Source and target are both /src, and the step list goes straight to the work step
        // without QOvDsNameConflictFgTask.
        QTest::newRow("copy inside one folder asks nothing")
            << "copy" << "/src" << false << QStringList{"QOvCopyFilesFgTask", "QOvCopyFilesDsTask"} << "Copying"
            << "Cannot Copy File or Folder" << QString("Preparing Copy") + QChar(0x2026) << true;
        QTest::newRow("copy elsewhere")
            << "copy" << "/dst" << false
            << QStringList{"QOvCopyFilesFgTask", "QOvDsNameConflictFgTask", "QOvCopyFilesDsTask"} << "Copying"
            << "Cannot Copy File or Folder" << QString("Preparing Copy") + QChar(0x2026) << true;
        // This text ends in three full stops, while the copy and delete rows end in the single
        // character U+2026. The comparison is exact, so the two forms are not interchangeable.
        QTest::newRow("move of synced items")
            << "move" << "/dst" << true
            << QStringList{"QOvMoveFilesFgTask", "QOvCheckFsLocksBgTask", "QOvDsNameConflictFgTask",
                           "QOvMoveFilesDsTask"}
            << "Moving" << "Cannot Move File or Folder" << "Preparing Move..." << true;
        // A move into /bin is titled as a delete but keeps the error title of a move, because it
        // is still the move chain that runs.
        QTest::newRow("into Deleted Files asks nothing")
            << "move" << "/bin" << false << QStringList{"QOvMoveFilesFgTask", "QOvMoveFilesDsTask"} << "Deleting"
            << "Cannot Move File or Folder" << "Preparing Delete..." << true;
        // For a delete, the target column holds the folder the items are deleted from.
        QTest::newRow("delete of synced items")
            << "delete" << "/src" << true
            << QStringList{"QOvDeleteFilesFgTask", "QOvCheckFsLocksBgTask", "QOvDeleteFilesDsTask"} << "Deleting"
            << "Cannot Delete File or Folder" << QString("Preparing Delete") + QChar(0x2026) << true;
        // The one row whose chain must not be cancellable.
        QTest::newRow("stop syncing root folders")
            << "delete" << "" << false << QStringList{"QOvDeleteFilesFgTask", "QOvDeleteFilesDsTask"}
            << "Stop Syncing" << "Error During Stop Sync" << QString("Preparing to Stop Sync") + QChar(0x2026)
            << false;
    }
    void chainSteps()
    {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(bool, synced);
        QFETCH(QStringList, steps);
        QFETCH(QString, title);
        QFETCH(QString, errorTitle);
        QFETCH(QString, preparing);
        QFETCH(bool, cancellable);
        QOvChainFixture fx;
        QOvScriptedBoxSeam boxes;
        QTemporaryDir local;
        const QList<QOvSdkTypedRecord> records{fx.add("/src", "a.txt"), fx.add("/src", "b.txt")};
        // The mappings must exist before the chain runs, since they are what brings the lock check
        // into the steps. Each item id leads to its own file: /src/a.txt to a.txt in the temporary
        // folder.
        if (synced) {
            for (const QString& name : QStringList{"a.txt", "b.txt"}) {
                QVERIFY(ov1WriteFile(local.filePath(name), 4));
                fx.bed.core.fsSync->setMappedPath(ovWString("/src/" + name), ovWString(local.filePath(name)));
            }
        }
        QOvChainTestDriver driver(fx.bed);
        QOvTask* chain;
        if (operation == "copy")
            chain = new QOvCopyFilesFgTask(records, "/src", target, fx.bed.taskManager());
        else if (operation == "move")
            chain = new QOvMoveFilesFgTask(records, "/src", target, fx.bed.taskManager());
        else
            chain = new QOvDeleteFilesFgTask(records, target, fx.bed.taskManager());
        // Attached before the chain runs, because the preparing text is shown early and is gone
        // again by the end.
        QOvOwnTexts shown(chain);
        QVERIFY(fx.runToEnd(chain));
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(driver.added(), steps);
        QCOMPARE(chain->title(), title);
        QCOMPARE(chain->errorTitle(), errorTitle);
        QCOMPARE(shown.texts, QStringList{preparing});
        // The work step shows its own progress: the text was let go.
        QVERIFY(!chain->statusSnapshot().textSet);
        QCOMPARE(chain->cancellable, cancellable);
        // The copy and move to /dst do run the name conflict step, but no name is taken there, so
        // even they must not open a box.
        QVERIFY(boxes.boxes().isEmpty());
    }

    // A local copy held by another program stops a delete or a move before
    // anything changes: the chain fails with the lock message naming it.
    void lockedLocalCopyStops_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("errorTitle");
        QTest::newRow("delete") << "delete" << "/src" << "Cannot Delete File or Folder";
        // This move skips the name question, but it must still check the locks.
        QTest::newRow("into Deleted Files") << "move" << "/bin" << "Cannot Move File or Folder";
        QTest::newRow("move elsewhere") << "move" << "/dst" << "Cannot Move File or Folder";
    }
    void lockedLocalCopyStops()
    {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(QString, errorTitle);
        QOvChainFixture fx;
        // Shortens the wait between lock attempts to 10 ms, so that a file that stays locked is
        // reported quickly. The setting is static and outlives the fixture.
        QOvLocalFileOps::setLockRetryDelayMs(10);
        QTemporaryDir local;
        const QList<QOvSdkTypedRecord> records{fx.add("/src", "a.txt"), fx.add("/src", "b.txt")};
        for (const QString& name : QStringList{"a.txt", "b.txt"}) {
            QVERIFY(ov1WriteFile(local.filePath(name), 4));
            fx.bed.core.fsSync->setMappedPath(ovWString("/src/" + name), ovWString(local.filePath(name)));
        }
        // Only the second file is locked, so the check has to go past the free a.txt, and the
        // message has to name b.txt.
        QOvLockHolder holder(local.filePath("b.txt"), F_WRLCK);
        QVERIFY(holder.locked());
        QOvChainTestDriver driver(fx.bed);
        QOvTask* chain = operation == "move"
                             ? static_cast<QOvTask*>(new QOvMoveFilesFgTask(records, "/src", target,
                                                                             fx.bed.taskManager()))
                             : new QOvDeleteFilesFgTask(records, target, fx.bed.taskManager());
        QVERIFY(fx.runToEnd(chain));
        // Put back before the comparisons, since a failed one leaves the function at once and
        // later tests would inherit the short delay.
        QOvLocalFileOps::setLockRetryDelayMs(250);
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Failed));
        QCOMPARE(chain->statusSnapshot().errorText,
                 QString("File '%1' is locked by another application.").arg(local.filePath("b.txt")));
        QCOMPARE(chain->errorTitle(), errorTitle);
        // The chain and the lock check are the two entries; with no work step behind them, nothing
        // was moved or deleted.
        QCOMPARE(driver.added().size(), 2);
        QCOMPARE(driver.added().last(), QString("QOvCheckFsLocksBgTask"));
    }

    // Importing through the task manager: into a folder synced here the
    // files land in its local place (moved with the move flag); into
    // another one the datastore imports them. Either work step runs on the
    // high-priority queue; a name taken in the target is asked about with
    // the import's text and the old item goes to Deleted Files first.
    void import_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("move");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("synced: copied into the local folder")
            << true << false << QStringList{}
            << QStringList{"Import Files", "QOvFsNameConflictFgTask", "QOvCopyFsFilesBgTask"};
        QTest::newRow("synced: moved into the local folder")
            << true << true << QStringList{}
            << QStringList{"Import Files", "QOvFsNameConflictFgTask", "QOvCopyFsFilesBgTask"};
        QTest::newRow("not synced: datastore import")
            << false << false << QStringList{}
            << QStringList{"Import Files", "QOvFsNameConflictFgTask", "QOvImportFilesDsTask"};
        // A.TXT is taken to clash with the incoming a.txt, so names are matched without regard to
        // case. The old item leaves through a complete move chain with its own work step, and the
        // import starts after that.
        QTest::newRow("not synced, a name taken: replaced first")
            << false << false << QStringList{"A.TXT"}
            << QStringList{"Import Files", "QOvFsNameConflictFgTask", "QOvMoveFilesFgTask",
                           "QOvMoveFilesDsTask", "QOvImportFilesDsTask"};
    }
    void import()
    {
        QFETCH(bool, synced);
        QFETCH(bool, move);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, steps);
        QOvChainFixture fx;
        QOvScriptedBoxSeam boxes;
        // The answer is set in every row, but it is used up only where a name is taken; the other
        // rows check that no box appeared.
        boxes.answer(QMessageBox::Yes);
        fx.existing(existing);
        QTemporaryDir local;
        QVERIFY(QDir(local.path()).mkpath("from") && QDir(local.path()).mkpath("dest"));
        const QString file = local.filePath("from/a.txt");
        QVERIFY(ov1WriteFile(file, 5));
        // This mapping alone decides the last step: with it the files are copied locally, without
        // it the datastore imports them.
        if (synced)
            fx.bed.core.fsSync->setMappedPath(L"/dst", ovWString(local.filePath("dest")));
        QOvChainTestDriver driver(fx.bed);

        fx.bed.taskManager()->importFiles({file}, "/dst", "Import Files", move);
        // The call returns with just the chain added, its sub-tasks still to come, which is why
        // the first entry can be taken as the chain.
        QCOMPARE(fx.bed.shell.tasks.size(), 1);
        QOvTask* chain = fx.bed.shell.tasks.first();
        QCOMPARE(chain->statusBarPriority, 1);
        const auto ends = QOvTasksTestBed::watchEnd(chain);
        QVERIFY(QOvTasksTestBed::waitFor(ends, 20000));
        QCOMPARE(chain->statusSnapshot().state, int(QOvTask::Completed));
        QCOMPARE(driver.added(), steps);
        // The last task added is the work step in every row, either QOvCopyFsFilesBgTask or
        // QOvImportFilesDsTask.
        QCOMPARE(fx.bed.shell.tasks.last()->priority, 1);
        if (synced) {
            QVERIFY(QFile::exists(local.filePath("dest/a.txt")));
            // The steps are the same for copying and moving, so the source file tells them apart:
            // with move true it must be gone, with move false it must still be there.
            QCOMPARE(QFile::exists(file), !move);
        }
        if (!existing.isEmpty()) {
            QCOMPARE(boxes.boxes().size(), 1);
            // The question names the incoming a.txt, not the A.TXT already in the folder.
            QCOMPARE(boxes.boxes().first().text,
                     QString("Folder 'Dest' already contains a file named 'a.txt'.  Do you want to replace it with "
                             "this new one that you are moving?"));
        } else {
            QVERIFY(boxes.boxes().isEmpty());
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here, after the
// class is complete.
OV1_GUI_TEST(QOvFilesChainsTest)
#include "QOvFilesChainsTest.moc"
