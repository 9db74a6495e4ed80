#include <limits>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimerEvent>

#include "QOvCurrentTransferWidget.h"
#include "QOvGuiTest.h"
#include "QOvStatusManager.h"
#include "QOvSyncStatusDialog.h"
#include "QOvSyncStatusPanel.h"
#include "QOvSyncStatusTable.h"
#include "QOvTransferStatusBar.h"
#include "QOvTransfersTestBed.h"

// The File Transfer Status window: its tabs, the whole-row sizing of the
// lists, the remaining counts, and the current transfer line that follows
// the shell's status manager.
class QOvSyncStatusWindowTest : public QObject
{
    Q_OBJECT

    // An active status event with one upload under way.
    static void uploading(QOvStatusManager& manager, const wchar_t* name, qint64 offset, qint64 total)
    {
        QOvFakeStatusEvent event;
        event.uploadsWaiting(1, total - offset).upload({L"/ws/current", name, offset, total});
        manager.handleStatusEvent(&event);
    }
    static void fireHideTimer(QOvCurrentTransferWidget* widget)
    {
        QTimerEvent expiry(widget->hideTimerId());
        QCoreApplication::sendEvent(widget, &expiry);
    }

private slots:
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    void cleanup()
    {
        delete QOvSyncStatusDialog::existingWindow();
        QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live);
    }

    // The command's entry makes the window once, parented to the main
    // window, shows it without blocking, and Ok only hides it. A picture of
    // it with three uploads is kept for a reader.
    void opensOnceWithItsTabsAndThreeUploads()
    {
        QOvTransfersTestBed bed;
        QOvStatusManager statusManager;
        bed.shell.fakeStatusManager = &statusManager;
        QMainWindow mainWindow;
        bed.shell.window = &mainWindow;
        QOvSyncStatusDialog* window = QOvSyncStatusDialog::showWindow(bed.manager());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->parentWidget(), &mainWindow);
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), QStringLiteral("File Transfer Status"));
        QCOMPARE(window->size(), QSize(800, 500));
        QCOMPARE(window->minimumSize(), QSize(800, 500));
        QCOMPARE(window->tabs()->count(), 2);
        QCOMPARE(window->tabs()->tabText(0), QStringLiteral("Uploads"));
        QCOMPARE(window->tabs()->tabText(1), QStringLiteral("Downloads"));
        QVERIFY(window->uploadPanel()->description().contains(QStringLiteral("remain to be uploaded")));
        QVERIFY(window->downloadPanel()->description().contains(QStringLiteral("remain to be downloaded")));

        auto* uploads = window->uploadPanel()->model();
        bed.core.fsSync->setMappedPath(L"/ws/docs", L"/home/dana/Documents");
        bed.core.folders->addFolder(L"/ws/docs", L"Documents", L"/ws");
        bed.add(uploads, {QStringLiteral("/ws/a"), QStringLiteral("Quarterly report.pdf"), 2400 * 1024, true, false,
                          4, QStringLiteral("/ws/docs")});
        bed.add(uploads, {QStringLiteral("/ws/b"), QStringLiteral("holiday.jpg"), 900 * 1024, true, false, 6,
                          QStringLiteral("/ws/docs")});
        bed.add(uploads, {QStringLiteral("/ws/c"), QStringLiteral("notes.txt"), 3 * 1024, true, false, 4,
                          QStringLiteral("/ws/docs")});
        uploading(statusManager, L"Quarterly report.pdf", 600 * 1024, 2400 * 1024);
        uploading(statusManager, L"Quarterly report.pdf", 1200 * 1024, 2400 * 1024);
        window->uploadPanel()->table()->selectRow(1);
        QCoreApplication::processEvents();
        QVERIFY(!ov1SaveScreenshot(window, QStringLiteral("file_transfer_status_three_uploads")).isEmpty());

        QCOMPARE(QOvSyncStatusDialog::showWindow(bed.manager()), window);
        window->buttons()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(window->isHidden());
        QCOMPARE(QOvSyncStatusDialog::existingWindow(), window);
        // The lists stay current while it is hidden.
        bed.announce(uploads, QStringLiteral("/ws/c"), 2);
        QCOMPARE(uploads->rowCount(), 2);
        delete window;
    }

    // Shrinking or growing the window by a few pixels changes the list's
    // height only in whole rows.
    void resizingChangesTheListByWholeRows()
    {
        QOvTransfersTestBed bed;
        QOvSyncStatusDialog window(bed.manager());
        for (int i = 0; i < 40; ++i)
            bed.add(window.uploadPanel()->model(), {QStringLiteral("/ws/%1").arg(i), QStringLiteral("f%1").arg(i), i});
        QOvSyncStatusTable* table = window.uploadPanel()->table();
        const int rowHeight = table->rowHeight(0);
        QVERIFY(rowHeight > 1);
        QCOMPARE(window.tabs()->sizeIncrement(), QSize(1, rowHeight));
        window.resize(800, 620);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int tabsHeight = window.tabs()->height();
        const int tableHeight = table->height();
        int steps = 0;
        for (int shrink = 1; shrink <= 3 * rowHeight; ++shrink) {
            window.resize(800, 620 - shrink);
            QCoreApplication::processEvents();
            QCOMPARE((tableHeight - table->height()) % rowHeight, 0);
            QCOMPARE(tabsHeight - window.tabs()->height(), tableHeight - table->height());
            steps = (tableHeight - table->height()) / rowHeight;
        }
        QVERIFY(steps >= 2);
        // The button box keeps to the bottom.
        const QRect buttons = window.buttons()->geometry();
        QCOMPARE(buttons.bottom(), window.height() - 10 - 1);
    }

    // "N  Upload(s) Remaining" with two blanks, following the list.
    void statusLinesCountTheRemainingTransfers()
    {
        QOvTransfersTestBed bed;
        QOvSyncStatusDialog window(bed.manager());
        QLabel* upCount = window.uploadPanel()->statusBar()->countLabel();
        QLabel* downCount = window.downloadPanel()->statusBar()->countLabel();
        QCOMPARE(upCount->text(), QStringLiteral("0  Uploads Remaining"));
        QCOMPARE(downCount->text(), QStringLiteral("0  Downloads Remaining"));
        auto* uploads = window.uploadPanel()->model();
        bed.add(uploads, {QStringLiteral("/ws/a"), QStringLiteral("a"), 1});
        QCOMPARE(upCount->text(), QStringLiteral("1  Upload Remaining"));
        bed.add(uploads, {QStringLiteral("/ws/b"), QStringLiteral("b"), 1});
        QCOMPARE(upCount->text(), QStringLiteral("2  Uploads Remaining"));
        bed.announce(uploads, QStringLiteral("/ws/a"), 2);
        bed.announce(uploads, QStringLiteral("/ws/b"), 2);
        QCOMPARE(upCount->text(), QStringLiteral("0  Uploads Remaining"));
        bed.add(window.downloadPanel()->model(), {QStringLiteral("/ws/d"), QStringLiteral("d"), 1, false, true});
        QCOMPARE(downCount->text(), QStringLiteral("1  Download Remaining"));
        QCOMPARE(upCount->text(), QStringLiteral("0  Uploads Remaining"));
    }

    // The current upload shows with a change of the transfer, stays while
    // it changes, hides when its 5 s timer expires after the last change,
    // and hides at once when the sync completes.
    void currentTransferShowsAndHides()
    {
        QOvTransfersTestBed bed;
        QOvStatusManager statusManager;
        bed.shell.fakeStatusManager = &statusManager;
        QOvSyncStatusDialog window(bed.manager());
        auto* current = window.uploadPanel()->statusBar()->currentTransferWidget();
        auto* currentDown = window.downloadPanel()->statusBar()->currentTransferWidget();
        QVERIFY(current->isHidden());
        QCOMPARE(current->hideTimerId(), -1);

        // The first active event starts the sync; the line follows changes.
        uploading(statusManager, L"movie.mkv", 0, 4 * 1024 * 1024);
        QVERIFY(current->isHidden());
        uploading(statusManager, L"movie.mkv", 1024 * 1024, 4 * 1024 * 1024);
        QVERIFY(!current->isHidden());
        QVERIFY(currentDown->isHidden());
        QCOMPARE(current->nameLabel()->text(), QStringLiteral("movie.mkv"));
        QCOMPARE(current->countsLabel()->text(), QStringLiteral("1 MB / 4 MB"));
        QCOMPARE(current->progressBar()->maximum(), 4 * 1024 * 1024);
        QCOMPARE(current->progressBar()->value(), 1024 * 1024);
        QVERIFY(current->hideTimerId() != -1);

        fireHideTimer(current);
        QVERIFY(current->isHidden());
        QCOMPARE(current->hideTimerId(), -1);
        // Unchanged values do not bring it back; progress does.
        uploading(statusManager, L"movie.mkv", 1024 * 1024, 4 * 1024 * 1024);
        QVERIFY(current->isHidden());
        uploading(statusManager, L"movie.mkv", 2 * 1024 * 1024, 4 * 1024 * 1024);
        QVERIFY(!current->isHidden());

        emit statusManager.sig_syncComplete();
        QVERIFY(current->isHidden());
        QCOMPARE(current->hideTimerId(), -1);

        // A long name is elided in the middle to the label's width.
        const QString longName = QStringLiteral("a") + QString(10000, QLatin1Char('m')) + QStringLiteral("z.bin");
        uploading(statusManager, ovWString(longName).c_str(), 1, 2);
        uploading(statusManager, ovWString(longName).c_str(), 2, 4);
        const QString shown = current->nameLabel()->text();
        QVERIFY(shown.startsWith(QLatin1Char('a')) && shown.endsWith(QStringLiteral("z.bin")));
        QVERIFY(shown.size() < 200);
    }

    // The real hide timer: the line goes 5 s after the last change, not
    // after the first, and the next turns of the loop hide it by
    // themselves.
    void currentLineHidesFiveSecondsAfterItsLastChange()
    {
        QOvTransfersTestBed bed;
        QOvStatusManager statusManager;
        bed.shell.fakeStatusManager = &statusManager;
        QOvSyncStatusDialog window(bed.manager());
        auto* current = window.uploadPanel()->statusBar()->currentTransferWidget();
        uploading(statusManager, L"movie.mkv", 0, 4 * 1024 * 1024);
        uploading(statusManager, L"movie.mkv", 1024 * 1024, 4 * 1024 * 1024);
        QVERIFY(!current->isHidden());
        QElapsedTimer sinceFirst;
        sinceFirst.start();

        QVERIFY(QTest::qWaitFor([&] { return sinceFirst.elapsed() >= 2500; }, 4000));
        QVERIFY(!current->isHidden());
        uploading(statusManager, L"movie.mkv", 2 * 1024 * 1024, 4 * 1024 * 1024);
        QElapsedTimer sinceLast;
        sinceLast.start();
        // Past the first change's 5 s, the second keeps it shown.
        QVERIFY(QTest::qWaitFor([&] { return current->isHidden() || sinceFirst.elapsed() >= 5800; }, 7000));
        QVERIFY2(!current->isHidden(), qPrintable(QStringLiteral("hidden %1 ms after the last change")
                                                      .arg(sinceLast.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(current->isHidden(), 6000);
        // A coarse timer may fire up to 5 % early: 4,750 ms of the 5 s.
        QVERIFY2(sinceLast.elapsed() >= 4700, qPrintable(QString::number(sinceLast.elapsed())));
        QCOMPARE(current->hideTimerId(), -1);
    }

    // Sizes past 31 bits: both values halved until the maximum fits, so the
    // bar keeps its proportion (also past the four halvings that reach
    // only 32 GiB).
    void progressKeepsItsProportionForLargeSizes_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("small, as is") << qint64(250) << qint64(1000);
        QTest::newRow("6 GB half done") << 3 * gib << 6 * gib;
        QTest::newRow("40 GiB quarter done") << 10 * gib << 40 * gib;
        QTest::newRow("1 TiB") << 256 * gib << 1024 * gib;
        QTest::newRow("done past total") << 3 * gib << 2 * gib;
        QTest::newRow("nothing") << qint64(0) << qint64(0);
    }
    void progressKeepsItsProportionForLargeSizes()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        int maximum = -1;
        int value = -1;
        QOvCurrentTransferWidget::progressRange(quint64(done), quint64(total), &maximum, &value);
        QVERIFY(maximum >= 0 && value >= 0 && value <= maximum);
        const qint64 top = std::max(done, total);
        if (top <= std::numeric_limits<int>::max()) {
            QCOMPARE(qint64(maximum), top);
            QCOMPARE(qint64(value), done);
        } else {
            QVERIFY(maximum > std::numeric_limits<int>::max() / 2);
            QCOMPARE(double(value) / maximum, double(done) / double(top));
        }
    }

    // The same through the window: a 6 GB transfer half done.
    void sixGigabyteTransferShowsHalfTheBar()
    {
        QOvTransfersTestBed bed;
        QOvStatusManager statusManager;
        bed.shell.fakeStatusManager = &statusManager;
        QOvSyncStatusDialog window(bed.manager());
        auto* current = window.uploadPanel()->statusBar()->currentTransferWidget();
        const qint64 six = qint64(6) << 30;
        uploading(statusManager, L"disk.img", 0, six);
        uploading(statusManager, L"disk.img", six / 2, six);
        QVERIFY(!current->isHidden());
        QVERIFY(current->progressBar()->maximum() > 0);
        QCOMPARE(current->progressBar()->value() * 2, current->progressBar()->maximum());
        QCOMPARE(current->countsLabel()->text(), QStringLiteral("3.0 GB / 6.0 GB"));
    }

private:
    int m_live = 0;
};

OV1_GUI_TEST(QOvSyncStatusWindowTest)
#include "QOvSyncStatusWindowTest.moc"
