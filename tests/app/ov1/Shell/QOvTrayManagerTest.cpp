/*
 * Checks the tray's picture, tooltip, balloons, clicks and menu by reading back what a recording
 * icon was told to show. Most tests call startShell, which builds a shell over one test module and
 * hands the recording icon to the shell's tray manager. They then drive the tray through its
 * slots, the shell's signals or the icon's own signals, and compare the result. lookFollowsState
 * needs no shell, since the look is computed by a static function, and withoutTrayNothingHappens
 * builds its own shell without an icon.
 */
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "QOvMainWindow.h"
#include "QOvModuleInterface.h"
#include "QOvModuleProxy.h"
#include "QOvSdkManager.h"
#include "QOvShellManager.h"
#include "QOvStatusManager.h"
#include "QOvTrayIcon.h"
#include "QOvTrayManager.h"
#include "QOvGuiTest.h"
#include "QOvRecordingTrayIcon.h"
#include "QOvShellTestBed.h"

namespace {

QObject* trayModuleObject(QOvModuleProxy* proxy)
{
    // Casts by run-time type, because property() needs the QObject side of the module. The result
    // is null for a module that is no QObject, so these helpers need one that is.
    return dynamic_cast<QObject*>(proxy->module());
}

int trayClicksOf(QOvModuleProxy* proxy)
{
    // The module's call record is read as a property, so the test needs no knowledge of the
    // module's class. Entries are matched whole, and a missing property would count as 0.
    return trayModuleObject(proxy)->property("calls").toStringList().count(QStringLiteral("trayMessageClicked"));
}

// Written out in full, so that a changed wording makes lookFollowsState fail.
const QString kNearText = QStringLiteral("You are close to exceeding your storage limit.");
const QString kOverText = QStringLiteral("You have exceeded your storage limit - some of your files are not backed up.");

} // namespace

class QOvTrayManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each data row, not just around each test function, so
    // no row sees the shell of another.
    void init();
    void cleanup();

    void lookFollowsState_data();
    void lookFollowsState();
    void quotaBalloons_data();
    void quotaBalloons();
    void iconFollowsConnectionAndSync();
    void clicksOpenWindowOrTellTheModule_data();
    void clicksOpenWindowOrTellTheModule();
    void contextMenuOpensOrQuits();
    void withoutTrayNothingHappens();

private:
    // A started shell over one test module, its session in, the tray on
    // the recording icon, the module's record cleared.
    void startShell();

    // Declared before the shell, so it is destroyed after it even if cleanup has not run.
    QOvShellTestBed m_bed;
    std::unique_ptr<QOvShellManager> m_manager;
    // Not deleted by the test: it goes to the tray manager in setupTray, and cleanup merely
    // forgets the pointer once the shell is gone.
    QOvRecordingTrayIcon* m_icon = nullptr;
    // Read through a callback each time the tray asks, so a test may change it after startShell.
    QString m_quotaWarning;
};

void QOvTrayManagerTest::init()
{
    QVERIFY(m_bed.setUp());
    // Set again for each row, since quotaBalloons overwrites it.
    m_quotaWarning = QStringLiteral("Your account is nearly full.");
}

void QOvTrayManagerTest::cleanup()
{
    // The shell goes before the bed it was started from.
    m_manager.reset();
    m_icon = nullptr;
    m_bed.tearDown();
}

void QOvTrayManagerTest::startShell()
{
    m_manager = m_bed.startGoodOneShell();
    QVERIFY(m_manager);
    // The click tests rely on this hidden start: a window visible later was opened by the click.
    QVERIFY(!m_manager->mainWindow()->isVisible());

    m_icon = new QOvRecordingTrayIcon;
    QOvTrayManager* tray = m_manager->trayManager();
    tray->setupTray(m_icon);
    // The second callback captures this and not the text, which lets quotaBalloons swap the
    // warning later.
    tray->setStatusTexts([] { return QStringLiteral("Idle"); }, [this] { return m_quotaWarning; });
    // Refreshes the tooltip now that the texts have been replaced.
    tray->slot_syncStatusChange();
    QVERIFY(tray->hasTrayIcon());
}

