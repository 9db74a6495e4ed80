#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvSyncStatusPanel.h"
#include "QOvSyncStatusTable.h"
#include "QOvTransferStatusBar.h"
#include "QOvTransferFileListener.h"
#include "QOvTransfersTestBed.h"

// The upload and download lists fed by their pending-file-sync views, the
// table that sorts them and offers the priority choice, and the panels
// that carry a chosen priority out.
class QOvTransferListsTest : public QObject
{
    Q_OBJECT

    static QStringList column(const QAbstractItemModel& model, int column, int role = Qt::DisplayRole)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.index(row, column).data(role).toString();
        return texts;
    }

private slots:
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    void cleanup() { QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live); }

    // Local and not yet on the service: an upload; on the service without a
    // local copy: a download; neither, both, or no version at all: listed
    // nowhere.
    void eachDirectionListsOnlyItsOwnFiles_data()
    {
        QTest::addColumn<bool>("localCopy");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("download");
        QTest::newRow("local only") << true << false << true << false;
        QTest::newRow("service only") << false << true << false << true;
        QTest::newRow("both") << true << true << false << false;
        QTest::newRow("neither") << false << false << false << false;
    }
    void eachDirectionListsOnlyItsOwnFiles()
    {
        QFETCH(bool, localCopy);
        QFETCH(bool, onServer);
        QFETCH(bool, upload);
        QFETCH(bool, download);
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel uploads(bed.manager());
        QOvDownloadTransferFileModel downloads(bed.manager());
        QVERIFY(uploads.pendingView() && downloads.pendingView());
        QVERIFY(uploads.pendingView() != downloads.pendingView());
        bed.file({QStringLiteral("/ws/a.txt"), QStringLiteral("a.txt"), 10, localCopy, onServer});
        bed.announce(&uploads, QStringLiteral("/ws/a.txt"), 0);
        bed.announce(&downloads, QStringLiteral("/ws/a.txt"), 0);
        QCOMPARE(uploads.rowCount(), upload ? 1 : 0);
        QCOMPARE(downloads.rowCount(), download ? 1 : 0);
        // A file without any version is never listed.
        bed.core.folders->addFile(L"/ws/empty", L"empty");
        bed.announce(&uploads, QStringLiteral("/ws/empty"), 0);
        bed.announce(&downloads, QStringLiteral("/ws/empty"), 0);
        QCOMPARE(uploads.rowCount() + downloads.rowCount(), (upload || download) ? 1 : 0);
    }

    // The row index follows removals: after the first of three rows goes,
    // updates of the others change their own rows. Ids the list does not
    // hold, a second add of a listed id and changes of another kind of view
    // leave the list as it was.
    void rowsFollowAddsUpdatesAndRemovals()
    {
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel model(bed.manager());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        bed.core.fsSync->setMappedPath(L"/ws/docs", L"/home/dana/Docs");
        bed.core.folders->addFolder(L"/ws/docs", L"Docs", L"/ws");
        for (const char* name : {"one", "two", "three"})
            bed.add(&model, {QStringLiteral("/ws/%1").arg(QLatin1String(name)), QLatin1String(name), 100, true, false,
                             0, QStringLiteral("/ws/docs")});
        QCOMPARE(column(model, 0), (QStringList{"one", "two", "three"}));
        // Not a path on disk, so no canonical form: shown as mapped.
        QCOMPARE(column(model, 3),
                 (QStringList{"/home/dana/Docs", "/home/dana/Docs", "/home/dana/Docs"}));

        bed.announce(&model, QStringLiteral("/ws/one"), 2);
        QCOMPARE(column(model, 0), (QStringList{"two", "three"}));
        QCOMPARE(model.rowOf(QStringLiteral("/ws/three")), 1);
        bed.core.folders->record(L"/ws/three")->displayName = L"three renamed";
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        bed.announce(&model, QStringLiteral("/ws/three"), 1);
        QCOMPARE(column(model, 0), (QStringList{"two", "three renamed"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 3));

        // Not listed: the removed one and one never added.
        bed.file({QStringLiteral("/ws/stranger"), QStringLiteral("stranger"), 1});
        bed.announce(&model, QStringLiteral("/ws/one"), 1);
        bed.announce(&model, QStringLiteral("/ws/stranger"), 1);
        bed.announce(&model, QStringLiteral("/ws/stranger"), 2);
        bed.announce(&model, QStringLiteral("/ws/one"), 2);
        bed.announce(&model, QStringLiteral("/ws/two"), 3);
        QCOMPARE(column(model, 0), (QStringList{"two", "three renamed"}));
        // Added again while listed: refreshed in place, never a second row
        // that no removal would take away.
        bed.announce(&model, QStringLiteral("/ws/two"), 0);
        QCOMPARE(model.rowCount(), 2);
        bed.announce(&model, QStringLiteral("/ws/two"), 2);
        QCOMPARE(column(model, 0), QStringList{"three renamed"});
        // A callback of another kind of view is not this list's.
        OV::OvFilesView* other = bed.manager()->sdkUtil()->createFilesView(nullptr, model.listener());
        bed.core.folders->announceFile(other, L"/ws/stranger", 0);
        QCOMPARE(bed.core.folders->drain(), 1);
        QCOMPARE(model.rowCount(), 1);
        bed.core.folders->removeFilesView(other);
    }

    // Files added in one turn of the event loop show as one insertion at
    // its end; a staged file's update and removal apply before it shows,
    // and the view's completion shows what is staged at once.
    void addsOfOneTurnShowTogether()
    {
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel model(bed.manager());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        for (int i = 0; i < 4; ++i) {
            bed.file({QStringLiteral("/ws/%1").arg(i), QStringLiteral("f%1").arg(i), 1});
            bed.core.folders->announceFile(model.pendingView(), ovWString(QStringLiteral("/ws/%1").arg(i)), 0);
        }
        bed.core.folders->record(L"/ws/3")->displayName = L"three";
        bed.core.folders->announceFile(model.pendingView(), L"/ws/3", 1);
        bed.core.folders->announceFile(model.pendingView(), L"/ws/1", 2);
        bed.core.folders->drain();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.rowOf(QStringLiteral("/ws/0")), -1);
        QCoreApplication::processEvents();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 2);
        QCOMPARE(column(model, 0), (QStringList{"f0", "f2", "three"}));
        QCOMPARE(model.rowOf(QStringLiteral("/ws/3")), 2);

        bed.file({QStringLiteral("/ws/late"), QStringLiteral("late"), 1});
        bed.core.folders->announceFile(model.pendingView(), L"/ws/late", 0);
        bed.core.folders->announceComplete(model.pendingView());
        bed.core.folders->drain();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(inserted.size(), 2);
    }

    // Display texts, sort keys and roles of a row, and which cells the user
    // may edit.
    void rowsAnswerTheirRoles()
    {
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel model(bed.manager());
        bed.add(&model, {QStringLiteral("/ws/Report.PDF"), QStringLiteral("Report.PDF"), 2 * 1024 * 1024 + 5, true,
                         false, 6});
        const QModelIndex name = model.index(0, 0);
        QCOMPARE(name.data().toString(), QStringLiteral("Report.PDF"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("2 MB"));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("High"));
        QCOMPARE(model.index(0, 3).data().toString(), QString());
        QCOMPARE(name.data(Qt::UserRole).toString(), QStringLiteral("report.pdf"));
        QCOMPARE(model.index(0, 1).data(Qt::UserRole).toULongLong(), 2ull * 1024 * 1024 + 5);
        QCOMPARE(model.index(0, 3).data(QOvTransferFileModel::PriorityRole).toInt(), 6);
        QCOMPARE(model.index(0, 3).data(QOvTransferFileModel::IdRole).toString(), QStringLiteral("/ws/Report.PDF"));
        QCOMPARE(model.index(0, 2).data(QOvTransferFileModel::DownloadPriorityRole).toInt(), 0);
        QVERIFY(!name.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(model.index(0, 1).data(Qt::DecorationRole).isNull());
        QVERIFY(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Priority"));
        QVERIFY(model.headerData(0, Qt::Vertical).isNull());
        QVERIFY(model.index(0, 0).sibling(5, 0).data().isNull());
        QVERIFY(!model.setData(name, 3, Qt::DisplayRole));
    }

    // The table's proxy sorts sizes as numbers (900 KB before 2 MB, which a
    // text sort would reverse) and names ignoring case.
    void sortsSizesAsNumbersAndNamesIgnoringCase()
    {
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel model(bed.manager());
        QOvSyncStatusTable table;
        table.setSourceModel(&model);
        table.setSortingEnabled(true);
        QAbstractItemModelTester tester(table.proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const struct {
            const char* name;
            qint64 size;
        } files[] = {{"Gamma", 2 * 1024 * 1024}, {"alpha", 900 * 1024}, {"delta", 10 * 1024}, {"Beta", 30 * 1024 * 1024}};
        for (const auto& f : files)
            bed.add(&model, {QStringLiteral("/ws/") + QLatin1String(f.name), QLatin1String(f.name), f.size});
        table.sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(column(*table.proxy(), 1), (QStringList{"10 KB", "900 KB", "2 MB", "30 MB"}));
        table.sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(column(*table.proxy(), 0), (QStringList{"alpha", "Beta", "delta", "Gamma"}));
        // Dynamic: a row that arrives later takes its sorted place.
        bed.add(&model, {QStringLiteral("/ws/charlie"), QStringLiteral("Charlie"), 1});
        QCOMPARE(column(*table.proxy(), 0), (QStringList{"alpha", "Beta", "Charlie", "delta", "Gamma"}));
    }

    // The selected row's priority cell holds the choice, on "High" for a
    // stored priority above 5; choosing "Normal" is told with 4 and "High"
    // with 6, for the proxy's index. Another selection takes the choice away.
    void priorityChoiceFollowsTheSelection()
    {
        QOvTransfersTestBed bed;
        QOvUploadTransferFileModel model(bed.manager());
        QOvSyncStatusTable table;
        table.setSourceModel(&model);
        table.setSelectionMode(QAbstractItemView::SingleSelection);
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        const int priorities[] = {6, 5, 4};
        for (int i = 0; i < 3; ++i)
            bed.add(&model, {QStringLiteral("/ws/%1").arg(i), QStringLiteral("f%1").arg(i), 1, true, false,
                             priorities[i]});
        QCOMPARE(column(model, 2), (QStringList{"High", "Normal", "Normal"}));
        QSignalSpy chosen(&table, &QOvSyncStatusTable::sig_priorityChanged);

        table.selectRow(0);
        QComboBox* box = table.priorityBox(table.proxy()->index(0, 2));
        QVERIFY(box);
        QCOMPARE(box->currentText(), QStringLiteral("High"));
        QCOMPARE(box->count(), 2);
        QVERIFY(!table.priorityBox(table.proxy()->index(0, 0)));
        box->setCurrentIndex(box->findText(QStringLiteral("Normal")));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toModelIndex(), table.proxy()->index(0, 2));
        QCOMPARE(chosen.at(0).at(1).toInt(), 4);

        table.selectRow(1);
        QVERIFY(!table.priorityBox(table.proxy()->index(0, 2)));
        box = table.priorityBox(table.proxy()->index(1, 2));
        QVERIFY(box);
        QCOMPARE(box->currentText(), QStringLiteral("Normal"));
        box->setCurrentIndex(box->findText(QStringLiteral("High")));
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).at(1).toInt(), 6);
    }

    // Uploads: the choice is stored in the file's latest version and saved
    // through the session; the row follows the core's update. A failed save
    // is logged, a good one is not.
    void uploadPriorityIsSavedAndTheRowFollowsTheCore_data()
    {
        QTest::addColumn<bool>("saves");
        QTest::newRow("saved") << true;
        QTest::newRow("save refused") << false;
    }
    void uploadPriorityIsSavedAndTheRowFollowsTheCore()
    {
        QFETCH(bool, saves);
        QOvTransfersTestBed bed;
        QOvUploadSyncStatusPanel panel(nullptr, bed.manager(), nullptr);
        auto* model = panel.model();
        bed.add(model, {QStringLiteral("/ws/up.bin"), QStringLiteral("up.bin"), 1, true, false, 6});
        bed.core.folders->record(L"/ws/up.bin")->saves = saves;
        bed.core.log.clear();
        bed.shell.logLines.clear();
        panel.table()->selectRow(0);
        QComboBox* box = panel.table()->priorityBox(panel.table()->proxy()->index(0, 2));
        QVERIFY(box);
        box->setCurrentIndex(box->findText(QStringLiteral("Normal")));
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("saveRecord")), QStringList{"saveRecord(/ws/up.bin)"});
        QCOMPARE(bed.core.folders->record(L"/ws/up.bin")->versions.back().uploadPriority, 4);
        const QString error = QStringLiteral("QOvSyncStatusTable: error setting priority of record with id=/ws/up.bin");
        QCOMPARE(bed.shell.logLines.filter(error).size(), saves ? 0 : 1);
        // Still the old priority until the core reports the change.
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("High"));
        bed.announce(model, QStringLiteral("/ws/up.bin"), 1);
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("Normal"));
        QCOMPARE(box->currentText(), QStringLiteral("Normal"));
    }

    // Downloads: the core is asked to move the download, and the row shows
    // the choice at once: the list announces it, so neither the text nor
    // the shown choice goes stale.
    void downloadPriorityIsAskedOfTheCoreAndShownAtOnce()
    {
        QOvTransfersTestBed bed;
        QOvDownloadSyncStatusPanel panel(nullptr, bed.manager(), nullptr);
        auto* model = panel.model();
        bed.add(model, {QStringLiteral("/ws/down.bin"), QStringLiteral("down.bin"), 1, false, true});
        bed.add(model, {QStringLiteral("/ws/other.bin"), QStringLiteral("other.bin"), 1, false, true});
        QCOMPARE(column(*model, 2), (QStringList{"Normal", "Normal"}));
        bed.core.log.clear();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The table sorts; the row is found by its id.
        const QModelIndex cell =
            panel.table()->proxy()->mapFromSource(model->index(model->rowOf(QStringLiteral("/ws/down.bin")), 2));
        panel.table()->selectRow(cell.row());
        QComboBox* box = panel.table()->priorityBox(cell);
        QVERIFY(box);
        box->setCurrentIndex(box->findText(QStringLiteral("High")));
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("reprioritizeDownload")),
                 QStringList{"reprioritizeDownload(/ws/down.bin,/ws/down.bin#1,6)"});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(column(*model, 2), (QStringList{"High", "Normal"}));
        QCOMPARE(column(*model, 2, QOvTransferFileModel::DownloadPriorityRole), (QStringList{"6", "0"}));
        // A change made elsewhere (here straight through the model) moves the
        // shown choice without telling it as the user's.
        QSignalSpy chosen(panel.table(), &QOvSyncStatusTable::sig_priorityChanged);
        QVERIFY(model->setData(model->index(0, 0), 4, QOvTransferFileModel::PriorityRole));
        QCOMPARE(box->currentText(), QStringLiteral("Normal"));
        QCOMPARE(chosen.size(), 0);
    }

    // Outside input at scale: 100,000 pending files, a name of 10,000
    // characters, changes of ids never listed; the table stays whole.
    void manyRowsLongNamesAndStrangeIdsAreHandled()
    {
        QOvTransfersTestBed bed;
        QOvUploadSyncStatusPanel panel(nullptr, bed.manager(), nullptr);
        panel.resize(700, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* model = panel.model();
        const int count = 100000;
        for (int i = 0; i < count; ++i)
            bed.file({QStringLiteral("/ws/f%1").arg(i), QStringLiteral("file %1").arg(i), i});
        for (int i = 0; i < count; ++i)
            bed.core.folders->announceFile(model->pendingView(), ovWString(QStringLiteral("/ws/f%1").arg(i)), 0);
        QCOMPARE(bed.core.folders->drain(), count);
        QCoreApplication::processEvents();
        QCOMPARE(model->rowCount(), count);
        const QString longName(10000, QLatin1Char('x'));
        bed.add(model, {QStringLiteral("/ws/long"), longName, 1});
        QCOMPARE(model->index(count, 0).data().toString(), longName);
        // Files the list never took (downloads): their updates, removals
        // and adds change nothing.
        for (int i = 0; i < 100; ++i) {
            const QString path = QStringLiteral("/ws/elsewhere%1").arg(i);
            bed.file({path, path, 1, false, true});
            bed.announce(model, path, (i + 1) % 3);
        }
        QCOMPARE(model->rowCount(), count + 1);
        QCOMPARE(panel.statusBar()->countLabel()->text(), QStringLiteral("%1  Uploads Remaining").arg(count + 1));
        QCoreApplication::processEvents();
        panel.table()->scrollToBottom();
        QVERIFY(!panel.grab().isNull());
    }

private:
    int m_live = 0;
};

OV1_GUI_TEST(QOvTransferListsTest)
#include "QOvTransferListsTest.moc"
