#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "QOvGuiTest.h"
#include "QOvMainWindow.h"
#include "QOvShellManager.h"
#include "QOvShellTestBed.h"
#include "QOvTestTrayer.h"
#include "QOvTrayManager.h"

namespace {

// The window X parents the widget's window to: the root until a tray
// embeds it, the tray's own window after. 0 when it cannot be asked.
uint32_t xParentOf(QWidget* widget)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    uint32_t parent = 0;
    xcb_query_tree_reply_t* reply =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, static_cast<xcb_window_t>(widget->winId())), nullptr);
    if (reply) {
        parent = reply->parent == reply->root ? 0 : reply->parent;
        free(reply);
    }
    xcb_disconnect(connection);
    return parent;
}

// Qt's own widget for an icon in an XEmbed tray.
QWidget* trayIconWidget()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->inherits("QSystemTrayIconSys"))
            return widget;
    }
    return nullptr;
}

QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// The real notification-area icon in a real tray: trayer, an XEmbed tray,
// on the test's display. Without a session bus Qt embeds its icon there
// instead of asking a desktop service for one.
class QOvTrayerRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void iconShowsInTheTrayAfterTheFirstSession();

private:
    QOvShellTestBed m_bed;
    std::unique_ptr<QOvShellManager> m_manager;
    std::unique_ptr<QOvTestTrayer> m_trayer;
};

void QOvTrayerRunTest::initTestCase()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void QOvTrayerRunTest::init()
{
    QVERIFY(m_bed.setUp());
    // The session comes when the test says so.
    m_bed.core->sessionOnConnect = false;
}

void QOvTrayerRunTest::cleanup()
{
    m_manager.reset();
    m_trayer.reset();
    m_bed.tearDown();
}

void QOvTrayerRunTest::iconShowsInTheTrayAfterTheFirstSession()
{
    QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(), "the test display has a tray before trayer runs");
    m_trayer = std::make_unique<QOvTestTrayer>();
    QString error;
    QVERIFY2(m_trayer->start(&error), qPrintable(error));

    m_manager = std::make_unique<QOvShellManager>(
        nullptr, QHash<QString, QString>{{QStringLiteral("modules"), QStringLiteral("goodone")}, {QStringLiteral("startInTray"), QString()}},
        m_bed.shellDataDirectory());
    QVERIFY(m_manager->start());
    QOvTrayManager* tray = m_manager->trayManager();
    QVERIFY(tray->hasTrayIcon());
    QCoreApplication::processEvents();
    QVERIFY(!tray->isTrayIconVisible());

    m_bed.core->client->raiseSessionCreated(m_bed.core->session.get());
    QTRY_VERIFY_WITH_TIMEOUT(tray->isTrayIconVisible(), 10000);
    // Embedded in trayer's window, not a window of its own.
    QWidget* icon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconWidget()) && icon->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(xParentOf(icon) != 0, 10000);

    auto* systemIcon = tray->findChild<QSystemTrayIcon*>();
    QVERIFY(systemIcon && systemIcon->contextMenu());
    QMenu* menu = systemIcon->contextMenu();
    QCOMPARE(menuTexts(menu), (QStringList{QStringLiteral("&Open Brimwater Manager"), QStringLiteral("-"), QStringLiteral("&Quit")}));
    // A right click on the icon in the tray opens that menu.
    QTest::mouseClick(icon, Qt::RightButton, Qt::NoModifier, icon->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(!ov1SaveScreenScreenshot(QStringLiteral("QOvTrayerRunTest-tray-menu")).isEmpty());
    menu->hide();

    // With the icon in a tray, closing the window only puts it there.
    m_manager->showMainWindow();
    QOvMainWindow* window = m_manager->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->close();
    QVERIFY(!window->isVisible());
    QVERIFY(window->inTray());
    QVERIFY(tray->isTrayIconVisible());
    QVERIFY(m_bed.boxes->exitCodes().isEmpty());
}

OV1_GUI_TEST(QOvTrayerRunTest)
#include "QOvTrayerRunTest.moc"
