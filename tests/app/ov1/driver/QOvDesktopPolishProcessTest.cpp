#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtTest>

#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"
#include "QOvMnemonics.h"
#include "QOvTestTrayer.h"

using namespace QOvFilesProcess;

namespace {

// The account's quota and the other computer's file: near the limit, less
// than a tenth free.
constexpr int64_t kQuotaBytes = 400 * 1024;
constexpr int kFileBytes = 380 * 1024;
const char kTrayIcon[] = "class=QSystemTrayIconSys";

// What the tray's icon shows, read from its picture: the program's blue,
// the near-quota mark's amber, and how many colours (a plain square has one).
struct TrayLook {
    bool blue = false;
    bool amber = false;
    int colours = 0;
};

TrayLook readTray(const QString& path)
{
    TrayLook look;
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            look.blue = look.blue || (qBlue(pixel) > qRed(pixel) + 60 && qBlue(pixel) > 120);
            look.amber = look.amber || (qRed(pixel) > 200 && qGreen(pixel) > 140 && qBlue(pixel) < 90);
        }
    }
    look.colours = colours.size();
    return look;
}

// The open menu's entries ("<flags>|<text>") as the driver reads them,
// once one is open.
QStringList openMenu(OvTestGui& gui)
{
    if (!gui.ok({"wait", "10000", "popup"}))
        return {};
    return gui.values({"popup"});
}

QStringList textsOf(const QStringList& entries)
{
    QStringList texts;
    for (const QString& entry : entries)
        texts << entry.section(QLatin1Char('|'), 1);
    return texts;
}

// The entry whose text, without its mnemonic, is plain; empty when none.
QString entryFor(const QStringList& entries, const QString& plain)
{
    for (const QString& entry : entries) {
        if (entry.section(QLatin1Char('|'), 1).remove(QLatin1Char('&')) == plain)
            return entry;
    }
    return QString();
}

} // namespace

// The desktop program's looks from outside, against ovserver under the
// test display: the tray's icon in its states, the menus read from the
// keyboard with their pictures, the tool bar when another program takes
// the focus, and no splash left under the first question at a fresh start.
class QOvDesktopPolishProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void trayShowsTheProgramsPictureInEachState();
    void menusAndToolBarFromTheKeyboardAndAnotherWindow();
    void proxyQuestionAtAFreshStartLeavesNoSplash();
};

