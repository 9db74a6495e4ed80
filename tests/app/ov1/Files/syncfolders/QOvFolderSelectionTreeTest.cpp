#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include "QOvFolderCrawler.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSyncFoldersTestBed.h"

// The lazily listed folder picker and its crawler thread, on real folders.
class QOvFolderSelectionTreeTest : public QObject
{
    Q_OBJECT

    // A tree over dir with its root expanded and every crawl answered.
    struct Bed {
        QOvFakeDrives drives;
        QOvPlainSelectionTree tree;
        QOvCrawlWaiter waiter{&tree};
        QTreeWidgetItem* root = nullptr;

        Bed() { tree.setDriveSources(drives.sources); }
        bool open(const QString& dir)
        {
            root = tree.addRoot(dir + "/", QString());
            tree.show();
            if (!waiter.settle())
                return false;
            tree.expandItem(root);
            return waiter.settle();
        }
        QTreeWidgetItem* child(const QString& name) { return childNamed(root, name); }
    };

private slots:
    // Only folders with a listable, visible, non-excluded sub-folder get an
    // expand arrow (a placeholder child); links, hidden folders and link
    // loops are neither listed nor followed.
    void arrowsOnlyWhereSubFoldersShow()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"empty", "hiddenOnly/.cache", "excludedOnly/skip", "full/one",
                                         "full/two", "loop", ".dot/inner"}));
        QVERIFY(QFile::link(dir.path() + "/loop", dir.path() + "/loop/again"));
        QVERIFY(QFile::link(dir.path() + "/full", dir.path() + "/linkToFull"));
        QFile file(dir.path() + "/plain.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        Bed bed;
        bed.tree.addExcludedPath(dir.path() + "/excludedOnly/skip");
        QVERIFY(bed.open(dir.path()));
        QCOMPARE(bed.root->text(0), QDir(dir.path()).dirName());
        QCOMPARE(childNames(bed.root), (QStringList{"empty", "excludedOnly", "full", "hiddenOnly", "loop"}));
        const struct {
            const char* name;
            bool arrow;
        } cases[] = {{"empty", false}, {"hiddenOnly", false}, {"excludedOnly", false}, {"full", true}, {"loop", false}};
        for (const auto& c : cases) {
            QTreeWidgetItem* item = bed.child(c.name);
            QVERIFY2(item, c.name);
            QCOMPARE(item->childCount() > 0, c.arrow);
            QCOMPARE(QOvFolderSelectionTree::itemPath(item), dir.path() + "/" + c.name);
        }
    }

    // Expanding lists the folder once: the placeholder gives way to the
    // full list, a second expand asks nothing, and an expand that comes
    // before the first answer does not list a folder twice.
    void expandReplacesThePlaceholderOnce()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"a/x/deep", "a/y", "a/z", "b"}));
        Bed bed;
        QVERIFY(bed.open(dir.path()));
        QTreeWidgetItem* a = bed.child("a");
        QCOMPARE(a->childCount(), 1);
        bed.tree.expandItem(a);
        QVERIFY(bed.waiter.settle());
        QCOMPARE(childNames(a), (QStringList{"x", "y", "z"}));
        QCOMPARE(childNamed(a, "x")->childCount(), 1);
        QCOMPARE(childNamed(a, "y")->childCount(), 0);
        const int crawls = bed.waiter.crawls();
        bed.tree.collapseItem(a);
        bed.tree.expandItem(a);
        QCOMPARE(bed.waiter.crawls(), crawls);
        QCOMPARE(childNames(a), (QStringList{"x", "y", "z"}));

        // Expanded before its limited crawl answered.
        QOvPlainSelectionTree eager;
        QOvCrawlWaiter waiter(&eager);
        QTreeWidgetItem* root = eager.addRoot(dir.path() + "/a", QString());
        eager.expandItem(root);
        QVERIFY(waiter.settle());
        QCOMPARE(childNames(root), (QStringList{"x", "y", "z"}));
    }

    // Ticking a folder ticks what is listed below it; a change below a
    // ticked folder leaves the child partially checked.
    void tickingFollowsTheListedSubtree()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"a/x/deep", "a/y"}));
        Bed bed;
        QVERIFY(bed.open(dir.path()));
        QTreeWidgetItem* a = bed.child("a");
        bed.tree.expandItem(a);
        QVERIFY(bed.waiter.settle());
        QTreeWidgetItem* x = childNamed(a, "x");
        bed.tree.expandItem(x);
        QVERIFY(bed.waiter.settle());

        QOvScriptedBoxSeam boxes;
        a->setCheckState(0, Qt::Checked);
        for (QTreeWidgetItem* item : {x, childNamed(a, "y"), childNamed(x, "deep")})
            QCOMPARE(item->checkState(0), Qt::Checked);
        x->setCheckState(0, Qt::Unchecked);
        QCOMPARE(x->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(a->checkState(0), Qt::Checked);
        a->setCheckState(0, Qt::Unchecked);
        QCOMPARE(childNamed(a, "y")->checkState(0), Qt::Unchecked);
        QVERIFY(boxes.boxes().isEmpty());

        // A click beside the box toggles it as well, whatever changed the
        // boxes before.
        QTreeWidgetItem* b = childNamed(a, "y");
        bed.tree.scrollToItem(b);
        QVERIFY(QTest::qWaitForWindowExposed(&bed.tree));
        const QRect rect = bed.tree.visualItemRect(b);
        QTest::mouseClick(bed.tree.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QCOMPARE(b->checkState(0), Qt::Checked);
    }

    // Refused destinations are unticked again with the reason shown.
    void tickingARefusedFolderWarnsAndUnticks()
    {
        QOvFakeDrives drives;
        QOvPlainSelectionTree tree;
        tree.setDriveSources(drives.sources);
        QTemporaryDir data;
        tree.setProtectedPaths({data.path()});
        QOvCrawlWaiter waiter(&tree);
        const struct {
            QString path;
            const char* title;
        } cases[] = {
            {"/", "Cannot sync /"},
            {"/media/data", "Cannot sync /media/data"},
            {"/usr", "Cannot Sync to Path"},
            {data.path(), "Cannot Sync to Path"},
            {"/mnt/nfs/share", "Cannot Sync to Path"},
        };
        for (const auto& c : cases) {
            QOvScriptedBoxSeam boxes;
            QTreeWidgetItem* item = tree.addRoot(c.path, QString());
            item->setCheckState(0, Qt::Checked);
            QCOMPARE(item->checkState(0), Qt::Unchecked);
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().first().title, QString(c.title));
        }
        QOvScriptedBoxSeam boxes;
        tree.topLevelItem(0)->setCheckState(0, Qt::Checked);
        QCOMPARE(boxes.boxes().value(0).text,
                 QString("You cannot sync '/' since it may contain important system files.  Please choose a subfolder instead."));
        QVERIFY(waiter.settle());
    }

    // Answers for a folder that left the tree before they arrived (its row
    // deleted, the tree cleared) are dropped; the tree stays usable.
    void answersForRowsGoneMeanwhileAreSkipped()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"a/x", "a/y", "b/z"}));
        QOvPlainSelectionTree tree;
        QOvCrawlWaiter waiter(&tree);
        QTreeWidgetItem* root = tree.addRoot(dir.path(), QString());
        tree.expandItem(root);
        delete root;
        QVERIFY(waiter.settle());
        QCOMPARE(tree.topLevelItemCount(), 0);

        root = tree.addRoot(dir.path(), QString());
        tree.expandItem(root);
        QVERIFY(waiter.settle());
        tree.expandItem(childNamed(root, "a"));
        tree.expandItem(childNamed(root, "b"));
        tree.clear();
        QVERIFY(waiter.settle());
        QCOMPARE(tree.topLevelItemCount(), 0);

        root = tree.addRoot(dir.path(), QString());
        tree.expandItem(root);
        QVERIFY(waiter.settle());
        QCOMPARE(childNames(root), (QStringList{"a", "b"}));
    }

    // A tree destroyed in the middle of a long listing stops its crawler at
    // the next entry; the crawler then ends and deletes itself.
    void destroyedDuringACrawlStopsIt()
    {
        // In memory where it can be: removing 10,000 folders from a busy
        // disk takes longer than the whole test.
        QTemporaryDir dir((QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) + "/ov1-crawl-XXXXXX");
        QStringList names;
        for (int i = 0; i < 10000; ++i)
            names << QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
        QVERIFY(makeFolders(dir.path(), names));
        QPointer<QOvFolderCrawler> crawler;
        {
            auto* tree = new QOvPlainSelectionTree;
            crawler = tree->crawler();
            QTreeWidgetItem* root = tree->addRoot(dir.path(), QString());
            tree->expandItem(root);
            QSignalSpy added(tree->model(), &QAbstractItemModel::rowsInserted);
            QVERIFY(added.wait(10000));
            delete tree;
        }
        QTRY_VERIFY_WITH_TIMEOUT(crawler.isNull(), 20000);
    }

    // Folders that cannot be read or whose names are not valid text are
    // listed or skipped; the listing always ends.
    void badFoldersNeverHangTheListing()
    {
        QTemporaryDir dir;
        QVERIFY(makeFolders(dir.path(), {"ok/inner", "closed/inner"}));
        const QByteArray bad = QFile::encodeName(dir.path()) + "/bad\xff\xfe";
        QVERIFY(::mkdir(bad.constData(), 0755) == 0);
        QVERIFY(::mkdir((bad + "/inner").constData(), 0755) == 0);
        QVERIFY(QFile::setPermissions(dir.path() + "/closed", QFileDevice::WriteOwner));
        Bed bed;
        QVERIFY(bed.open(dir.path()));
        QVERIFY(bed.child("ok"));
        QCOMPARE(bed.child("ok")->childCount(), 1);
        if (::geteuid() != 0) {
            QTreeWidgetItem* closed = bed.child("closed");
            QVERIFY(closed);
            QCOMPARE(closed->childCount(), 0);
            bed.tree.expandItem(closed);
            QVERIFY(bed.waiter.settle());
            QCOMPARE(closed->childCount(), 0);
        }
        for (int i = 0; i < bed.root->childCount(); ++i) {
            QTreeWidgetItem* item = bed.root->child(i);
            bed.tree.expandItem(item);
            QVERIFY(bed.waiter.settle());
        }
        QFile::setPermissions(dir.path() + "/closed", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // QDir cannot name the undecodable folder to remove it.
        ::rmdir((bad + "/inner").constData());
        ::rmdir(bad.constData());
    }
};

OV1_GUI_TEST(QOvFolderSelectionTreeTest)
#include "QOvFolderSelectionTreeTest.moc"