void QOvTrayManagerTest::lookFollowsState_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("quotaLevel");
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("status");

    // The rows fix the order of the pictures: offline wins over quota, quota over syncing, syncing
    // over idle. The status text follows the quota level alone, so offline at level 2 still gives
    // the over-quota text.
    QTest::newRow("idle") << true << 0 << false << QStringLiteral("systray") << QStringLiteral("Synced");
    QTest::newRow("syncing") << true << 0 << true << QStringLiteral("systray_activity") << QStringLiteral("Synced");
    QTest::newRow("near quota beats syncing") << true << 1 << true << QStringLiteral("systray_nearquota") << kNearText;
    QTest::newRow("over quota") << true << 2 << false << QStringLiteral("systray_overquota") << kOverText;
    QTest::newRow("offline beats over quota") << false << 2 << true << QStringLiteral("systray_offline") << kOverText;
    QTest::newRow("offline") << false << 0 << false << QStringLiteral("systray_offline") << QStringLiteral("Synced");
}

void QOvTrayManagerTest::lookFollowsState()
{
    QFETCH(bool, connected);
    QFETCH(int, quotaLevel);
    QFETCH(bool, syncing);
    QFETCH(QString, image);
    QFETCH(QString, status);

    const QOvTrayLook look = QOvTrayManager::look(connected, quotaLevel, syncing, QStringLiteral("Synced"));
    QCOMPARE(look.image, QStringLiteral(":/images/%1.png").arg(image));
    QCOMPARE(look.toolTip, QStringLiteral("Brimwater - ") + status);
    // Every picture named is built in.
    QVERIFY(!QIcon(look.image).pixmap(16, 16).isNull());
}

void QOvTrayManagerTest::quotaBalloons_data()
{
    // Levels are sent in order to a tray that starts at 0. A balloon is due when the level rises
    // above the one before it.
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("warning");
    // One entry per balloon: 1 Warning, 2 Critical.
    QTest::addColumn<QList<int>>("balloons");
    QTest::addColumn<QString>("image");

    const QString text = QStringLiteral("Your account is nearly full.");
    QTest::newRow("0 to 1") << QList<int>{1} << false << text << QList<int>{1} << QStringLiteral("systray_nearquota");
    QTest::newRow("1 then 1 again") << QList<int>{1, 1} << false << text << QList<int>{1} << QStringLiteral("systray_nearquota");
    QTest::newRow("1 to 2") << QList<int>{1, 2} << false << text << QList<int>{1, 2} << QStringLiteral("systray_overquota");
    QTest::newRow("0 to 2") << QList<int>{2} << false << text << QList<int>{2} << QStringLiteral("systray_overquota");
    // The fall from 2 to 1 is silent, but it makes the next 2 a rise again, hence two Critical
    // balloons for three updates.
    QTest::newRow("2 to 1 to 2") << QList<int>{2, 1, 2} << false << text << QList<int>{2, 2} << QStringLiteral("systray_overquota");
    QTest::newRow("falling back to 0") << QList<int>{1, 0} << false << text << QList<int>{1} << QStringLiteral("systray");
    // Focus in one of the program's own windows suppresses the balloons, while the picture still
    // changes.
    QTest::newRow("our window has the focus") << QList<int>{1, 2} << true << text << QList<int>{} << QStringLiteral("systray_overquota");
    QTest::newRow("no warning text") << QList<int>{1} << false << QString() << QList<int>{} << QStringLiteral("systray_nearquota");
}