void QOvDesktopPolishProcessTest::initTestCase()
{
    // Without a session bus Qt embeds the program's icon in an XEmbed tray
    // (trayer here) instead of asking a desktop service for one.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Normal, near the quota and offline: each time the program's picture,
// each with its state's look, as the tray shows it.
void QOvDesktopPolishProcessTest::trayShowsTheProgramsPictureInEachState()
{
    QOvTestTrayer trayer;
    QString error;
    QVERIFY2(trayer.start(&error), qPrintable(error));

    OvTestGui::Options options = filesProcessOptions();
    options.artifacts += QStringLiteral("/desktop");
    options.fileQuota = kQuotaBytes;
    OvTestGui gui(options);
    QVERIFY2(gui.start(&error), qPrintable(error));
    QVERIFY2(gui.ok({"wait", "30000", "find", kTrayIcon}), gui.command({"windows"}).constData());

    // Connected (the service told the storage figures), nothing stored yet.
    QVERIFY2(gui.ok({"wait", "30000", "contains", "name=quotaText", "0 KB used"}),
             gui.command({"text", "name=quotaText"}).constData());
    QString shot = gui.grab(QLatin1String(kTrayIcon), QStringLiteral("tray-normal"));
    QVERIFY(!shot.isEmpty());
    TrayLook look = readTray(shot);
    QVERIFY2(look.colours > 10 && look.blue && !look.amber, qPrintable(shot));
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("tray-normal-screen")).isEmpty());

    // Another computer fills the account near its limit.
    const QString root = otherComputersSyncRoot(gui);
    QVERIFY(QDir().mkpath(root));
    QVERIFY(writeFile((root + QStringLiteral("/big.bin")).toStdString(), kFileBytes, 'b'));
    OvTestClient laptop(gui.server());
    laptop.setHome(QFileInfo(root).path().toStdString());
    laptop.setExtraConfig("<this_computer id=\"7004\"/>\n");
    QVERIFY2(laptop.start() && laptop.ok("fsworkspace laptop") && laptop.ok("fsroot sync " + root.toStdString()) &&
                 laptop.ok("fsstart 30", 60) && laptop.ok("fsrecord " + root.toStdString() + "/big.bin 30", 60),
             laptop.log().c_str());
    QVERIFY2(gui.ok({"wait", "30000", "contains", "name=quotaText", "20 KB free"}),
             gui.command({"text", "name=quotaText"}).constData());
    QVERIFY(QTest::qWaitFor(
        [&] {
            shot = gui.grab(QLatin1String(kTrayIcon), QStringLiteral("tray-near-quota"));
            look = readTray(shot);
            return look.amber;
        },
        20000));
    QVERIFY2(look.colours > 10 && look.blue, qPrintable(shot));
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("tray-near-quota-screen")).isEmpty());
    QCOMPARE(laptop.quit(), 0);

    // The service gone: the icon turns grey, still the program's picture.
    QCOMPARE(gui.server().stop(), 0);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     shot = gui.grab(QLatin1String(kTrayIcon), QStringLiteral("tray-offline"));
                     look = readTray(shot);
                     return !look.blue;
                 },
                 30000),
             gui.command({"text", "name=statusText"}).constData());
    QVERIFY2(look.colours > 10 && !look.amber, qPrintable(shot));
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("tray-offline-screen")).isEmpty());
    QCOMPARE(gui.quit(), 0);
}

// With a file of another computer selected: each menu bar menu and both
// context menus give each entry a letter of its own, the Edit commands
// show their pictures; then another window takes the focus and the tool
// bar stays as it was.
void QOvDesktopPolishProcessTest::menusAndToolBarFromTheKeyboardAndAnotherWindow()
{
    OvTestGui::Options options = filesProcessOptions();
    options.artifacts += QStringLiteral("/desktop");
    OvTestGui gui(options);
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersFile(gui, laptop, QStringLiteral("notes.txt")));
    QVERIFY(gui.ok({"click", "item=notes.txt"}));

    for (const char* title : {"File", "Edit", "View", "Tools", "Help"}) {
        QVERIFY(gui.ok({"menu", QLatin1String(title)}));
        const QStringList entries = openMenu(gui);
        QVERIFY2(!entries.isEmpty(), title);
        const QStringList clashes = ov1MnemonicClashes(textsOf(entries));
        QVERIFY2(clashes.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(title), clashes.join(QStringLiteral("; ")))));
        if (QLatin1String(title) == QLatin1String("Edit")) {
            for (const char* command : {"Cut", "Copy", "Paste"}) {
                const QString entry = entryFor(entries, QLatin1String(command));
                QVERIFY2(entry.section(QLatin1Char('|'), 0, 0).contains(QLatin1Char('i')),
                         qPrintable(entries.join(QStringLiteral(", "))));
            }
            QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("menu-edit")).isEmpty());
        }
        QVERIFY(gui.ok({"key", "class=QMenu", "Escape"}));
        QVERIFY(gui.ok({"wait", "10000", "find", "item=notes.txt"}));
        QVERIFY(gui.ok({"click", "item=notes.txt"}));
    }

    // The list's menu over the selected file, then the tree's over the
    // folder.
    const struct {
        const char* target;
        const char* shot;
    } menus[] = {{"item=notes.txt", "menu-list-context"}, {"item=sync", "menu-tree-context"}};
    for (const auto& menu : menus) {
        QVERIFY2(gui.ok({"context", QLatin1String(menu.target)}), menu.target);
        const QStringList entries = openMenu(gui);
        QVERIFY2(!entries.isEmpty(), gui.command({"windows"}).constData());
        const QStringList clashes = ov1MnemonicClashes(textsOf(entries));
        QVERIFY2(clashes.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(menu.target), clashes.join(QStringLiteral("; ")))));
        for (const char* command : {"Cut", "Copy"}) {
            const QString entry = entryFor(entries, QLatin1String(command));
            QVERIFY2(entry.section(QLatin1Char('|'), 0, 0).contains(QLatin1Char('i')),
                     qPrintable(entries.join(QStringLiteral(", "))));
        }
        QVERIFY(!gui.grab(QStringLiteral("screen"), QLatin1String(menu.shot)).isEmpty());
        QVERIFY(gui.ok({"key", "class=QMenu", "Escape"}));
        QVERIFY(gui.ok({"wait", "10000", "find", "item=notes.txt"}));
    }

    // The tool bar with the file selected, before and after another
    // program's window took the focus.
    QVERIFY(gui.ok({"click", "item=sync"}));
    QVERIFY(gui.ok({"wait", "10000", "find", "item=notes.txt"}));
    QVERIFY(gui.ok({"click", "item=notes.txt"}));
    const QStringList before = gui.values({"buttons", "name=FilesToobar"});
    QCOMPARE(before.size(), 3);
    QVERIFY2(before.contains(QStringLiteral("e|Add/Edit Sync Folders")) && before.contains(QStringLiteral("e|Send File")),
             qPrintable(before.join(QStringLiteral(", "))));
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another Program"));
    other.setGeometry(80, 80, 320, 200);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other, 10000));
    QVERIFY2(gui.ok({"wait", "10000", "inactive"}), gui.command({"inactive"}).constData());
    QCOMPARE(gui.values({"buttons", "name=FilesToobar"}), before);
    QVERIFY(!gui.grab(QStringLiteral("name=FilesToobar"), QStringLiteral("toolbar-another-window-active")).isEmpty());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("toolbar-another-window-active-screen")).isEmpty());
    other.close();
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

