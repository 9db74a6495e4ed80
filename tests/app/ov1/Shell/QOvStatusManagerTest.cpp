/*
 * Checks how the status manager turns a stream of core status events into three signals: start,
 * change and completion of syncing. Events are built with the fake core and passed straight to
 * handleStatusEvent, and the tests then read the signal counts, the flags and the transfer
 * details. The first active event starts a sync, later active ones are changes, and a quiet period
 * of two seconds ends it. Other tables cover which figures count as activity and which transfer is
 * named as the current one. After each test a count of live fake objects shows whether the events'
 * iterators were released.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "QOvFakeCore.h"
#include "QOvGuiTest.h"
#include "QOvStatusManager.h"

using TransferList = std::vector<QOvFakeTransfer>;
// Needed for table columns that hold whole transfer lists; the element type comes from the fake
// core.
Q_DECLARE_METATYPE(TransferList)

namespace {

// Generous against a loaded machine; the quiet time itself is 2000 ms.
constexpr int kSignalWaitMs = 10000;

// Metadata sync is the simplest activity: it starts a sync without any transfer. Tests add uploads
// on top of it where they need them.
QOvFakeStatusEvent activeEvent()
{
    QOvFakeStatusEvent event;
    event.connected(true).metadataSyncActive(true);
    return event;
}

// Connected, but with nothing to do; this is what starts the countdown to completion.
QOvFakeStatusEvent quietEvent()
{
    QOvFakeStatusEvent event;
    event.connected(true);
    return event;
}

// Spies on the manager's three signals, in their declaration order.
struct SignalSpies
{
    // Has to be created before the first event, since a spy records just what is emitted after its
    // construction. As a local of the test it is gone before cleanup destroys the manager.
    explicit SignalSpies(QOvStatusManager* manager)
        : start(manager, &QOvStatusManager::sig_syncStart), complete(manager, &QOvStatusManager::sig_syncComplete),
          change(manager, &QOvStatusManager::sig_syncStatusChange)
    {
    }
    QSignalSpy start;
    QSignalSpy complete;
    QSignalSpy change;
};

} // namespace

class QOvStatusManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void quietEventsCompleteTwoSecondsAfterTheFirstOne();
    void activityInTheQuietTimeCancelsTheCompletion();
    void activityFlags_data();
    void activityFlags();
    void mergeTransfers_data();
    void mergeTransfers();
    void badFiguresReadAsNone();

private:
    std::unique_ptr<QOvStatusManager> m_manager;
    // The live count at the start of the test. Comparing against it, and not against 0, keeps
    // objects that existed before out of the result.
    int m_liveBefore = 0;
};

void QOvStatusManagerTest::init()
{
    m_liveBefore = ov1FakeCoreLiveObjects().load();
    m_manager = std::make_unique<QOvStatusManager>();
}

void QOvStatusManagerTest::cleanup()
{
    // The manager goes first, so that fake objects it might still hold are released before the
    // count is compared.
    m_manager.reset();
    // Every iterator and status the events handed out was deleted (the
    // sanitizer build also sees a second delete, and every string).
    QCOMPARE(ov1FakeCoreLiveObjects().load(), m_liveBefore);
}

// Quiet events keep arriving every 500 ms; they must not push the
// completion further away, and it comes once.
void QOvStatusManagerTest::quietEventsCompleteTwoSecondsAfterTheFirstOne()
{
    SignalSpies spies(m_manager.get());
    QOvFakeStatusEvent active = activeEvent();
    // Gives the sync a count, bytes and a named transfer, so that the checks at the end show them
    // being cleared and not just empty from the start.
    active.uploadsWaiting(2, 4096).bandwidth(64, 0).upload({L"d1", L"a.txt", 10, 100});
    m_manager->handleStatusEvent(&active);
    QCOMPARE(spies.start.count(), 1);
    QVERIFY(m_manager->syncing());

    QElapsedTimer sinceFirstQuiet;
    const QOvFakeStatusEvent quiet = quietEvent();
    QTimer ticker;
    // A quarter of the quiet time, so several quiet events fall into the countdown.
    ticker.setInterval(500);
    connect(&ticker, &QTimer::timeout, this, [&] { m_manager->handleStatusEvent(&quiet); });
    sinceFirstQuiet.start();
    m_manager->handleStatusEvent(&quiet);
    ticker.start();
    QVERIFY(spies.complete.wait(kSignalWaitMs));
    // Measured from before the first quiet event was handled. The limit of 1990 instead of 2000 ms
    // leaves room for a timer that fires slightly early.
    const qint64 elapsed = sinceFirstQuiet.elapsed();
    ticker.stop();
    // Restarted by each quiet event, the count would never run out while
    // the ticker runs, and the wait above would fail.
    QVERIFY2(elapsed >= 1990, qPrintable(QString::number(elapsed)));
    QCOMPARE(spies.complete.count(), 1);
    QCOMPARE(spies.start.count(), 1);
    QCOMPARE(spies.change.count(), 0);

    QVERIFY(!m_manager->syncing());
    // Completion resets everything that describes the finished sync: flags, count, bytes, table
    // and the current name.
    QCOMPARE(m_manager->statusFlags(), 0);
    const QOvStatusManager::TransferDetail& upload = m_manager->detail(QOvStatusManager::Upload);
    QCOMPARE(upload.count, 0u);
    QCOMPARE(upload.bytes, 0);
    QVERIFY(upload.table.isEmpty());
    QCOMPARE(m_manager->currentTransferName(QOvStatusManager::Upload), QString());
}

// Activity 1500 ms into the quiet time is a status change, not a second
// start, and stops the count: the next quiet event starts a new one.
void QOvStatusManagerTest::activityInTheQuietTimeCancelsTheCompletion()
{
    SignalSpies spies(m_manager.get());
    const QOvFakeStatusEvent active = activeEvent();
    const QOvFakeStatusEvent quiet = quietEvent();
    m_manager->handleStatusEvent(&active);
    m_manager->handleStatusEvent(&quiet);

    QElapsedTimer sinceSecondQuiet;
    // The first countdown would end at 2000 ms, 500 ms after this. Were it not stopped, the
    // completion would come with about 500 ms on the second clock and miss the 1990 checked below.
    QTimer::singleShot(1500, this, [&] {
        m_manager->handleStatusEvent(&active);
        m_manager->handleStatusEvent(&quiet);
        sinceSecondQuiet.start();
    });
    QVERIFY(spies.complete.wait(kSignalWaitMs));
    // The clock is started inside the timer's callback, so an invalid one would mean that the
    // completion came before the new activity.
    QVERIFY(sinceSecondQuiet.isValid());
    QVERIFY2(sinceSecondQuiet.elapsed() >= 1990, qPrintable(QString::number(sinceSecondQuiet.elapsed())));
    QCOMPARE(spies.start.count(), 1);
    QCOMPARE(spies.change.count(), 1);
    QCOMPARE(spies.complete.count(), 1);

    // Idle, quiet events change nothing; activity starts anew.
    m_manager->handleStatusEvent(&quiet);
    QCOMPARE(spies.start.count(), 1);
    // After a completion the manager is idle again, so this activity counts as a second start and
    // not as a change.
    m_manager->handleStatusEvent(&active);
    QCOMPARE(spies.start.count(), 2);
}

// The flags are bits that add up: 0x01 metadata, 0x02 uploads, 0x04 downloads, 0x08 watching, 0x10
// scanning. With both file-system texts given, the watch bit and text win and the scan bit stays
// off. The row "all" has no watch text, hence 0x01 + 0x02 + 0x04 + 0x10 = 0x17.
void QOvStatusManagerTest::activityFlags_data()
{
    QTest::addColumn<bool>("metadata");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<bool>("downloads");
    QTest::addColumn<QString>("watch");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("fileSystemText");

    QTest::newRow("nothing") << false << 0 << false << "" << "" << false << 0 << "";
    QTest::newRow("metadata") << true << 0 << false << "" << "" << true << 0x01 << "";
    QTest::newRow("uploads") << false << 3 << false << "" << "" << true << 0x02 << "";
    QTest::newRow("downloads") << false << 0 << true << "" << "" << true << 0x04 << "";
    // A busy file system alone is activity.
    QTest::newRow("watch only") << false << 0 << false << "/home/u/Docs" << "" << true << 0x08 << "/home/u/Docs";
    QTest::newRow("scan only") << false << 0 << false << "" << "/home/u/Pics" << true << 0x10 << "/home/u/Pics";
    QTest::newRow("watch wins over scan") << false << 0 << false << "/w" << "/s" << true << 0x08 << "/w";
    QTest::newRow("all") << true << 1 << true << "" << "/s" << true << 0x17 << "/s";
    QTest::newRow("negative upload count") << false << -4 << false << "" << "" << false << 0 << "";
}

void QOvStatusManagerTest::activityFlags()
{
    QFETCH(bool, metadata);
    QFETCH(int, uploads);
    QFETCH(bool, downloads);
    QFETCH(QString, watch);
    QFETCH(QString, scan);
    QFETCH(bool, active);
    QFETCH(int, flags);
    QFETCH(QString, fileSystemText);

    SignalSpies spies(m_manager.get());
    QOvFakeStatusEvent event;
    // The bytes and rates are fed in each row, also in "nothing", which shows that they alone do
    // not count as activity.
    event.connected(true).metadataSyncActive(metadata).uploadsWaiting(uploads, 1000).bandwidth(16, 16);
    event.fsStatus(watch.toStdWString(), scan.toStdWString());
    if (uploads > 0)
        event.upload({L"u1", L"up.bin", 0, 1000});
    if (downloads)
        event.download({L"d1", L"down.bin", 0, 1000});
    m_manager->handleStatusEvent(&event);

    QCOMPARE(spies.start.count(), active ? 1 : 0);
    QCOMPARE(m_manager->syncing(), active);
    QCOMPARE(m_manager->statusFlags(), flags);
    QCOMPARE(m_manager->fileSystemText(), fileSystemText);
    QCOMPARE(m_manager->currentTransferName(QOvStatusManager::Upload), QString(uploads > 0 ? "up.bin" : ""));
    QCOMPARE(m_manager->currentTransferName(QOvStatusManager::Download), QString(downloads ? "down.bin" : ""));
}

// Two events in a row are merged: the table must hold exactly the transfers of the second, and the
// current one is the last in list order that is new or changed. If none changed, it is the last
// one listed.
void QOvStatusManagerTest::mergeTransfers_data()
{
    QTest::addColumn<TransferList>("first");
    QTest::addColumn<TransferList>("second");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("keys");

    const QOvFakeTransfer a{L"a", L"A.doc", 10, 100};
    const QOvFakeTransfer b{L"b", L"B.doc", 20, 100};
    const QOvFakeTransfer c{L"c", L"C.doc", 0, 100};
    QOvFakeTransfer aMoved = a;
    aMoved.offset = 50;
    QOvFakeTransfer bMoved = b;
    bMoved.offset = 60;
    QOvFakeTransfer aRenamed = a;
    aRenamed.displayName = L"A2.doc";

    QTest::newRow("both advance: the later") << TransferList{a, b} << TransferList{aMoved, bMoved} << "B.doc"
                                             << QStringList{"a", "b"};
    QTest::newRow("only the first advances") << TransferList{a, b} << TransferList{aMoved, b} << "A.doc"
                                             << QStringList{"a", "b"};
    QTest::newRow("nothing changed: the last listed") << TransferList{a, b} << TransferList{a, b} << "B.doc"
                                                      << QStringList{"a", "b"};
    // C stands first in the second list and still wins, because A and B have not changed.
    QTest::newRow("a new one is a change") << TransferList{a, b} << TransferList{c, a, b} << "C.doc"
                                           << QStringList{"a", "b", "c"};
    QTest::newRow("a new name is a change") << TransferList{a, b} << TransferList{aRenamed, b} << "A2.doc"
                                            << QStringList{"a", "b"};
    // B was current and is gone. C is both new and last, so it takes over.
    QTest::newRow("current gone: the last listed") << TransferList{a, bMoved} << TransferList{a, c} << "C.doc"
                                                   << QStringList{"a", "c"};
    QTest::newRow("gone ones leave the table") << TransferList{a, b, c} << TransferList{b} << "B.doc"
                                               << QStringList{"b"};
    QTest::newRow("empty") << TransferList{a, b} << TransferList{} << "" << QStringList{};
}

void QOvStatusManagerTest::mergeTransfers()
{
    QFETCH(TransferList, first);
    QFETCH(TransferList, second);
    QFETCH(QString, current);
    QFETCH(QStringList, keys);

    // The first list sets up the table and the second is compared with it; the metadata flag in
    // both events keeps one sync going throughout.
    for (const TransferList* list : {&first, &second}) {
        QOvFakeStatusEvent event = activeEvent();
        // For an empty list one file is still reported as waiting, so the table has to be emptied
        // because no transfers are listed, not because uploads have ended.
        event.uploadsWaiting(list->empty() ? 1 : int(list->size()), 4096);
        for (const QOvFakeTransfer& transfer : *list)
            event.upload(transfer);
        m_manager->handleStatusEvent(&event);
    }
    const QOvStatusManager::TransferDetail& upload = m_manager->detail(QOvStatusManager::Upload);
    QCOMPARE(m_manager->currentTransferName(QOvStatusManager::Upload), current);
    QStringList tableKeys = upload.table.keys();
    // Sorted so that the comparison does not rest on the table's own key order.
    tableKeys.sort();
    QCOMPARE(tableKeys, keys);
}

// A faulty core's negative rates and sizes must not reach the texts that
// divide by them or print them.
void QOvStatusManagerTest::badFiguresReadAsNone()
{
    QOvFakeStatusEvent event = activeEvent();
    // The count of 2 is valid and is kept, while the negative bytes and both negative rates must
    // read as 0.
    event.uploadsWaiting(2, -5000).bandwidth(-80, -3).upload({L"x", L"x.bin", -1, 0}).download({L"y", L"y.bin", 0, 0});
    m_manager->handleStatusEvent(&event);
    const QOvStatusManager::TransferDetail& upload = m_manager->detail(QOvStatusManager::Upload);
    QCOMPARE(upload.bandwidth, 0);
    QCOMPARE(upload.bytes, 0);
    QCOMPARE(upload.count, 2u);
    QCOMPARE(m_manager->detail(QOvStatusManager::Download).bandwidth, 0);
    // Bad figures do not hide the activity itself: metadata, upload and download are still
    // flagged.
    QCOMPARE(m_manager->statusFlags(), 0x01 | 0x02 | 0x04);
    // Null from the core is no event at all.
    m_manager->handleStatusEvent(nullptr);
    QCOMPARE(m_manager->statusFlags(), 0x01 | 0x02 | 0x04);
}

OV1_GUI_TEST(QOvStatusManagerTest)
#include "QOvStatusManagerTest.moc"
