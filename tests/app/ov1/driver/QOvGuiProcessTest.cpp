#include <chrono>
#include <cstdint>
#include <string>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QtTest>

#include "OvTestClient.h"
#include "OvTestGui.h"
#include "OvTestServer.h"
#include "QOvGuiTest.h"
#include "QOvTestShellRun.h"

namespace {

OvTestGui::Options shellOptions()
{
    OvTestGui::Options options;
    options.program = QStringLiteral(OV1_SHELL_PROGRAM);
    options.modules = QStringList{QStringLiteral(OV1_TEST_MODULE)};
    options.driver = QStringLiteral(OV1_GUI_DRIVER);
    options.artifacts = QStringLiteral(OV1_TEST_ARTIFACTS_DIR);
    return options;
}

OvTestGui::Options filesOptions()
{
    OvTestGui::Options options = shellOptions();
    options.modules = QStringList{QStringLiteral(OV1_FILES_MODULE)};
    return options;
}

// The top-level rows of the folder tree, "<flags>|<text>" each, in display
// order.
QStringList treeTopRows(OvTestGui& gui)
{
    QStringList top;
    for (const QString& row : gui.values({"items", "name=FolderTree"})) {
        if (row.startsWith(QStringLiteral("0|")))
            top << row.mid(2);
    }
    return top;
}

// What a failed wait on the tree shows: its rows and the open windows (a
// box in front of the tree names itself there).
QByteArray treeDiagnostics(OvTestGui& gui)
{
    return gui.command({"items", "name=FolderTree"}) + ' ' + gui.command({"windows"});
}

// The tree's row of that name opened with the Right key on the current row,
// as a user opens it: a row shows its arrow only once its first child has
// arrived (the program loads the tree a level ahead), and the key opens
// nothing before; so it is pressed again until the row reads expanded.
bool expandCurrentTreeRow(OvTestGui& gui, const QString& name)
{
    return QTest::qWaitFor(
        [&] {
            for (const QString& row : gui.values({"items", "name=FolderTree"})) {
                const QStringList parts = row.split(QLatin1Char('|'));
                if (parts.value(2) != name)
                    continue;
                if (parts.value(1).contains(QLatin1Char('e')))
                    return true;
                gui.ok({"key", "name=FolderTree", "Right"});
                return false;
            }
            return false;
        },
        30000);
}

// The account's two service-made rows: the web archive, then Deleted Files.
const char* const kGuiDeepstoreRow = "Deepstore";
const char* const kGuiDeletedFilesRow = "Deleted Files";

// This computer's row first and current among the top-level rows, the web
// archive's row next to last and Deleted Files last, every account having
// both; empty when so, else what is wrong.
QString treeFrameProblem(OvTestGui& gui, const QString& thisComputer)
{
    const QString local = thisComputer + QStringLiteral(" (this computer)");
    const QString deepstore = QLatin1String(kGuiDeepstoreRow);
    const QString deleted = QLatin1String(kGuiDeletedFilesRow);
    for (const QString& row : {local, deepstore, deleted}) {
        if (!gui.ok({"wait", "30000", "find", "item=" + row}))
            return QStringLiteral("no row ") + row + QLatin1Char(' ') + QString::fromUtf8(treeDiagnostics(gui));
    }
    QStringList top;
    QString firstFlags;
    for (const QString& row : treeTopRows(gui)) {
        const int bar = row.indexOf(QLatin1Char('|'));
        if (top.isEmpty())
            firstFlags = row.left(bar);
        top << row.mid(bar + 1);
    }
    if (top.value(0) != local || !firstFlags.contains(QLatin1Char('c')))
        return QStringLiteral("this computer not first and current: ") + top.join(QLatin1String(", "));
    if (top.size() < 3 || top.last() != deleted || top.at(top.size() - 2) != deepstore)
        return QStringLiteral("not ") + deepstore + QStringLiteral(" then ") + deleted + QStringLiteral(" last: ") +
               top.join(QLatin1String(", "));
    if (top.count(deleted) != 1 || top.count(deepstore) != 1)
        return QStringLiteral("a service row twice: ") + top.join(QLatin1String(", "));
    return QString();
}

} // namespace

// The built program as a real process against ovserver, driven and read
// from outside through the test-only driver plug-in.
class QOvGuiProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void shellAloneAnswersSignsInAndIsGrabbed();
    void filesModuleLoadsAndSignsInFromTheArguments();
    void filesTreeShowsTheAccountsComputersAndTheirFolders();
    void runClientStartsTheFilesModuleAndQuittingStopsTheService();
};

void QOvGuiProcessTest::shellAloneAnswersSignsInAndIsGrabbed()
{
    OvTestGui gui(shellOptions());
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));

    QVERIFY2(gui.ok({"wait", "30000", "find", "name=mainWindow"}), gui.command({"windows"}).constData());
    QVERIFY(gui.values({"windows"}).join(QLatin1Char(' ')).contains(QStringLiteral("QOvMainWindow|mainWindow|")));
    // Signed in: the status bar reports the account's state.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", inSync.constData());
    QCOMPARE(gui.values({"text", "name=statusText"}).value(0), QStringLiteral("All files are backed up and in sync."));
    QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                        std::chrono::seconds(5)),
             gui.server().output().c_str());

    const QString window = gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-main-window"));
    QVERIFY(!window.isEmpty());
    QVERIFY(!QImage(window).isNull());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-screen")).isEmpty());

    QCOMPARE(gui.quit(), 0);
}