// A fresh start (no account, no computer) with the service down: the
// question about a proxy shows, and the splash is gone under it.
void QOvDesktopPolishProcessTest::proxyQuestionAtAFreshStartLeavesNoSplash()
{
    OvTestGui::Options options = filesProcessOptions();
    options.artifacts += QStringLiteral("/desktop");
    options.signIn = false;
    options.computerName.clear();
    // The check runs soon after the service failed the client, and finds
    // the service's port closed too: a proxy question.
    options.networkCheckDelayMs = 500;
    OvTestGui gui(options);
    QVERIFY2(gui.server().start(), gui.server().output().c_str());
    QString error;
    QVERIFY2(gui.prepare(&error), qPrintable(error));
    QCOMPARE(gui.server().stop(), 0);
    QVERIFY2(gui.startAgain(&error), qPrintable(error));

    const QString proxy = QStringLiteral("title=Proxy Settings Required");
    bool signedIn = false;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (gui.ok({"find", proxy}))
                         return true;
                     // Asked for the account first: the sign-in is what
                     // meets the service down.
                     if (!signedIn && gui.ok({"find", "title=Brimwater Login"})) {
                         signedIn = gui.ok({"type", "name=loginLineEditEmail", QLatin1String(OvTestServer::kUserName)}) &&
                                    gui.ok({"type", "name=loginLineEditPassword", QLatin1String(OvTestServer::kPassword)}) &&
                                    gui.ok({"press", "name=loginButtonBox", "OK"});
                     }
                     return false;
                 },
                 45000),
             gui.command({"windows"}).constData());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("proxy-question-service-down")).isEmpty());
    const QByteArray splash = gui.command({"find", "class=QOvSplashScreen"});
    QVERIFY2(!splash.startsWith("ok"), gui.command({"windows"}).constData());
    QVERIFY(gui.ok({"press", proxy, "Cancel"}));
    const int code = gui.quit();
    QVERIFY2(code == 0 || code == 1, QByteArray::number(code).constData());
}

OV1_GUI_TEST(QOvDesktopPolishProcessTest)
#include "QOvDesktopPolishProcessTest.moc"
