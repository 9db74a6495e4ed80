/*
 * Checks the shell's status bar: how it words rates, times left, sync activity and quota warnings,
 * and how its links, task line and stop button behave. A SyncState is turned by eventFor into a
 * fake core event, which feed hands to the shell's status manager, whose signals reach the bar's
 * slots. Tests of the bar alone use makeWindow and connect those signals by hand, since that shell
 * is not started. Tests of the real wiring use startShell, with a fake core and recorded message
 * boxes behind it. Fixtures are built anew before each test row and torn down in dependency order.
 */
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include "QOvFakeCore.h"
#include "QOvFakeSdkCore.h"
#include "QOvCutTexts.h"
#include "QOvGuiTest.h"
#include "QOvImageButton.h"
#include "QOvMainWindow.h"
#include "QOvOpenedUrls.h"
#include "QOvQuotaStatusWidget.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvSdkTestSetup.h"
#include "QOvShellManager.h"
#include "QOvStatusBar.h"
#include "QOvStatusManager.h"
#include "QOvTask.h"
#include "QOvTaskManager.h"
#include "QOvTestWebSite.h"
#include "QOvTrayManager.h"
#include "QOvWebUtil.h"

namespace {

// The LL suffix makes the whole product 64-bit, so that multiples such as 20 * kGB do not overflow
// an int.
constexpr qint64 kGB = 1024LL * 1024 * 1024;
// An upper bound for waits, not a delay: the QTRY macros and spies return as soon as the awaited
// condition holds.
constexpr int kWaitMs = 10000;

// What one status event of a table row holds: upload and download figures,
// the current upload's name and the file-system texts.
struct SyncState
{
    bool metadata = false;
    // Number of files waiting. Above 0, eventFor also lists one transfer as the current upload; at
    // 0 or below it lists none and uploadName is not used.
    int uploads = 0;
    // Bytes still to upload, whereas the rates are in kilobits per second: a rate of 8000 counts
    // as 1000 kilobytes per second in the expected times.
    qint64 uploadBytes = 0;
    int uploadRate = 0;
    std::wstring uploadName = L"a.txt";
    bool download = false;
    int downloadRate = 0;
    std::wstring watch;
    std::wstring scan;
};

// The status line shows the text whole, or its beginning elided with "…"
// at the end, within the label's width.
bool lineShows(const QLabel* line, const QString& text)
{
    // The width check concerns a shortened line. A label that holds the full text is accepted by
    // the comparison after it, whatever its width.
    const QString shown = line->text();
    if (line->fontMetrics().horizontalAdvance(shown) > line->contentsRect().width() && shown != text)
        return false;
    if (shown == text)
        return true;
    // For the text "Copying:" a label of "Copy…" passes, because "Copy" without its last
    // character, the ellipsis, is a prefix. An empty label fails at endsWith, so the length minus
    // one is not taken of an empty string.
    return shown.endsWith(QChar(0x2026)) && text.startsWith(shown.left(shown.size() - 1));
}

// Builds a connected event; whether the bar itself counts as connected is set apart from this,
// through slot_connected and slot_disconnected. The figures are passed on unchecked, so a row can
// also feed a negative rate.
QOvFakeStatusEvent eventFor(const SyncState& state)
{
    QOvFakeStatusEvent event;
    event.connected(true).metadataSyncActive(state.metadata);
    event.uploadsWaiting(state.uploads, state.uploadBytes).bandwidth(state.uploadRate, state.downloadRate);
    event.fsStatus(state.watch, state.scan);
    // The key stays "u1" from event to event, so a later state with another uploadName reaches the
    // manager as the same transfer renamed, not as a second one.
    if (state.uploads > 0)
        event.upload({L"u1", state.uploadName, 0, state.uploadBytes});
    if (state.download)
        event.download({L"d1", L"b.bin", 0, 0});
    return event;
}

// A task with a title of its own; run, it waits for the gate (when there
// is one) and finishes.
class StatusBarTestTask : public QOvTask
{
public:
    // Without a gate the task runs straight through. Tests that only hand the task to the bar do
    // not run it at all, so they pass none.
    StatusBarTestTask(const QString& title, bool canCancel, QSemaphore* gate = nullptr)
        : QOvTask(QStringLiteral("test"), title, QString(), Local), m_gate(gate)
    {
        cancellable = canCancel;
        // The tests create these tasks on the stack, so nothing else may delete them when they
        // end.
        autoDelete = false;
    }

protected:
    void run() override
    {
        // The wait has a time limit so that a test which fails before opening the gate does not
        // leave the running task blocked for good. Its result is ignored: after the limit the task
        // goes on as if let through.
        if (m_gate)
            m_gate->tryAcquire(1, kWaitMs);
        // Stands between the wait and finish(), so a cancel that arrives while the task is blocked
        // is noticed once the gate opens. The stop button test relies on this when it expects the
        // state Cancelled.
        checkCancelled();
        finish();
    }

private:
    // Not owned; the semaphore must outlive the run. The test declares it before its tasks, so it
    // is destroyed after them.
    QSemaphore* m_gate;
};

} // namespace

