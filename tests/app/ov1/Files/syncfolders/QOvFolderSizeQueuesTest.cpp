#include <QList>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "QOvFolderSizeQueues.h"
#include "QOvGuiTest.h"
#include "QOvRootFolderItem.h"
#include "QOvSyncFoldersTestBed.h"

// The manage list's size estimates: which measurement runs when, what a
// report or a failure does to a row, and the storage delta of the choices.
class QOvFolderSizeQueuesTest : public QObject
{
    Q_OBJECT

    using Job = QOvScriptedSizeJob;
    using Factory = QOvScriptedSizeFactory;

    struct Bed {
        QOvTestRootFolderList list;
        Factory factory;
        QOvFolderSizeQueues queues{&factory, &list};

        // A new local folder (measured on disk) or a root of the account
        // (measured in the datastore).
        QOvRootFolderItem* local(const QString& name, bool checked = true)
        {
            auto* item = new QOvRootFolderItem;
            item->setName(name);
            item->setLocalEntry({"here", "This PC", 1, "/home/u/" + name});
            item->setLocal(true);
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            list.model.appendRow(item);
            return item;
        }
        QOvRootFolderItem* remote(const QString& name, int computers, bool local = false)
        {
            auto* item = new QOvRootFolderItem;
            item->setName(name);
            item->setFolderId("/root/" + name);
            item->setLocal(local);
            QVariantMap mappings;
            for (int i = 0; i < computers; ++i)
                mappings.insert(QStringLiteral("ws%1").arg(i), QVariantList{});
            item->setMappings(mappings);
            list.model.appendRow(item);
            return item;
        }
        quint64 lastJob() const { return factory.jobs.isEmpty() ? 0 : factory.jobs.last()->itemId; }
        bool finish(bool completed)
        {
            QSignalSpy delta(&queues, &QOvFolderSizeQueues::sig_sizeDeltaChanged);
            emit factory.jobs.last()->sig_finished(completed);
            return delta.wait(5000);
        }
    };

private slots:
    // Nothing is measured before the rows' first updates are in; then the
    // rows go one at a time, in the order they were queued.
    void measuresInQueueOrderOnceEnabled()
    {
        Bed bed;
        QOvRootFolderItem* a = bed.local("a");
        QOvRootFolderItem* b = bed.local("b");
        QOvRootFolderItem* r = bed.remote("r", 1);
        r->setExclusions({{"/root/r/old", 0}, {"/root/r/new", 1}, {"/root/r/back", 2}});
        for (QOvRootFolderItem* item : {a, b, r})
            bed.queues.queueSizeTasks(item, false);
        QVERIFY(bed.factory.jobs.isEmpty());
        bed.list.protectedFolders = QStringList{"/opt/app"};
        bed.queues.setSizesEnabled();
        QCOMPARE(bed.factory.jobs.size(), 2);
        QCOMPARE(bed.factory.jobs.at(0)->itemId, r->itemId());
        QCOMPARE(bed.factory.lastAdded, QStringList{"/root/r/back"});
        QCOMPARE(bed.factory.jobs.at(1)->itemId, a->itemId());
        QCOMPARE(bed.factory.lastExcluded, QStringList{"/opt/app"});
        emit bed.factory.jobs.at(1)->sig_fsFolderSize(a->itemId(), a->path(), 2048);
        QVERIFY(bed.finish(true));
        QCOMPARE(a->sizeText(), QString("2 KB"));
        QCOMPARE(bed.lastJob(), b->itemId());
        QCOMPARE(bed.queues.fsQueue(), QList<quint64>());
    }