void QOvGuiProcessTest::filesModuleLoadsAndSignsInFromTheArguments()
{
    OvTestGui gui(filesOptions());
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));

    // The module signs in from the arguments: a sign-in dialog waiting for
    // a person would keep the status from ever reporting the account.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", (inSync + ' ' + gui.command({"windows"})).constData());
    QVERIFY2(gui.ok({"find", "title=Brimwater Manager"}), gui.command({"windows"}).constData());
    QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                        std::chrono::seconds(5)),
             gui.server().output().c_str());
    QVERIFY(!gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-files")).isEmpty());

    QCOMPARE(gui.quit(), 0);
}

void QOvGuiProcessTest::filesTreeShowsTheAccountsComputersAndTheirFolders()
{
    OvTestGui::Options options = filesOptions();
    OvTestGui gui(options);
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));
    QString problem = treeFrameProblem(gui, options.computerName);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Another computer of the account, with a sync folder holding a folder
    // its engine found on disk.
    const std::string home = (gui.folder() + QStringLiteral("/laptop-home")).toStdString();
    const std::string root = home + "/sync";
    QVERIFY(QDir().mkpath(QString::fromStdString(root + "/photos")));
    OvTestClient laptop(gui.server());
    laptop.setHome(home);
    laptop.setExtraConfig("<this_computer id=\"7003\"/>\n");
    QVERIFY2(laptop.start(), laptop.log().c_str());
    QVERIFY2(laptop.ok("fsworkspace laptop"), laptop.log().c_str());
    QVERIFY2(laptop.ok("fsroot sync " + root), laptop.log().c_str());
    QVERIFY2(laptop.ok("fsstart 30", 60), laptop.log().c_str());
    QVERIFY2(laptop.ok("fsrecord " + root + "/photos 30", 60), laptop.log().c_str());
    QVERIFY2(laptop.ok("fsidle 30", 60), laptop.log().c_str());

    // The computer's row arrives among the others, its sync folder under it
    // once expanded, and the folder inside on the sync folder's expand.
    QVERIFY2(gui.ok({"wait", "30000", "find", "item=laptop"}), treeDiagnostics(gui).constData());
    problem = treeFrameProblem(gui, options.computerName);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Each row is clicked in the tree, which has the focus then: the list
    // beside it shows the current row's folders too.
    QVERIFY(gui.ok({"click", "item=laptop"}));
    QVERIFY2(expandCurrentTreeRow(gui, QStringLiteral("laptop")), treeDiagnostics(gui).constData());
    QVERIFY(gui.ok({"click", "item=sync"}));
    QVERIFY2(expandCurrentTreeRow(gui, QStringLiteral("sync")), treeDiagnostics(gui).constData());
    QVERIFY2(gui.ok({"wait", "30000", "row", "name=FolderTree", "photos", "photos"}), treeDiagnostics(gui).constData());
    // photos lies under sync, under laptop: depths 0, 1, 2 in a row.
    QStringList path;
    for (const QString& row : gui.values({"items", "name=FolderTree"})) {
        const QStringList parts = row.split(QLatin1Char('|'));
        if (parts.value(2) == QLatin1String("laptop") || parts.value(2) == QLatin1String("sync") ||
            parts.value(2) == QLatin1String("photos"))
            path << parts.value(0) + QLatin1Char(' ') + parts.value(2);
    }
    QCOMPARE(path, (QStringList{QStringLiteral("0 laptop"), QStringLiteral("1 sync"), QStringLiteral("2 photos")}));

    const QString picture = gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-files-tree"));
    QVERIFY(!picture.isEmpty());
    QVERIFY(!QImage(picture).isNull());

    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

void QOvGuiProcessTest::runClientStartsTheFilesModuleAndQuittingStopsTheService()
{
    OvTestGui gui(filesOptions());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("RUN_USER"), QLatin1String(OvTestServer::kUserName));
    extra.insert(QStringLiteral("RUN_PASSWORD"), QLatin1String(OvTestServer::kPassword));
    extra.insert(QStringLiteral("RUN_COMPUTER"), QStringLiteral("Run Computer"));
    QProcess script;
    QString error;
    // The script keeps the client's data home in the build folder.
    const uint16_t port = gui.startRunClient(
        script, QStringLiteral(OV_RUN_CLIENT_SCRIPT), extra,
        [](const QString& build, uint16_t servicePort) {
            return ov1WriteServiceCoreConf(build + QStringLiteral("/run-client/data"), servicePort,
                                           QStringLiteral("<this_computer id=\"7002\"/>\n"));
        },
        &error);
    QVERIFY2(port != 0, qPrintable(error));
    const QString build = gui.runClientBuild();

    // Unattended: signed in from the arguments the script wrote.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", (inSync + ' ' + gui.command({"windows"})).constData());
    QVERIFY2(gui.ok({"find", "title=Brimwater Manager"}), gui.command({"windows"}).constData());
    // The script named this computer: its row leads the tree.
    const QString problem = treeFrameProblem(gui, QStringLiteral("Run Computer"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(!gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-run-client")).isEmpty());
    QFile log(build + QStringLiteral("/run-client/ovserver.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray serviceOutput = log.readAll();
    QVERIFY2(serviceOutput.contains(QByteArray("Login succeeded: ") + OvTestServer::kUserName), serviceOutput.constData());

    QVERIFY(gui.close());
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    // The script waited for its service: nothing listens on its port.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(!probe.waitForConnected(2000));
}

OV1_GUI_TEST(QOvGuiProcessTest)

#include "QOvGuiProcessTest.moc"