// Lets a SyncState travel through a test table's column and QFETCH. The macro specialises a Qt
// template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SyncState)

class QOvStatusBarTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formatRate_data();
    void formatRate();
    void formatTimeLeft_data();
    void formatTimeLeft();
    void statusText_data();
    void statusText();
    void namesAreElidedAndTakenLiterally();
    void statusLineWholeOrElidedAtEachSize_data();
    void statusLineWholeOrElidedAtEachSize();
    void quotaWarningAndSummary();
    void connectionStateAndWebLink();
    void taskLineFreezesTheTextUntilRemoved();
    void stopButtonCancelsTheShownTaskAndMovesOn();
    void webLinks();
    void upgradeWhileOfflineWarnsAndOpensNothing();
    // Runs the application's own loop: last, so that nothing runs after it.
    void closingWithoutTrayQuitsThroughTheQuitPath();

private:
    // A shell manager, not started, and a main window of its own around the
    // status bar: the bar reads the manager's status manager.
    void makeWindow();
    // Delivers one event synchronously; a test may read statusText() straight after it, while the
    // label itself can lag behind.
    void feed(const SyncState& state);
    // A started shell over the "goodone" test module, its core the fake.
    QOvShellManager* startShell(const QString& adminHost);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    std::unique_ptr<QOvFakeSdkCore> m_core;
    std::unique_ptr<QOvShellManager> m_shell;
    // Set by makeWindow alone. A started shell brings its own main window, reached through
    // m_shell->mainWindow().
    std::unique_ptr<QOvMainWindow> m_window;
    // Not owned: it belongs to the window in m_window or to the started shell's window, and
    // dangles once that window is gone.
    QOvStatusBar* m_bar = nullptr;
};

// Runs before each test function and each data row. The fake core and the box seam are in place
// before a shell is created, so that a shell started by a test finds them. A failed check here
// makes Qt Test skip the test body.
void QOvStatusBarTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_boxes = std::make_unique<QOvScriptedBoxSeam>();
    m_core = std::make_unique<QOvFakeSdkCore>();
    QVERIFY(resetSdkTestState());
}

void QOvStatusBarTest::cleanup()
{
    // The order matters: the window was built on the shell manager and goes first, then the shell,
    // and only then the fake core, the box seam and the directory that the shell may still use
    // while it shuts down.
    m_window.reset();
    m_bar = nullptr;
    m_shell.reset();
    m_core.reset();
    m_boxes.reset();
    m_dir.reset();
}

void QOvStatusBarTest::makeWindow()
{
    // The shell's path lies inside the temporary directory, so one test's files do not reach the
    // next. Since start() is not called, a test has to connect the status manager's signals to the
    // bar itself.
    m_shell = std::make_unique<QOvShellManager>(nullptr, QHash<QString, QString>{},
                                                m_dir->path() + QStringLiteral("/Brimwater"));
    m_window = std::make_unique<QOvMainWindow>(m_shell.get());
    m_window->resize(1000, 120);
    m_bar = m_window->ovStatusBar();
}

void QOvStatusBarTest::feed(const SyncState& state)
{
    // The event is a local that ends with this call, so the manager has to take what it needs from
    // it before returning.
    const QOvFakeStatusEvent event = eventFor(state);
    m_shell->statusManager()->handleStatusEvent(&event);
}

QOvShellManager* QOvStatusBarTest::startShell(const QString& adminHost)
{
    // The shell starts with its window hidden in the tray, so tests that need visible widgets call
    // show() themselves. An empty adminHost leaves out the host argument altogether.
    QHash<QString, QString> arguments{{QStringLiteral("modules"), QStringLiteral("goodone")},
                                      {QStringLiteral("startInTray"), QString()}};
    if (!adminHost.isEmpty())
        arguments.insert(QStringLiteral("adminHostName"), adminHost);
    m_shell = std::make_unique<QOvShellManager>(nullptr, arguments, m_dir->path() + QStringLiteral("/Brimwater"));
    // On failure the caller's QVERIFY sees the null pointer and stops the test, and m_bar keeps
    // its null value from cleanup.
    if (!m_shell->start())
        return nullptr;
    m_bar = m_shell->mainWindow()->ovStatusBar();
    return m_shell.get();
}

// Pins the step between units: 1000 is still told in kb/s, while 1500 becomes mb/s with the
// fraction dropped, 1 and not 2. A negative rate reads as 0.
void QOvStatusBarTest::formatRate_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("999") << qint64(999) << "999 kb/s";
    QTest::newRow("1000 stays in kb/s") << qint64(1000) << "1000 kb/s";
    QTest::newRow("1500 in whole mb/s") << qint64(1500) << "1 mb/s";
    QTest::newRow("negative") << qint64(-5) << "0 kb/s";
}

void QOvStatusBarTest::formatRate()
{
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QCOMPARE(QOvStatusBar::formatRate(rate), text);
}

