#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvManageListTestBed.h"
#include "QOvQuotaManagementWidget.h"
#include "QOvQuotaStatusWidget.h"
#include "QOvRootFolderItem.h"
#include "QOvRootFolderWidget.h"

// The manage list's size estimates as the user sees them: when the
// measurements start, which one gives way when a row is ticked, what a
// failed or a cancelled one leaves, and how the storage bar follows.
class QOvRootFolderSizesTest : public QObject
{
    Q_OBJECT

    static QMap<QString, QString> userFolders() { return {{"DOCUMENTS", "Documents"}, {"MUSIC", "Music"}}; }

    static quint64 lastJob(QOvManageListTestBed& bed)
    {
        return bed.sizes.jobs.isEmpty() || !bed.sizes.jobs.last() ? 0 : bed.sizes.jobs.last()->itemId;
    }
    static QList<quint64> jobItems(QOvManageListTestBed& bed)
    {
        QList<quint64> items;
        for (const auto& job : bed.sizes.jobs)
            items << (job ? job->itemId : 0);
        return items;
    }
    // Ends the newest measurement and waits for the list's new delta.
    static qint64 finish(QOvManageListTestBed& bed, bool completed)
    {
        QSignalSpy delta(bed.list.get(), &QOvRootFolderWidget::sig_sizeDeltaChanged);
        emit bed.sizes.jobs.last()->sig_finished(completed);
        return delta.wait(5000) ? delta.last().first().toLongLong() : -999;
    }

private slots:
    // Rows queued before the account's folders are complete are measured
    // only afterwards, one at a time per kind, in the order they came.
    void nothingBeforeTheFoldersAreComplete()
    {
        QOvManageListTestBed bed(userFolders());
        bed.addRoot("/root/a", "A", 0, {{"/ws/here", bed.path("A")}});
        bed.addRoot("/root/b", "B", 0, {{"/ws/other", "/home/bob/B"}});
        bed.makeList();
        bed.announce("/root/a");
        bed.announce("/root/b");
        QVERIFY(bed.sizes.jobs.isEmpty());

        bed.complete();
        // One datastore and one local measurement: A in the account,
        // Documents (the first placeholder) on disk.
        QCOMPARE(jobItems(bed), (QList<quint64>{bed.row("A")->itemId(), bed.row("Documents")->itemId()}));
        QVERIFY(bed.sizes.jobs[0]->datastore);
        QVERIFY(!bed.sizes.jobs[1]->datastore);
        emit bed.sizes.jobs[0]->sig_finished(true);
        QTRY_COMPARE(bed.sizes.jobs.size(), 3);
        QCOMPARE(lastJob(bed), bed.row("B")->itemId());
    }

    // Ticking a row while an unticked row is measured on disk stops that
    // measurement; the ticked row goes next and the stopped one last.
    void tickingARowTakesOverTheLocalMeasurement()
    {
        QOvManageListTestBed bed({{"DOCUMENTS", "Documents"}, {"MUSIC", "Music"}, {"VIDEOS", "Videos"}});
        bed.makeList();
        bed.complete();
        QOvRootFolderItem* documents = bed.row("Documents");
        QOvRootFolderItem* music = bed.row("Music");
        QOvRootFolderItem* videos = bed.row("Videos");
        QCOMPARE(lastJob(bed), documents->itemId());

        videos->setCheckStateTracked(Qt::Checked);
        QVERIFY(bed.sizes.jobs[0]->cancelled);
        QCOMPARE(bed.list->sizeQueues()->fsQueue(),
                 (QList<quint64>{videos->itemId(), music->itemId(), documents->itemId()}));
        QCOMPARE(finish(bed, false), qint64(0));
        QCOMPARE(lastJob(bed), videos->itemId());
        QVERIFY(documents->sizeText().isEmpty());
    }

    // A report that was on its way when its measurement was cancelled is
    // dropped; a failed measurement leaves no size and nothing in the
    // delta.
    void staleAndFailedMeasurementsLeaveNoSize()
    {
        QOvManageListTestBed bed(userFolders());
        bed.makeList();
        bed.complete();
        QOvRootFolderItem* documents = bed.row("Documents");
        QOvRootFolderItem* music = bed.row("Music");
        documents->setCheckStateTracked(Qt::Checked);
        QCOMPARE(lastJob(bed), documents->itemId());

        emit bed.sizes.jobs.last()->sig_fsFolderSize(documents->itemId(), documents->path(), 5000);
        // Unticked while others wait: cancelled before the report arrives.
        documents->setCheckStateTracked(Qt::Unchecked);
        QVERIFY(bed.sizes.jobs.last()->cancelled);
        QCoreApplication::processEvents();
        QVERIFY(documents->sizeText().isEmpty());
        QCOMPARE(finish(bed, false), qint64(0));

        music->setCheckStateTracked(Qt::Checked);
        QTRY_COMPARE(lastJob(bed), music->itemId());
        emit bed.sizes.jobs.last()->sig_fsFolderSize(music->itemId(), music->path(), 7000);
        QTRY_VERIFY(!music->sizeText().isEmpty());
        QCOMPARE(finish(bed, false), qint64(0));
        QVERIFY(music->sizeText().isEmpty());
        QCOMPARE(bed.list->totalSizeDelta(), qint64(0));
    }

