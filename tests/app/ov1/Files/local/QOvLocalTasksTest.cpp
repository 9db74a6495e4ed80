/*
 * Runs the background tasks that measure folders, copy or move files and look for locks, and
 * checks both their final status and what they leave on disk. Each task lives on the test's stack,
 * has autoDelete turned off and is executed directly through runLocalTask, which returns the
 * status once the work is over. Results on disk are compared as sorted listings from treeOf. Moves
 * between file systems run inside a callback on a private tmpfs, and those tests are skipped where
 * it cannot be set up.
 */
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "QOvCalcFolderSizeBgTask.h"
#include "QOvCheckFsLocksBgTask.h"
#include "QOvCopyFsFilesBgTask.h"
#include "QOvGuiTest.h"
#include "QOvLocalFileOps.h"
#include "QOvLocalTestUtil.h"

namespace {

// The tasks do their whole job in run; the test runs them in place of the
// shell's local worker, and reads the outcome from the status block.
QOvTaskStatus runLocalTask(QOvTask& task)
{
    // Returns when the task has ended, so the snapshot taken next is the final one. A task that
    // deleted itself here would leave that call with a dead object, hence the autoDelete = false
    // in each test.
    task.execute();
    return task.statusSnapshot();
}

// Lists a tree as sorted relative paths, with "@" after each link. The iterator does not enter
// linked folders. The System flag is needed for pipes and for links that lead nowhere, which Qt
// would otherwise leave out. An empty folder gives an empty list.
QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(root).relativeFilePath(path) + (it.fileInfo().isSymLink() ? QStringLiteral("@") : QString());
    }
    entries.sort();
    return entries;
}

} // namespace

class QOvLocalTasksTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QOvLocalFileOps::setLockRetryDelayMs(10); }

    // One signal per folder, deepest first, each with the running total;
    // an excluded folder, hidden files and a linked folder add nothing.
    void folderSizesDeepestFirst()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/a.txt"), 10));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/.hidden"), 5));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/sub/b.txt"), 20));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/sub/deep/c.txt"), 30));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/excluded/x.txt"), 100));
        QVERIFY(ov1WriteFile(root + QStringLiteral("/excluded/more/y.txt"), 100));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("outside/big.bin")), 1000));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), root + QStringLiteral("/linked")));

        // The 7 is a number of the test's own choosing that must come back in each signal. The
        // excluded folder is given with native separators, so the task has to match it against its
        // own form of the path.
        QOvCalcFolderSizeBgTask task(7, root, {QDir::toNativeSeparators(root + QStringLiteral("/excluded"))},
                                     nullptr);
        task.autoDelete = false;
        // Connected before the run, since the signals are sent while the task executes and a later
        // spy would miss them.
        QSignalSpy sizes(&task, &QOvCalcFolderSizeBgTask::sig_fsFolderSize);
        QCOMPARE(runLocalTask(task).state, int(QOvTask::Completed));
        QList<quint64> totals;
        for (const QList<QVariant>& signal : std::as_const(sizes)) {
            // Number and root are the same in each signal; only the total changes, so a receiver
            // cannot tell from it which subfolder was just finished.
            QCOMPARE(signal.at(0).toULongLong(), quint64(7));
            QCOMPARE(signal.at(1).toString(), root);
            totals << signal.at(2).toULongLong();
        }
        // "deep" gives 30, "sub" adds 20 for 50, and the root adds 10 for 60. The 5 hidden bytes,
        // the 200 excluded ones and the 1000 behind the link would each show up in the last total.
        QCOMPARE(totals, (QList<quint64>{30, 50, 60}));
    }

    // A copied folder keeps its hidden files and its links (as links, never
    // followed), leaves the names never transferred, and counts every item.
    void copyKeepsLinksAndLeavesIgnoredNames()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString dst = dir.filePath(QStringLiteral("dst"));
        // Ignored names appear at the top and, in other case, inside "sub", so the rule is checked
        // at both depths and against both spellings.
        for (const QString& name : {QStringLiteral("Thumbs.db"), QStringLiteral("desktop.ini"),
                                    QStringLiteral(".hidden"), QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"),
                                    QStringLiteral("sub/DESKTOP.INI")})
            QVERIFY(ov1WriteFile(src + QLatin1Char('/') + name, 3));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("outside/secret.txt")), 3));
        // A relative link, because its text shows whether it was copied as written. From "src/sub"
        // it leads to "outside"; from the copy's place it leads nowhere.
        QVERIFY(::symlink("../../outside", QFile::encodeName(src + QStringLiteral("/sub/linkOut")).constData()) == 0);
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("top.txt")), 7));
        QVERIFY(QDir().mkpath(dst));

        // The empty path between the two real sources must be passed over without failing the task
        // or counting as an item.
        QOvCopyFsFilesBgTask task({src, QString(), dir.filePath(QStringLiteral("top.txt"))}, dst, false, nullptr);
        task.autoDelete = false;
        const QOvTaskStatus status = runLocalTask(task);
        QCOMPARE(status.state, int(QOvTask::Completed));
        QCOMPARE(treeOf(dst), (QStringList{"src", "src/.hidden", "src/a.txt", "src/sub", "src/sub/b.txt",
                                           "src/sub/linkOut@", "top.txt"}));
        // The link as it was written, not what it led to.
        QByteArray linkText(256, '\0');
        // readlink adds no terminating zero, so the buffer is cut to the returned length before it
        // is compared.
        const ssize_t length = ::readlink(QFile::encodeName(dst + QStringLiteral("/src/sub/linkOut")).constData(),
                                          linkText.data(), linkText.size());
        QCOMPARE(linkText.left(int(length)), QByteArray("../../outside"));
        QCOMPARE(QFileInfo(dst + QStringLiteral("/top.txt")).size(), 7);
        // Nine items under "src", counting the folder itself, and "top.txt" make 10. The three
        // ignored files are included although they are not copied, so that the progress still
        // reaches the total.
        QCOMPARE(status.total, 10);
        QCOMPARE(status.progress, status.total);
        QVERIFY(QFileInfo::exists(src + QStringLiteral("/a.txt")));
    }

    // A name taken in the destination is tried again, up to 20 times; a
    // name freed meanwhile is used, one never freed is named in the failure
    // after the other sources went.
    void takenNamesAreRetriedThenNamed_data()
    {
        QTest::addColumn<int>("freedAtWait");
        QTest::addColumn<int>("waits");
        QTest::addColumn<bool>("copied");
        // The first two tries fail, each followed by a wait. The second wait removes the folder in
        // the way, and the third try succeeds.
        QTest::newRow("freed at the second wait") << 2 << 2 << true;
        // Zero never matches, because the counter is already 1 at the first wait. Twenty tries
        // have 19 waits between them, as none follows the last.
        QTest::newRow("never freed") << 0 << 19 << false;
    }

    void takenNamesAreRetriedThenNamed()
    {
        QFETCH(int, freedAtWait);
        QFETCH(int, waits);
        QFETCH(bool, copied);
        QTemporaryDir dir;
        const QString dst = dir.filePath(QStringLiteral("dst"));
        // "busy" is a folder on both sides, which shows that a taken folder name is not simply
        // merged into. "free.txt" comes after it in the list, to see whether the task goes on.
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/busy/inner.txt")), 4));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/free.txt")), 4));
        QVERIFY(ov1WriteFile(dst + QStringLiteral("/busy/old.txt"), 4));

        QOvCopyFsFilesBgTask task(
            {dir.filePath(QStringLiteral("src/busy")), dir.filePath(QStringLiteral("src/free.txt"))}, dst, false,
            nullptr);
        task.autoDelete = false;
        int waited = 0;
        // Takes the place of the pause between two tries, so the test spends no time waiting and
        // can change the destination at an exact moment.
        task.setRetryWait([&] {
            if (++waited == freedAtWait)
                QDir(dst + QStringLiteral("/busy")).removeRecursively();
        });
        const QOvTaskStatus status = runLocalTask(task);
        QCOMPARE(waited, waits);
        // Checked in both rows: the second source arrives whether or not the first one ever gets
        // its name.
        QVERIFY(QFileInfo::exists(dst + QStringLiteral("/free.txt")));
        QCOMPARE(QFileInfo::exists(dst + QStringLiteral("/busy/inner.txt")), copied);
        if (copied) {
            QCOMPARE(status.state, int(QOvTask::Completed));
        } else {
            QCOMPARE(status.state, int(QOvTask::Failed));
            QCOMPARE(status.errorText, QStringLiteral("Could not copy '%1' to '%2': that name is still taken.")
                                           .arg(dir.filePath(QStringLiteral("src/busy")), dst + QStringLiteral("/busy")));
            // The folder that held the name is left as it was, with its old file.
            QVERIFY(QFileInfo::exists(dst + QStringLiteral("/busy/old.txt")));
        }
    }

    // Sources that vanished are named too, and a move within one file
    // system renames; a missing destination fails at once.
    void movesRenameAndVanishedSourcesAreNamed()
    {
        QTemporaryDir dir;
        const QString dst = dir.filePath(QStringLiteral("dst"));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/folder/x.txt")), 4));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/file.txt")), 4));
        QVERIFY(QDir().mkpath(dst));
        const QString gone = dir.filePath(QStringLiteral("src/vanished.txt"));
        // The missing source stands between two good ones, so the listing below proves that the
        // task went on after it.
        QOvCopyFsFilesBgTask task({dir.filePath(QStringLiteral("src/folder")), gone,
                                   dir.filePath(QStringLiteral("src/file.txt"))},
                                  dst, true, nullptr);
        task.autoDelete = false;
        const QOvTaskStatus status = runLocalTask(task);
        QCOMPARE(status.state, int(QOvTask::Failed));
        QCOMPARE(status.errorText, QStringLiteral("Could not find '%1'; it was not copied.").arg(gone));
        QCOMPARE(treeOf(dst), (QStringList{"file.txt", "folder", "folder/x.txt"}));
        // Empty, so both the folder with its content and the single file have left the source.
        QCOMPARE(treeOf(dir.filePath(QStringLiteral("src"))), QStringList());
        QCOMPARE(status.total, 3);

        // The source named here does exist, so the missing destination alone is the reason for the
        // failure.
        QOvCopyFsFilesBgTask nowhere({dst + QStringLiteral("/file.txt")}, dir.filePath(QStringLiteral("no")), false,
                                     nullptr);
        nowhere.autoDelete = false;
        QCOMPARE(runLocalTask(nowhere).errorText,
                 QStringLiteral("Could not find directory: %1").arg(dir.filePath(QStringLiteral("no"))));
    }

    // Permission failures: a folder that cannot be entered, a destination
    // that cannot be written. The administrator passes both, so they are
    // run only for another user.
    void unreadableSourceAndReadOnlyTarget()
    {
        if (::geteuid() == 0)
            QSKIP("the administrator reads and writes folders whatever their modes");
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("src/locked"));
        QVERIFY(ov1WriteFile(locked + QStringLiteral("/x.txt"), 4));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/y.txt")), 4));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dst"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("readonly"))));
        // Mode 0 takes away the right to list and enter the folder, which makes the task fail at
        // the folder before it gets to the file in it.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        // Mode 0555 still lets the folder be read and entered, but nothing can be created in it.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("readonly"))).constData(), 0555) == 0);

        QOvCopyFsFilesBgTask task({locked}, dir.filePath(QStringLiteral("dst")), false, nullptr);
        task.autoDelete = false;
        QOvTaskStatus status = runLocalTask(task);
        QCOMPARE(status.state, int(QOvTask::Failed));
        QCOMPARE(status.errorText, QStringLiteral("Could not navigate to directory '%1'").arg(locked));

        const QString source = dir.filePath(QStringLiteral("src/y.txt"));
        QOvCopyFsFilesBgTask readOnly({source}, dir.filePath(QStringLiteral("readonly")), false, nullptr);
        readOnly.autoDelete = false;
        status = runLocalTask(readOnly);
        QCOMPARE(status.state, int(QOvTask::Failed));
        QCOMPARE(status.errorText, QStringLiteral("Could not copy file '%1' to '%2'")
                                       .arg(source, dir.filePath(QStringLiteral("readonly/y.txt"))));
        // Not even an empty "y.txt" may stay behind after the failed copy. The modes are given
        // back right after this, since the temporary directory could not be cleared with them in
        // place.
        QVERIFY(treeOf(dir.filePath(QStringLiteral("readonly"))).isEmpty());
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("readonly"))).constData(), 0755);
    }

    // Onto another file system a move copies, checks and only then deletes;
    // removing a tree stops at a file system mounted inside it.
    void moveOntoAnotherFileSystem()
    {
        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("tmpfs"));
        QVERIFY(QDir().mkpath(mount));
        // A nested file, a hidden one, a single one and a link: a rename would take them along by
        // itself, but a copy between file systems has to handle each kind.
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/folder/inner/x.txt")), 4000));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/folder/.h")), 5));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("src/file.txt")), 6));
        QVERIFY(::symlink("inner", QFile::encodeName(dir.filePath(QStringLiteral("src/folder/link"))).constData()) ==
                0);
        const QString big = dir.filePath(QStringLiteral("src/big.bin"));
        // Six megabytes, meant to be more than the small tmpfs can hold.
        QVERIFY(ov1WriteFile(big, 6 * 1024 * 1024));
        // The results are kept out here because the checks come after the callback. A failing
        // QCOMPARE returns from the function it is in, which inside the callback would end just
        // the callback and not the test.
        QOvTaskStatus status;
        QOvTaskStatus bigStatus;
        QStringList afterBig;
        qint64 bigSize = 0;
        QStringList moved;
        bool treeRemoved = true;
        QStringList mountedAfterRemoval;
        const QString reason = ov1RunOnPrivateTmpfs(mount, [&] {
            QOvCopyFsFilesBgTask task(
                {dir.filePath(QStringLiteral("src/folder")), dir.filePath(QStringLiteral("src/file.txt"))}, mount,
                true, nullptr);
            task.autoDelete = false;
            status = runLocalTask(task);
            moved = treeOf(mount);
            // One that does not fit: the source stays whole, and nothing is
            // left under its name on the other side.
            QOvCopyFsFilesBgTask tooBig({big}, mount, true, nullptr);
            tooBig.autoDelete = false;
            bigStatus = runLocalTask(tooBig);
            afterBig = treeOf(mount);
            // Measured before the next call, which removes what it can of the whole temporary
            // directory, this file included.
            bigSize = QFileInfo(big).size();
            // The mount lies inside the tree to be removed, so the call has to report failure and
            // leave the files on the mount alone.
            treeRemoved = QOvLocalFileOps::removeDirectoryTree(dir.path());
            mountedAfterRemoval = treeOf(mount);
        });
        // A reason means that the callback had no tmpfs to run on, so the variables above hold
        // nothing worth checking.
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QCOMPARE(status.state, int(QOvTask::Completed));
        QCOMPARE(moved, (QStringList{"file.txt", "folder", "folder/.h", "folder/inner", "folder/inner/x.txt",
                                     "folder/link@"}));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("src/folder"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("src/file.txt"))));
        QCOMPARE(bigStatus.state, int(QOvTask::Failed));
        QCOMPARE(bigStatus.errorText,
                 QStringLiteral("Could not move file '%1' to '%2'").arg(big, mount + QStringLiteral("/big.bin")));
        // The same listing as before the large file was tried, so no partial "big.bin" is left on
        // the mount.
        QCOMPARE(afterBig, moved);
        QCOMPARE(bigSize, qint64(6 * 1024 * 1024));
        QVERIFY(!treeRemoved);
        QCOMPARE(mountedAfterRemoval, moved);
    }

    // Pipes, sockets and devices are never opened: a copy skips them (a
    // pipe given as a source too), names each in the failure after the rest
    // went, and never waits for a writer. Were one read, the task's thread
    // would hang; a writer then lets it go, and the test fails.
    void importSkipsPipesWithoutWaiting()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString dst = dir.filePath(QStringLiteral("dst"));
        QVERIFY(ov1WriteFile(src + QStringLiteral("/tree/a.txt"), 3));
        QVERIFY(ov1WriteFile(src + QStringLiteral("/tree/sub/b.txt"), 4));
        QVERIFY(QDir().mkpath(dst));
        // One pipe is met while walking a folder and the other is given as a source itself, since
        // the task comes upon them in different ways.
        const QString inner = src + QStringLiteral("/tree/sub/pipe");
        const QString top = src + QStringLiteral("/top-pipe");
        for (const QString& pipe : {inner, top})
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        QOvCopyFsFilesBgTask task({src + QStringLiteral("/tree"), top}, dst, false, nullptr);
        task.autoDelete = false;
        QOvTaskStatus status;
        // Allows a wait with a time limit, which joining a std::thread does not offer.
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        std::thread worker([&] {
            // The status is written on the worker thread and read after join(), so it needs no
            // lock.
            status = runLocalTask(task);
            done.set_value();
        });
        const bool inTime = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!inTime) {
            for (const QString& pipe : {inner, top}) {
                // Opened without blocking, this succeeds only if someone is reading the pipe;
                // otherwise it fails at once. Closing it again gives a stuck reader the end of the
                // file, so the worker can finish.
                const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // Comes before the first check, because a failed check returns from the test, and
        // destroying a std::thread that was not joined ends the program.
        worker.join();
        QVERIFY2(inTime, "the copy waited on a pipe");
        QCOMPARE(status.state, int(QOvTask::Failed));
        // One line for each skipped pipe, in the order of the sources: the one inside "tree"
        // first, then the one given by itself.
        QCOMPARE(status.errorText,
                 QStringLiteral("'%1' is a pipe, socket or device; it was not copied.\n"
                                "'%2' is a pipe, socket or device; it was not copied.")
                     .arg(inner, top));
        // The folder that held the pipe is copied with its other file; just the pipe is missing.
        QCOMPARE(treeOf(dst), (QStringList{"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"}));
        // The sources are as they were.
        QVERIFY(QFileInfo::exists(inner));
        QVERIFY(QFileInfo::exists(top));
    }

    // A move onto another file system keeps every file: the names a copy
    // leaves out go along, and a pipe (never taken) stays in its folder at
    // the source, named in the failure; everything else left the source.
    void moveAcrossKeepsEveryFileAndLeavesPipes()
    {
        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("tmpfs"));
        QVERIFY(QDir().mkpath(mount));
        const QString folder = dir.filePath(QStringLiteral("src/folder"));
        QVERIFY(ov1WriteFile(folder + QStringLiteral("/Thumbs.db"), 3));
        QVERIFY(ov1WriteFile(folder + QStringLiteral("/sub/desktop.ini"), 4));
        QVERIFY(ov1WriteFile(folder + QStringLiteral("/sub/x.txt"), 5));
        QVERIFY(ov1WriteFile(folder + QStringLiteral("/deep/y.txt"), 6));
        const QString pipe = folder + QStringLiteral("/deep/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // An ignored name given directly as a source, next to those inside the folder. A move must
        // take it as well, because leaving it out would mean losing it or keeping the source from
        // being emptied.
        const QString thumbs = dir.filePath(QStringLiteral("src/.DS_Store"));
        QVERIFY(ov1WriteFile(thumbs, 7));
        QOvTaskStatus status;
        QStringList moved;
        const QString reason = ov1RunOnPrivateTmpfs(mount, [&] {
            QOvCopyFsFilesBgTask task({folder, thumbs}, mount, true, nullptr);
            task.autoDelete = false;
            status = runLocalTask(task);
            moved = treeOf(mount);
        });
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // One item left behind is enough for Failed, even though the listing shows that everything
        // else arrived.
        QCOMPARE(status.state, int(QOvTask::Failed));
        QCOMPARE(status.errorText, QStringLiteral("'%1' is a pipe, socket or device; it was not copied.").arg(pipe));
        QCOMPARE(moved, (QStringList{".DS_Store", "folder", "folder/Thumbs.db", "folder/deep", "folder/deep/y.txt",
                                     "folder/sub", "folder/sub/desktop.ini", "folder/sub/x.txt"}));
        // "deep" stays because the pipe is still in it, and "folder" because of "deep". The
        // emptied "sub" and the moved files are gone.
        QCOMPARE(treeOf(dir.filePath(QStringLiteral("src"))), (QStringList{"folder", "folder/deep", "folder/deep/pipe"}));
    }

    void lockCheckNamesTheFileInUse()
    {
        QTemporaryDir dir;
        const QString held = dir.filePath(QStringLiteral("tree/sub/held.txt"));
        QVERIFY(ov1WriteFile(held, 4));
        QVERIFY(ov1WriteFile(dir.filePath(QStringLiteral("tree/free.txt")), 4));
        // Has to outlive the run below, as the lock is meant to be held while the task looks for
        // it.
        QOvLockHolder holder(held, F_WRLCK);
        QVERIFY(holder.locked());
        // The free file comes first and passes, so the task must go on to the folder and look two
        // levels down to find the held file. The error names that file and not the folder that was
        // given.
        QOvCheckFsLocksBgTask task({dir.filePath(QStringLiteral("tree/free.txt")), dir.filePath(QStringLiteral("tree"))},
                                   nullptr);
        task.autoDelete = false;
        const QOvTaskStatus status = runLocalTask(task);
        QCOMPARE(status.state, int(QOvTask::Failed));
        QCOMPARE(status.errorText, QStringLiteral("File '%1' is locked by another application.").arg(held));

        // With nothing to check, the task completes instead of failing.
        QOvCheckFsLocksBgTask empty({}, nullptr);
        empty.autoDelete = false;
        QCOMPARE(runLocalTask(empty).state, int(QOvTask::Completed));
    }
};

OV1_GUI_TEST(QOvLocalTasksTest)
#include "QOvLocalTasksTest.moc"