// Pins both sides of each unit change. The expected texts round to the nearest unit: 89 s is 1
// minute and 90 s is 2; 3569 s is 59 minutes, but 3570 s rounds to 60 and so becomes 1 hour; 84600
// s is 23.5 hours, rounds to 24 and becomes 1 day. Below 60 s no number is given.
void QOvStatusBarTest::formatTimeLeft_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("59 s") << qint64(59) << qint64(1) << "< 1 minute remaining";
    QTest::newRow("89 s") << qint64(89) << qint64(1) << "about 1 minute to go";
    QTest::newRow("90 s") << qint64(90) << qint64(1) << "about 2 minutes to go";
    QTest::newRow("3569 s") << qint64(3569) << qint64(1) << "about 59 minutes to go";
    QTest::newRow("3570 s") << qint64(3570) << qint64(1) << "about 1 hour to go";
    QTest::newRow("23.5 h - 1 s") << qint64(84599) << qint64(1) << "about 23 hours to go";
    QTest::newRow("23.5 h") << qint64(84600) << qint64(1) << "about 1 day to go";
    QTest::newRow("3 days at 4 KB/s") << qint64(3 * 86400) << qint64(4) << "about 3 days to go";
    // No rate, no time: nothing divides by it.
    QTest::newRow("rate 0") << qint64(100) << qint64(0) << "";
    QTest::newRow("negative bytes") << qint64(-100) << qint64(1) << "< 1 minute remaining";
}

void QOvStatusBarTest::formatTimeLeft()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    // seconds × rate kilobytes take that many seconds at rate kilobytes per second.
    QCOMPARE(QOvStatusBar::formatTimeLeft(seconds * rate * 1024, rate), text);
}

// A limit of 0 means that no quota figures are sent to the bar, and -1 stands for unlimited
// storage. The states are built by copying one another and changing a field, so a change to slow
// or tenGB also changes the rows derived from them.
void QOvStatusBarTest::statusText_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<SyncState>("state");
    QTest::addColumn<QString>("text");

    const qint64 noQuota = 0;
    SyncState idle;
    SyncState metadata;
    metadata.metadata = true;
    // 7 kilobits per second are less than one whole kilobyte, so the expected text gives the
    // number of files but no time left. With one file the count goes too, and the parentheses with
    // it.
    SyncState slow;
    slow.uploads = 3;
    slow.uploadBytes = 30000;
    slow.uploadRate = 7;
    SyncState slowOne = slow;
    slowOne.uploads = 1;
    // 8000 kb/s are 1000 KB/s. 10 GB are 10485760 KB and take 10486 s, about 3 hours; 1 GB takes
    // 1049 s, which rounds to 17 minutes.
    SyncState tenGB;
    tenGB.uploads = 2;
    tenGB.uploadBytes = 10 * kGB;
    tenGB.uploadRate = 8000;
    SyncState oneFast = tenGB;
    oneFast.uploads = 1;
    SyncState scanning = tenGB;
    scanning.scan = L"/home/u/Pics";
    SyncState watching = tenGB;
    watching.watch = L"/home/u/Docs";
    // With a rate of 0 the upload is listed but not moving, so the text speaks of pending files
    // instead of an upload, in the singular for one file.
    SyncState pendingOne;
    pendingOne.uploads = 1;
    SyncState pendingFour;
    pendingFour.uploads = 4;
    SyncState badRate = slow;
    badRate.uploadRate = -80;
    SyncState nameless = slow;
    nameless.uploadName.clear();
    SyncState download;
    download.download = true;
    download.downloadRate = 900;
    SyncState downloadAndPending = download;
    downloadAndPending.uploads = 2;
    SyncState watchOnly;
    watchOnly.watch = L"/home/u/Docs";
    SyncState scanOnly;
    scanOnly.scan = L"/home/u/Pics";

    // The event reports uploads, yet the bar was not told of a connection, so the line stays
    // empty.
    QTest::newRow("offline, syncing") << false << noQuota << qint64(0) << slow << "";
    QTest::newRow("idle") << true << noQuota << qint64(0) << idle << "All files are backed up and in sync.";
    QTest::newRow("idle, over quota") << true << qint64(1000) << qint64(2000) << idle
                                      << "Some of your files are not backed up.";
    QTest::newRow("metadata") << true << noQuota << qint64(0) << metadata << "Syncing folder changes...";
    QTest::newRow("3 files at 7 kb/s: no time") << true << noQuota << qint64(0) << slow
                                                << "Uploading 'a.txt' at 7 kb/s (3 files to go)";
    QTest::newRow("1 file at 7 kb/s") << true << noQuota << qint64(0) << slowOne << "Uploading 'a.txt' at 7 kb/s";
    // 10 GB at 1000 KB/s take about 3 hours, 1 GB about 17 minutes.
    QTest::newRow("10 GB pending, 1 GB left: time for 1 GB")
        << true << 20 * kGB << 19 * kGB << tenGB << "Uploading 'a.txt' at 8 mb/s (2 files, about 17 minutes to go)";
    // 5 GB are in use, but -1 sets no bound, so the time covers the full 10 GB rather than what is
    // left of a limit.
    QTest::newRow("10 GB pending, unlimited: time for all")
        << true << qint64(-1) << 5 * kGB << tenGB << "Uploading 'a.txt' at 8 mb/s (2 files, about 3 hours to go)";
    QTest::newRow("10 GB pending, no quota yet: time for all")
        << true << noQuota << qint64(0) << oneFast << "Uploading 'a.txt' at 8 mb/s (about 3 hours to go)";
    // With no room left, a time for the pending bytes would be meaningless. The file count
    // remains, and for a single file, as in the next row, nothing follows the rate.
    QTest::newRow("over quota: files, no time") << true << qint64(1000) << qint64(2000) << tenGB
                                                << "Uploading 'a.txt' at 8 mb/s (2 files to go)";
    QTest::newRow("at the limit, one file: no time") << true << qint64(1000) << qint64(1000) << oneFast
                                                     << "Uploading 'a.txt' at 8 mb/s";
    // While the file system is being scanned or watched the totals can still grow, so the line
    // names the current file and its rate and leaves out both count and time.
    QTest::newRow("scan during uploads: no count, no time") << true << noQuota << qint64(0) << scanning
                                                            << "Uploading 'a.txt' at 8 mb/s";
    QTest::newRow("watch during uploads: no count, no time") << true << noQuota << qint64(0) << watching
                                                             << "Uploading 'a.txt' at 8 mb/s";
    QTest::newRow("1 file waiting") << true << noQuota << qint64(0) << pendingOne << "1 file pending upload";
    QTest::newRow("4 files waiting") << true << noQuota << qint64(0) << pendingFour << "4 files pending upload";
    QTest::newRow("negative rate reads as waiting") << true << noQuota << qint64(0) << badRate
                                                    << "3 files pending upload";
    QTest::newRow("no name") << true << noQuota << qint64(0) << nameless << "Uploading files at 7 kb/s (3 files to go)";
    QTest::newRow("download") << true << noQuota << qint64(0) << download << "Downloading 'b.bin' at 900 kb/s";
    // A running download is told before uploads that merely wait; the two pending files are not
    // mentioned.
    QTest::newRow("download before waiting uploads") << true << noQuota << qint64(0) << downloadAndPending
                                                     << "Downloading 'b.bin' at 900 kb/s";
    QTest::newRow("watch") << true << noQuota << qint64(0) << watchOnly << "Processing file changes in \"/home/u/Docs\"";
    QTest::newRow("scan") << true << noQuota << qint64(0) << scanOnly << "Scanning \"/home/u/Pics\" for file updates";
}