void QOvTrayManagerTest::quotaBalloons()
{
    QFETCH(QList<int>, levels);
    QFETCH(bool, focused);
    QFETCH(QString, warning);
    QFETCH(QList<int>, balloons);
    QFETCH(QString, image);

    startShell();
    m_quotaWarning = warning;
    QOvTrayManager* tray = m_manager->trayManager();
    // Without a connection the offline picture would hide the quota pictures the rows expect.
    tray->slot_connected();

    QLineEdit editor;
    if (focused) {
        editor.show();
        editor.activateWindow();
        editor.setFocus();
        // Activation arrives through the event loop, so the levels must wait until the focus is
        // really there.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QVERIFY(QApplication::focusWidget());
    }

    for (int level : levels)
        tray->slot_quotaStatusUpdated(100, 90, static_cast<QOvQuotaStatusWidget::QuotaLevel>(level));

    // Compared first: a mismatch ends the test here, so the loop below never indexes past the
    // recorded balloons.
    QCOMPARE(m_icon->balloons.size(), balloons.size());
    for (int i = 0; i < balloons.size(); ++i) {
        const QOvRecordingTrayIcon::Balloon& balloon = m_icon->balloons[i];
        QCOMPARE(balloon.title, QStringLiteral("Brimwater Alert"));
        QCOMPARE(balloon.text, warning);
        QCOMPARE(balloon.icon, balloons[i] == 1 ? QSystemTrayIcon::Warning : QSystemTrayIcon::Critical);
        QCOMPARE(balloon.timeoutMs, 10000);
    }
    // Balloon or not, the icon and tooltip show the level reached.
    QCOMPARE(m_icon->image, QStringLiteral(":/images/%1.png").arg(image));
    // Uses the last level sent, so a row needs at least one. For 1 then 0 the expected tooltip is
    // the plain Idle one.
    QCOMPARE(m_icon->toolTip, QOvTrayManager::look(true, levels.last(), false, QStringLiteral("Idle")).toolTip);
}

void QOvTrayManagerTest::iconFollowsConnectionAndSync()
{
    startShell();
    // Through the shell's own signals, as the core and the status manager send them.
    emit m_manager->sdkManager()->sig_disconnected();
    QCOMPARE(m_icon->image, QStringLiteral(":/images/systray_offline.png"));
    emit m_manager->sdkManager()->sig_connected();
    QCOMPARE(m_icon->image, QStringLiteral(":/images/systray.png"));
    emit m_manager->statusManager()->sig_syncStart();
    QCOMPARE(m_icon->image, QStringLiteral(":/images/systray_activity.png"));
    // Starting a sync changes the picture but not the text, which still comes from the startShell
    // callback.
    QCOMPARE(m_icon->toolTip, QStringLiteral("Brimwater - Idle"));

    // The signal on the next line brings the new text into the tooltip. The quota callback can be
    // left empty because this test raises no quota level.
    m_manager->trayManager()->setStatusTexts([] { return QStringLiteral("Copying 3 files"); }, {});
    emit m_manager->statusManager()->sig_syncStatusChange();
    QCOMPARE(m_icon->toolTip, QStringLiteral("Brimwater - Copying 3 files"));
    emit m_manager->statusManager()->sig_syncComplete();
    QCOMPARE(m_icon->image, QStringLiteral(":/images/systray.png"));

    // Shown once, hidden once.
    m_manager->trayManager()->showTrayIcon();
    QVERIFY(m_icon->visible);
    m_manager->trayManager()->hideTrayIcon();
    QVERIFY(!m_icon->visible);
}

void QOvTrayManagerTest::clicksOpenWindowOrTellTheModule_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("moduleClicks");
    QTest::addColumn<bool>("windowShown");

    // m: the module shows a balloon; q: a quota balloon; c: a balloon click;
    // t, d, x, r: a single, double, middle or context-menu click on the icon.
    QTest::newRow("module balloon clicked") << QStringLiteral("mc") << 1 << false;
    // The first click goes to the module and uses up its claim on the balloon, so the second opens
    // the window.
    QTest::newRow("module balloon clicked twice") << QStringLiteral("mcc") << 1 << true;
    // The newest balloon decides who gets the click: here the quota balloon takes it from the
    // module, and in the next row it is the reverse.
    QTest::newRow("later quota balloon") << QStringLiteral("mqc") << 0 << true;
    QTest::newRow("quota balloon then module's") << QStringLiteral("qmc") << 1 << false;
    QTest::newRow("single click") << QStringLiteral("t") << 0 << true;
    QTest::newRow("double click") << QStringLiteral("d") << 0 << true;
    QTest::newRow("middle click") << QStringLiteral("x") << 0 << false;
    QTest::newRow("context menu") << QStringLiteral("r") << 0 << false;
}