    // Ticking a row while an unticked row is measured: that measurement
    // gives way and waits at the end; a report it sends after its cancel
    // changes nothing, and its end clears the row's sizes.
    void aTickedRowGoesFirst()
    {
        Bed bed;
        QOvRootFolderItem* unticked = bed.local("u", false);
        QOvRootFolderItem* c = bed.local("c");
        QOvRootFolderItem* d = bed.local("d");
        bed.queues.setSizesEnabled();
        for (QOvRootFolderItem* item : {unticked, c, d})
            bed.queues.queueSizeTasks(item, false);
        QCOMPARE(bed.lastJob(), unticked->itemId());
        bed.queues.reprioritizeSizeTasks(d, true);
        QPointer<Job> first = bed.factory.jobs.last();
        QVERIFY(first->cancelled);
        QCOMPARE(bed.queues.fsQueue(), (QList<quint64>{d->itemId(), c->itemId(), unticked->itemId()}));
        emit first->sig_fsFolderSize(unticked->itemId(), unticked->path(), 4096);
        QVERIFY(bed.finish(false));
        QCOMPARE(unticked->sizeText(), QString());
        QCOMPARE(bed.lastJob(), d->itemId());

        // Unticking the row being measured sends it to the end as well.
        bed.queues.reprioritizeSizeTasks(d, false);
        QVERIFY(bed.factory.jobs.last()->cancelled);
        QCOMPARE(bed.queues.fsQueue(), (QList<quint64>{c->itemId(), unticked->itemId(), d->itemId()}));
    }

    // What a row adds to or frees from the account; a row that could not
    // be measured counts nothing.
    void deltasOfTheChoices()
    {
        Bed bed;
        QOvRootFolderItem* shared = bed.remote("shared", 2, true);
        QOvRootFolderItem* only = bed.remote("only", 1, true);
        QOvRootFolderItem* kept = bed.remote("kept", 1, true);
        QOvRootFolderItem* failed = bed.local("failed");
        shared->setCheckState(Qt::Unchecked);
        only->setCheckState(Qt::Unchecked);
        shared->setSizes(1000, 0, 0);
        only->setSizes(300, 0, 0);
        kept->setSizes(500, 100, 40);
        QCOMPARE(bed.queues.totalSizeDelta(), qint64(-300 + 40 - 100));

        qint64 size = 0;
        qint64 delta = 0;
        QVERIFY(kept->sizeAndDelta(size, delta));
        QCOMPARE(size, qint64(440));
        QCOMPARE(kept->sizeText(), QString("1 KB"));
        QVERIFY(!failed->sizeAndDelta(size, delta));

        bed.queues.setSizesEnabled();
        bed.queues.queueSizeTasks(failed, false);
        emit bed.factory.jobs.last()->sig_fsFolderSize(failed->itemId(), failed->path(), 1 << 20);
        QVERIFY(bed.finish(false));
        QVERIFY(!failed->sizeAndDelta(size, delta));
        QCOMPARE(failed->sizeText(), QString());
        QCOMPARE(bed.queues.totalSizeDelta(), qint64(-300 + 40 - 100));
    }

    // The row's line in the log, and the computer entries it fills.
    void debugStringAndWorkspaceEntries()
    {
        QOvRootFolderItem item;
        item.setLocalEntry({"here", "This PC", 1, "/home/u/Docs"});
        QCOMPARE(item.debugString(), QString("\"/home/u/Docs\" Checked excludes {}"));
        item.setExclusions({{"/home/u/Docs/a", 0}, {"/home/u/Docs/b", 1}, {"/home/u/Docs/c", 2}});
        item.setCheckState(Qt::Unchecked);
        QCOMPARE(item.debugString(), QString("\"/home/u/Docs\" Unchecked excludes {\"/home/u/Docs/a\" Unchanged; "
                                             "\"/home/u/Docs/b\" Added; \"/home/u/Docs/c\" Removed}"));
        QVariantList empty;
        QOvRootFolderItem::fillWorkspaceEntry(nullptr, empty, "ws9");
        QCOMPARE(empty, (QVariantList{"ws9", QString("Loading%1").arg(QChar(0x2026)), 2, QString()}));
        QVariantList full{"x", "y", 5, "/p"};
        QOvRootFolderItem::fillWorkspaceEntry("Tower", 7, full, "ws1");
        QCOMPARE(full, (QVariantList{"ws1", "Tower", 7, "/p"}));
        QVERIFY(QOvRootFolderItem().itemId() > item.itemId());
    }
};

OV1_GUI_TEST(QOvFolderSizeQueuesTest)
#include "QOvFolderSizeQueuesTest.moc"