// Checks the text twice: statusText() holds the computed text at once, and the label follows later
// and may be elided.
void QOvStatusBarTest::statusText()
{
    QFETCH(bool, connected);
    QFETCH(qint64, limit);
    QFETCH(qint64, usage);
    QFETCH(SyncState, state);
    QFETCH(QString, text);

    makeWindow();
    // The connection and quota come before the event, so that the text is computed from the full
    // state when the sync start arrives.
    if (connected)
        m_bar->slot_connected();
    if (limit != 0)
        m_bar->slot_updateQuotaStatus(limit, usage);
    // One event per row means that sig_syncStart is enough here; tests that feed several states
    // also connect sig_syncStatusChange. The idle rows emit no start, and their text comes from
    // the connection.
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    feed(state);
    QCOMPARE(m_bar->statusText(), text);
    // Repaints of the line are spaced; the last text always lands.
    QTRY_VERIFY_WITH_TIMEOUT(lineShows(m_bar->statusLabel(), text), kWaitMs);
}

// A name of any length fits the line; one holding a placeholder is shown
// as it is, not filled with another part of the line.
void QOvStatusBarTest::namesAreElidedAndTakenLiterally()
{
    makeWindow();
    m_bar->slot_connected();
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    // After the first event the manager is already syncing, so the later names arrive through this
    // signal and not through a second start.
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStatusChange, m_bar,
            &QOvStatusBar::slot_syncStatusChange);

    SyncState state;
    state.uploads = 3;
    state.uploadRate = 7;
    // Filling the text with chained QString::arg calls would replace the %1 and %2 inside the name
    // with the rate or the count. The expected text shows them untouched.
    state.uploadName = L"%1 and %2.txt";
    feed(state);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Uploading '%1 and %2.txt' at 7 kb/s (3 files to go)"));

    // The name is shortened inside the sentence, so the closing quote, rate and count survive at
    // the end. Eliding the finished sentence instead would cut those off.
    state.uploadName = std::wstring(10000, L'n');
    feed(state);
    const QString text = m_bar->statusText();
    QVERIFY(text.startsWith(QLatin1String("Uploading 'n")));
    QVERIFY(text.endsWith(QLatin1String("' at 7 kb/s (3 files to go)")));
    QVERIFY(text.contains(QChar(0x2026)));
    // The text itself is bounded in pixels, measured in the label's font, whatever the width of
    // the window.
    QVERIFY2(QFontMetrics(m_bar->statusLabel()->font()).horizontalAdvance(text) < 600, qPrintable(text));

    // Folder paths go through the same shortening, here checked by the ellipsis and a length far
    // below the 10000 characters fed.
    SyncState folder;
    folder.watch = L"/" + std::wstring(10000, L'd');
    feed(folder);
    QVERIFY(m_bar->statusText().contains(QChar(0x2026)));
    QVERIFY(m_bar->statusText().size() < 500);
}