    void untickedDelta_data()
    {
        QTest::addColumn<bool>("onOtherComputer");
        QTest::addColumn<qint64>("delta");
        QTest::newRow("held by this computer only") << false << qint64(-4096);
        QTest::newRow("held by two computers") << true << qint64(0);
    }
    // Unticking a folder frees its stored size only when no other computer
    // holds it.
    void untickedDelta()
    {
        QFETCH(bool, onOtherComputer);
        QFETCH(qint64, delta);
        QOvManageListTestBed bed;
        QList<QPair<QString, QString>> mappings{{"/ws/here", bed.path("A")}};
        if (onOtherComputer)
            mappings.append(qMakePair(QStringLiteral("/ws/other"), QStringLiteral("/home/bob/A")));
        bed.addRoot("/root/a", "A", 0, mappings);
        bed.makeList();
        bed.announce("/root/a");
        bed.complete();
        emit bed.sizes.jobs.last()->sig_dsFolderSize(bed.row("A")->itemId(), "/root/a", 4096, 0, 0);
        QCOMPARE(finish(bed, true), qint64(0));

        bed.boxes.answer(QMessageBox::Yes);
        QSignalSpy changed(bed.list.get(), &QOvRootFolderWidget::sig_sizeDeltaChanged);
        bed.row("A")->setCheckStateTracked(Qt::Unchecked);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.last().first().toLongLong(), delta);
    }

    // The storage bar shows the account's usage plus what the choices add
    // or free.
    void quotaBarFollowsTheChoices()
    {
        QOvManageListTestBed bed({{"MUSIC", "Music"}});
        bed.files->shell.quotaLimit = 100000;
        bed.files->shell.quotaUsed = 40000;
        bed.addRoot("/root/a", "A", 0, {{"/ws/here", bed.path("A")}});
        QOvQuotaManagementWidget quota(nullptr, &bed.files->shell, 11);
        QOvRootFolderWidget* list = quota.rootFolderWidget();
        bed.prepare(list, true);
        bed.folders().announceFolder(bed.rootView, L"/root/a", 0);
        bed.folders().drain();
        bed.folders().announceComplete(bed.rootView);
        bed.folders().drain();
        qint64 limit = 0;
        qint64 used = 0;
        quota.quotaStatusWidget()->values(&limit, &used);
        QCOMPARE(used, qint64(40000));

        QOvRootFolderItem* a = nullptr;
        QOvRootFolderItem* music = nullptr;
        for (QOvRootFolderItem* row : list->rootFolderItems()) {
            if (row->text() == "A")
                a = row;
            if (row->text() == "Music")
                music = row;
        }
        QVERIFY(a && music);
        // A's stored size, then Music ticked and measured on disk.
        const auto job = [&bed](quint64 id) -> QOvScriptedSizeJob* {
            for (const auto& j : bed.sizes.jobs) {
                if (j && j->itemId == id)
                    return j;
            }
            return nullptr;
        };
        QSignalSpy delta(list, &QOvRootFolderWidget::sig_sizeDeltaChanged);
        emit job(a->itemId())->sig_dsFolderSize(a->itemId(), "/root/a", 10000, 0, 0);
        emit job(a->itemId())->sig_finished(true);
        QVERIFY(delta.wait(5000));
        music->setCheckStateTracked(Qt::Checked);
        QTRY_VERIFY(job(music->itemId()));
        emit job(music->itemId())->sig_fsFolderSize(music->itemId(), music->path(), 3000);
        emit job(music->itemId())->sig_finished(true);
        QTRY_COMPARE(delta.last().first().toLongLong(), qint64(3000));
        quota.quotaStatusWidget()->values(&limit, &used);
        QCOMPARE(limit, qint64(100000));
        QCOMPARE(used, qint64(43000));

        bed.boxes.answer(QMessageBox::Yes);
        a->setCheckStateTracked(Qt::Unchecked);
        quota.quotaStatusWidget()->values(&limit, &used);
        QCOMPARE(used, qint64(33000));
        // The one-second refresh keeps the projection.
        bed.files->shell.quotaUsed = 50000;
        QTimerEvent tick(1);
        QCoreApplication::sendEvent(&quota, &tick);
        quota.quotaStatusWidget()->values(&limit, &used);
        QCOMPARE(used, qint64(43000));
    }

    // The program's own measurement: a new folder's files are counted by a
    // background task and reach the row and the delta.
    void realLocalMeasurement()
    {
        QOvManageListTestBed bed({{"DOCUMENTS", "Documents"}});
        QFile file(bed.path("Documents/report.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
        file.close();
        bed.makeList();
        bed.list->setSizeTaskFactory(nullptr);
        QOvRootFolderItem* documents = bed.row("Documents");
        documents->setCheckStateTracked(Qt::Checked);
        QSignalSpy delta(bed.list.get(), &QOvRootFolderWidget::sig_sizeDeltaChanged);
        bed.complete();
        QVERIFY(delta.wait(10000));
        QCOMPARE(documents->fsAddedSize().toULongLong(), quint64(3000));
        QCOMPARE(delta.last().first().toLongLong(), qint64(3000));
    }
};

OV1_GUI_TEST(QOvRootFolderSizesTest)
#include "QOvRootFolderSizesTest.moc"