void QOvTrayManagerTest::clicksOpenWindowOrTellTheModule()
{
    QFETCH(QString, steps);
    QFETCH(int, moduleClicks);
    QFETCH(bool, windowShown);

    startShell();
    // value(0) gives null when no module was loaded, which the next line catches.
    QOvModuleProxy* proxy = m_manager->modules().value(0);
    QVERIFY(proxy);
    QOvTrayManager* tray = m_manager->trayManager();
    tray->slot_connected();
    for (QChar step : steps) {
        switch (step.unicode()) {
        case 'm':
            // Through the shell interface, as a module asks for it.
            proxy->showTrayMessage(QStringLiteral("Shared"), QStringLiteral("A folder was shared with you."), 5000, QSystemTrayIcon::Information);
            break;
        case 'q':
            // The level was 0 and no window has the focus, so this is a rise that shows a balloon.
            tray->slot_quotaStatusUpdated(100, 95, QOvQuotaStatusWidget::NearLimit);
            break;
        // The test emits the icon's signals itself, standing in for the user's clicks.
        case 'c': emit m_icon->sig_messageClicked(); break;
        case 't': emit m_icon->sig_activated(QSystemTrayIcon::Trigger); break;
        case 'd': emit m_icon->sig_activated(QSystemTrayIcon::DoubleClick); break;
        case 'x': emit m_icon->sig_activated(QSystemTrayIcon::MiddleClick); break;
        case 'r': emit m_icon->sig_activated(QSystemTrayIcon::Context); break;
        }
    }
    QCOMPARE(trayClicksOf(proxy), moduleClicks);
    QCOMPARE(m_manager->mainWindow()->isVisible(), windowShown);
    if (steps.contains(QLatin1Char('m'))) {
        // Found by title, not position: with steps qmc the module's balloon comes second, with mqc
        // first.
        const auto shared = std::find_if(m_icon->balloons.begin(), m_icon->balloons.end(),
                                         [](const QOvRecordingTrayIcon::Balloon& b) { return b.title == QStringLiteral("Shared"); });
        QVERIFY(shared != m_icon->balloons.end());
        QCOMPARE(shared->icon, QSystemTrayIcon::Information);
        QCOMPARE(shared->timeoutMs, 5000);
    }
}

void QOvTrayManagerTest::contextMenuOpensOrQuits()
{
    startShell();
    QVERIFY(m_icon->menu);
    QStringList texts;
    // Separators have no useful text, so a dash marks their place and the comparison covers the
    // layout too.
    for (QAction* action : m_icon->menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{QStringLiteral("&Open Brimwater Manager"), QStringLiteral("-"), QStringLiteral("&Quit")}));
    QAction* open = m_icon->menu->actions().first();
    QVERIFY(open->font().bold());
    // Open is really triggered, while Quit is compared by its text alone.
    open->trigger();
    QVERIFY(m_manager->mainWindow()->isVisible());

    // popup() returns at once, unlike exec(), so the test can go on to wait for the menu and take
    // its picture.
    m_icon->menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(m_icon->menu));
    QVERIFY(!ov1SaveScreenshot(m_icon->menu, QStringLiteral("QOvTrayManagerTest-tray-menu")).isEmpty());
    m_icon->menu->hide();
}

void QOvTrayManagerTest::withoutTrayNothingHappens()
{
    // The test needs a display without a notification area, and elsewhere it is skipped, not
    // failed.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this display has a notification area");
    // Built here and not by startShell, which would put the recording icon in place.
    m_manager = std::make_unique<QOvShellManager>(
        nullptr, QHash<QString, QString>{{QStringLiteral("modules"), QStringLiteral("goodone")}, {QStringLiteral("startInTray"), QString()}},
        m_bed.shellDataDirectory());
    QVERIFY(m_manager->start());
    QOvTrayManager* tray = m_manager->trayManager();
    QVERIFY(!tray->hasTrayIcon());
    // Balloons, quota rises, clicks and show/hide are all dropped quietly.
    tray->showTrayIcon();
    // The null argument means that no module stands behind this message.
    tray->showMessage(QStringLiteral("t"), QStringLiteral("x"), 100, QSystemTrayIcon::Information, nullptr);
    tray->slot_quotaStatusUpdated(100, 100, QOvQuotaStatusWidget::OverLimit);
    tray->slot_trayIconMessageClicked();
    tray->hideTrayIcon();
    // None of the calls above may have created an icon on the way.
    QVERIFY(!tray->hasTrayIcon());
}

OV1_GUI_TEST(QOvTrayManagerTest)
#include "QOvTrayManagerTest.moc"