void QOvStatusBarTest::statusLineWholeOrElidedAtEachSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1040x700") << QSize(1040, 700);
    QTest::newRow("800x600") << QSize(800, 600);
}

// An upload of a file with a 200-character name, the storage bar showing,
// in windows of two common sizes: the line starts with what it says and
// ends elided, and no text of the bar is cut.
void QOvStatusBarTest::statusLineWholeOrElidedAtEachSize()
{
    QFETCH(QSize, size);
    makeWindow();
    m_bar->slot_connected();
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStatusChange, m_bar,
            &QOvStatusBar::slot_syncStatusChange);
    // 2 GB of storage with 1000 MB used leaves 1048 MB, so the 500 MB upload below fits, and the
    // quota widget takes its share of the bar's width.
    m_bar->slot_updateQuotaStatus(qint64(2) << 30, qint64(1000) << 20);
    m_window->resize(size);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    SyncState state;
    state.uploads = 2;
    state.uploadRate = 418000;
    state.uploadBytes = qint64(500) << 20;
    // 196 letters and ".bin" make 200 characters.
    state.uploadName = std::wstring(196, L'n') + L".bin";
    feed(state);
    QLabel* line = m_bar->statusLabel();
    // The label is repainted with a delay, so its width and text are measured only after the
    // upload text has reached it.
    QTRY_VERIFY_WITH_TIMEOUT(line->text().startsWith(QLatin1String("Uploading 'n")), kWaitMs);
    QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width(),
             qPrintable(line->text()));
    // Dropping the last character removes the ellipsis; what remains must be the beginning of the
    // computed text.
    QVERIFY(m_bar->statusText().startsWith(line->text().left(line->text().size() - 1)));
    // Looks through the whole window rather than just the line, since a long line could squeeze
    // the neighbouring labels.
    const QStringList cut = ov1CutTexts(m_window.get());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    QVERIFY(!ov1SaveScreenshot(m_window.get(), QStringLiteral("QOvStatusBar_upload_%1x%2")
                                                   .arg(size.width())
                                                   .arg(size.height()))
                 .isEmpty());
}

// Follows the warning through its stages: close to the limit, over it, and no limit. Only one
// event is fed; the other changes come from the quota slot alone, so the texts must follow the
// quota without a sync event.
void QOvStatusBarTest::quotaWarningAndSummary()
{
    makeWindow();
    QCOMPARE(m_bar->summaryText(), QStringLiteral("Disconnected"));
    m_bar->slot_connected();
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    QCOMPARE(m_bar->summaryText(), QStringLiteral("All files are backed up and in sync."));

    // 1000 bytes with 950 used: 5 % left, told as less than 6 %.
    m_bar->slot_updateQuotaStatus(1000, 950);
    // The number told is the whole percent left plus one: 50 of 1000 bytes is 5 %, hence "less
    // than 6%".
    const QString near = QStringLiteral("You are close to exceeding your storage limit - less than 6% remaining.");
    QCOMPARE(m_bar->quotaWarningText(), near);
    QVERIFY(!m_bar->isOverQuota());
    // Idle, the line itself is the summary; syncing, the warning is.
    QCOMPARE(m_bar->summaryText(), QStringLiteral("All files are backed up and in sync."));
    SyncState metadata;
    metadata.metadata = true;
    feed(metadata);
    QCOMPARE(m_bar->summaryText(), near);

    // Limits of exabytes do not overflow the percentage.
    m_bar->slot_updateQuotaStatus(8'000'000'000'000'000'000LL, 7'960'000'000'000'000'000LL);
    // 40 of 8000 quadrillion bytes are left, which is 0.5 %, so the text says less than 1 %.
    // Multiplying the usage by 100 first would give about 8 * 10^20, far above the 64-bit maximum
    // of about 9.2 * 10^18.
    QCOMPARE(m_bar->quotaWarningText(),
             QStringLiteral("You are close to exceeding your storage limit - less than 1% remaining."));

    m_bar->slot_updateQuotaStatus(1000, 2000);
    QVERIFY(m_bar->isOverQuota());
    QCOMPARE(m_bar->quotaWarningText(),
             QStringLiteral("You have exceeded your storage limit - some of your files will not be backed up."));
    // Unlimited storage clears the warning even though the usage is unchanged from the exceeded
    // state before.
    m_bar->slot_updateQuotaStatus(-1, 2000);
    QCOMPARE(m_bar->quotaWarningText(), QString());
}

void QOvStatusBarTest::connectionStateAndWebLink()
{
    // Walks one bar through offline, connected, uploading and offline again. The window is shown
    // first, because isVisible() is false for a child of a hidden window, whereas isHidden()
    // reports just the widget's own state.
    makeWindow();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_bar->connectionLabel()->text(), QStringLiteral("Disconnected"));
    QCOMPARE(m_bar->connectionLabel()->toolTip(),
             QStringLiteral("Cannot connect to Brimwater servers. Brimwater Manager will automatically try to reconnect."));
    QCOMPARE(m_bar->statusText(), QString());
    QVERIFY(!ov1SaveScreenshot(m_window.get(), QStringLiteral("QOvStatusBarTest-offline")).isEmpty());

    // Set offline, the link waits for the connection.
    m_bar->setWebLink(QStringLiteral("command=gotoWeb"), QStringLiteral("Dana<b>.example.org"));
    QVERIFY(m_bar->webLinkLabel()->isHidden());
    m_bar->slot_connected();
    QCOMPARE(m_bar->connectionLabel()->text(), QStringLiteral("Connected"));
    QCOMPARE(m_bar->connectionLabel()->toolTip(), QStringLiteral("Connected to Brimwater servers"));
    QVERIFY(m_bar->webLinkLabel()->isVisible());
    // The name is the account's, shown as text, never as markup.
    QVERIFY(m_bar->webLinkLabel()->text().contains(QLatin1String("Dana&lt;b&gt;.example.org")));
    QCOMPARE(m_bar->webSiteName(), QStringLiteral("Dana<b>.example.org"));
    QCOMPARE(m_bar->statusText(), QStringLiteral("All files are backed up and in sync."));
    // Quota figures bring up the storage display and the upgrade link. With 7 GB free, the 300 MB
    // upload below fits whole, so its time is worked out for the full size.
    m_bar->slot_updateQuotaStatus(10 * kGB, 3 * kGB);
    QVERIFY(m_bar->quotaWidget()->isVisible());
    QVERIFY(m_bar->upgradeLinkLabel()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(lineShows(m_bar->statusLabel(), m_bar->statusText()), kWaitMs);
    QVERIFY(!ov1SaveScreenshot(m_window.get(), QStringLiteral("QOvStatusBarTest-connected-idle")).isEmpty());

    // A second connection without a loss in between changes nothing.
    const QString before = m_bar->statusText();
    m_bar->slot_connected();
    QCOMPARE(m_bar->statusText(), before);

    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    // 2400 kb/s are 300 KB/s; 307200 KB take 1024 s, which rounds to 17 minutes. The rate is cut
    // to 2 mb/s.
    SyncState uploading;
    uploading.uploads = 5;
    uploading.uploadBytes = 300 * 1024 * 1024;
    uploading.uploadRate = 2400;
    uploading.uploadName = L"Holiday video.mp4";
    feed(uploading);
    QCOMPARE(m_bar->statusText(),
             QStringLiteral("Uploading 'Holiday video.mp4' at 2 mb/s (5 files, about 17 minutes to go)"));
    QTRY_VERIFY_WITH_TIMEOUT(lineShows(m_bar->statusLabel(), m_bar->statusText()), kWaitMs);
    QVERIFY(!ov1SaveScreenshot(m_window.get(), QStringLiteral("QOvStatusBarTest-uploading")).isEmpty());

    // Offline: empty line, link hidden; events change nothing visible.
    m_bar->slot_disconnected();
    QCOMPARE(m_bar->statusText(), QString());
    QVERIFY(m_bar->webLinkLabel()->isHidden());
    // The upgrade link has a switch of its own, which works while offline too; losing the
    // connection hides the web link but not this one.
    m_bar->setUpgradeLinkVisible(false);
    QVERIFY(m_bar->upgradeLinkLabel()->isHidden());
    m_bar->setUpgradeLinkVisible(true);
    QVERIFY(m_bar->upgradeLinkLabel()->isVisible());
}

// A task handed to slot_updateStatusBar takes over the line, and a null pointer gives it back.
// Sync events that arrive in between are remembered rather than dropped, which the text after the
// removal proves.
void QOvStatusBarTest::taskLineFreezesTheTextUntilRemoved()
{
    makeWindow();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_bar->slot_connected();
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStart, m_bar, &QOvStatusBar::slot_syncStart);
    connect(m_shell->statusManager(), &QOvStatusManager::sig_syncStatusChange, m_bar,
            &QOvStatusBar::slot_syncStatusChange);
    SyncState metadata;
    metadata.metadata = true;
    feed(metadata);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Syncing folder changes..."));

    StatusBarTestTask copying(QStringLiteral("Copying"), true);
    copying.setProgress(QString(), QString(), 1024);
    // The tasks are passed to the bar directly and not run, so the test controls their progress by
    // itself.
    m_bar->slot_updateStatusBar(&copying);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Copying:"));
    QCOMPARE(m_bar->currentTaskText(), QStringLiteral("Copying"));
    QVERIFY(m_bar->taskProgressBar()->isVisible());
    QCOMPARE(m_bar->taskProgressBar()->maximum(), QOvTask::ProgressScale);
    QCOMPARE(m_bar->taskProgressBar()->value(), 1024);
    QVERIFY(m_bar->stopButton()->isVisible());
    QCOMPARE(m_bar->stopButton()->toolTip(), QStringLiteral("Stop Task"));
    QTRY_VERIFY_WITH_TIMEOUT(lineShows(m_bar->statusLabel(), m_bar->statusText()), kWaitMs);
    QVERIFY(!ov1SaveScreenshot(m_window.get(), QStringLiteral("QOvStatusBarTest-task-line")).isEmpty());

    // The line stays the task's while events arrive.
    SyncState uploading;
    // No time follows the count in the later text, since 7 kb/s is below one kilobyte per second.
    uploading.uploads = 2;
    uploading.uploadRate = 7;
    feed(uploading);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Copying:"));
    copying.setProgress(QString(), QString(), 2000);
    m_bar->slot_updateStatusBar(&copying);
    QCOMPARE(m_bar->taskProgressBar()->value(), 2000);

    QSignalSpy stop(m_bar, &QOvStatusBar::sig_stopTaskButtonClicked);
    // The bar merely reports the click; with no started shell to listen, the task is not cancelled
    // and the line stays its own until the null update.
    QTest::mouseClick(m_bar->stopButton(), Qt::LeftButton);
    QCOMPARE(stop.count(), 1);

    // Removed, the line is computed again at once.
    m_bar->slot_updateStatusBar(nullptr);
    // The upload was fed while the task held the line, and no event has come since, so the bar
    // must have kept the latest state.
    QCOMPARE(m_bar->statusText(), QStringLiteral("Uploading 'a.txt' at 7 kb/s (2 files to go)"));
    QVERIFY(m_bar->taskProgressBar()->isHidden());
    QVERIFY(m_bar->stopButton()->isHidden());
    QCOMPARE(m_bar->currentTaskText(), QString());

    // A task the user may not stop has no stop button.
    StatusBarTestTask measuring(QStringLiteral("Measuring"), false);
    m_bar->slot_updateStatusBar(&measuring);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Measuring:"));
    // This task was given no progress, and the bar's range is then 1 instead of ProgressScale.
    QCOMPARE(m_bar->taskProgressBar()->maximum(), 1);
    QVERIFY(m_bar->stopButton()->isHidden());
    m_bar->slot_updateStatusBar(nullptr);
}

// Through the started shell's wiring: the stop button cancels the task the
// line shows and the line moves on to the next at once; when all have
// ended the sync line is back.
void QOvStatusBarTest::stopButtonCancelsTheShownTaskAndMovesOn()
{
    QVERIFY(startShell(QString()));
    m_shell->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_shell->mainWindow()));
    // Starts with no permits, so both tasks stay blocked in run() and neither can end before the
    // button is clicked.
    QSemaphore gate;
    StatusBarTestTask copying(QStringLiteral("Copying"), true, &gate);
    StatusBarTestTask moving(QStringLiteral("Moving"), true, &gate);
    // Copying is expected on the line first, with the lower number and the earlier start.
    copying.statusBarPriority = 1;
    moving.statusBarPriority = 2;
    QSignalSpy copyingCancelled(&copying, &QOvTask::sig_taskCancelled);
    QSignalSpy movingDone(&moving, &QOvTask::sig_taskCompleted);
    m_shell->taskManager()->addTask(&copying);
    m_shell->taskManager()->addTask(&moving);
    QTRY_COMPARE_WITH_TIMEOUT(m_bar->statusText(), QStringLiteral("Copying:"), kWaitMs);
    QVERIFY(m_bar->stopButton()->isVisible());

    QTest::mouseClick(m_bar->stopButton(), Qt::LeftButton);
    // Checked without waiting: the cancel signal and the change to the next task must both happen
    // inside the click, although Copying's run() is still held at the gate.
    QCOMPARE(copyingCancelled.count(), 1);
    QCOMPARE(m_bar->statusText(), QStringLiteral("Moving:"));
    QCOMPARE(m_bar->currentTaskText(), QStringLiteral("Moving"));

    // One permit for each task; the cancelled one needs its permit too, to get out of the wait and
    // end.
    gate.release(2);
    // The signal may have come already, and wait() would then look for a further one until its
    // time ran out, so the count is tested first.
    QVERIFY(movingDone.count() == 1 || movingDone.wait(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_bar->taskProgressBar()->isHidden(), kWaitMs);
    QVERIFY(m_bar->stopButton()->isHidden());
    QCOMPARE(copying.statusSnapshot().state, int(QOvTask::Cancelled));
    // This shell was not told of a connection, so the sync line that comes back is empty.
    QCOMPARE(m_bar->statusText(), QString());
    QVERIFY(m_boxes->boxes().isEmpty());
}

// No notification area here (the test display has none): closing the
// window must end the program through its quit path, whose handler
// checkpoints the core and ends the process (recorded by the box seam).
void QOvStatusBarTest::closingWithoutTrayQuitsThroughTheQuitPath()
{
    QVERIFY(startShell(QString()));
    QVERIFY(!m_shell->trayManager()->isTrayIconVisible());
    m_shell->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_shell->mainWindow()));

    // Queued rather than called directly, so that the close happens once exec() is running; a quit
    // requested before the loop starts would have no loop to end.
    QTimer::singleShot(0, m_shell.get(), [this] { m_shell->mainWindow()->close(); });
    // Should the close not quit, the loop still ends, with another code.
    QTimer::singleShot(20000, m_shell.get(), [] { QCoreApplication::exit(7); });
    // Code 0 can come only from the quit path, since the time limit above ends the loop with 7.
    const int code = QCoreApplication::exec();
    QCOMPARE(code, 0);
    // The exit was recorded, not carried out, so the test process lives on to check that the
    // databases were checkpointed exactly once.
    QCOMPARE(m_boxes->exitCodes(), QList<int>{0});
    QCOMPARE(m_core->calls.callsTo(QStringLiteral("checkpointDatabases")).size(), 1);
}

// The status bar's web link through the shell: without a session the
// public site; signed in, the site's seed opens the exact "files" address.
void QOvStatusBarTest::webLinks()
{
    QOvTestWebSite site;
    QVERIFY(site.start());
    // Set before the shell starts, so that the addresses it builds use plain http, as the local
    // test site expects.
    QSettings().setValue(QStringLiteral("Web/AdminScheme"), QStringLiteral("http"));
    QOvOpenedUrls opened;
    QSignalSpy openedSpy(&opened, &QOvOpenedUrls::opened);
    QVERIFY(startShell(site.host()));

    // Emits the label's signal directly instead of clicking, so the test does not depend on where
    // the link is drawn.
    emit m_bar->webLinkLabel()->linkActivated(QStringLiteral("command=gotoWeb"));
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls().size(), 1, kWaitMs);
    QCOMPARE(opened.urls().first().toString(), QOvWebUtil::fallbackUrl());
    // Without a session no automatic login may be requested from the site.
    QCOMPARE(site.count(QStringLiteral("auto-login")), 0);

    // The session reaches the shell some time after it is raised, so the link is activated only
    // once the manager has it. The earlier address is cleared to let the count start from 0 again.
    m_core->client->raiseSessionCreated(m_core->session.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_shell->sdkManager()->session(), kWaitMs);
    opened.clear();
    emit m_bar->webLinkLabel()->linkActivated(QStringLiteral("command=gotoWeb"));
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls().size(), 1, kWaitMs);
    // Exactly one login request: the first, signed-out activation added none.
    QCOMPARE(site.count(QStringLiteral("auto-login")), 1);
    // The fake session signs by upper-casing; user 42, "Dana".
    QCOMPARE(opened.urls().first().toString(QUrl::FullyEncoded),
             QStringLiteral("http://%1/redirect/files/1.0/Dana/files?u=42&p=SEED-1&s=seed-1").arg(site.host()));

    // Upgrading while connected opens the signed-in upgrade page.
    m_core->client->raiseStatus(QOvFakeStatusEvent().connected(true));
    // A session alone does not count as connected; the status event raised just before brings that
    // about, and the upgrade link depends on it.
    QVERIFY(m_shell->sdkManager()->connected());
    opened.clear();
    emit m_bar->upgradeLinkLabel()->linkActivated(QStringLiteral("."));
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls().size(), 1, kWaitMs);
    QVERIFY2(opened.urls().first().path().endsWith(QLatin1String("/Dana/accountupgrade")),
             qPrintable(opened.urls().first().toString()));
    QVERIFY(m_boxes->boxes().isEmpty());
}

void QOvStatusBarTest::upgradeWhileOfflineWarnsAndOpensNothing()
{
    QOvOpenedUrls opened;
    // The host is a local port that is not meant to answer, so the shell gets a session from the
    // fake core but no connected status.
    QVERIFY(startShell(QStringLiteral("127.0.0.1:9")));
    // Signed in yet offline: the warning must come from the lacking connection, not from a lacking
    // session.
    m_core->client->raiseSessionCreated(m_core->session.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_shell->sdkManager()->session(), kWaitMs);
    QVERIFY(!m_shell->sdkManager()->connected());

    emit m_bar->upgradeLinkLabel()->linkActivated(QStringLiteral("."));
    QCOMPARE(m_boxes->boxes().size(), 1);
    QCOMPARE(m_boxes->boxes().first().title, QStringLiteral("Currently Offline"));
    QCOMPARE(m_boxes->boxes().first().kind, QOvBoxSeam::Warning);
    // Lets an address opened through a queued call arrive before the list is checked; without this
    // the empty list would prove little.
    QCoreApplication::processEvents();
    QVERIFY(opened.urls().isEmpty());
}

OV1_GUI_TEST(QOvStatusBarTest)
#include "QOvStatusBarTest.moc"
