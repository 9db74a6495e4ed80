#include <functional>
#include <string>
#include <utility>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "OvTestClient.h"
#include "OvTestGui.h"
#include "OvTestServer.h"
#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"
#include "QOvTestShellRun.h"

using namespace QOvFilesProcess;

namespace {

const char kComputer[] = "Journey PC";
const char kFileName[] = "journey.bin";
// Upload, another computer's download and a restore each cross the server
// and an engine: generous, yet well inside the case's minute.
constexpr int kSyncMs = 30000;

// Random bytes: a file of one repeated byte would hide a block sent twice
// or out of order.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A first start as a user makes it: no account and no computer in the
// arguments, a home whose user folders file names a Documents folder.
OvTestGui::Options journeyOptions()
{
    OvTestGui::Options options = filesProcessOptions();
    options.artifacts += QStringLiteral("/journey");
    options.signIn = false;
    options.computerName.clear();
    return options;
}

bool makeHome(OvTestGui& gui)
{
    const QString home = gui.folder() + QStringLiteral("/home");
    return QDir().mkpath(home + QStringLiteral("/.config")) && QDir().mkpath(home + QStringLiteral("/Documents")) &&
           writeBytes(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

QString documentsOf(OvTestGui& gui)
{
    return gui.folder() + QStringLiteral("/home/Documents");
}

QByteArray diagnostics(OvTestGui& gui)
{
    return gui.command({"windows"}) + ' ' + listDiagnostics(gui);
}

// A numbered picture of the whole display for every step, so that a reader
// can follow the run (and see where a failed one stopped).
class Steps
{
public:
    Steps(OvTestGui& gui, QString prefix) : m_gui(gui), m_prefix(std::move(prefix)) {}

    void shot(const QString& what)
    {
        const QString name = QStringLiteral("%1-%2-%3").arg(m_prefix).arg(++m_count, 2, 10, QLatin1Char('0')).arg(what);
        if (m_gui.grab(QStringLiteral("screen"), name).isEmpty())
            qWarning("no screenshot %s", qPrintable(name));
    }

    // Waits for the condition; a picture of what the display shows when it
    // never holds.
    bool waitFor(const std::function<bool()>& condition, int ms, const QString& what)
    {
        if (QTest::qWaitFor(condition, ms))
            return true;
        shot(what + QStringLiteral("-timed-out"));
        return false;
    }

private:
    OvTestGui& m_gui;
    QString m_prefix;
    int m_count = 0;
};

// The tree's rows show this computer under its name with the Documents
// folder as its first child.
bool treeShowsComputerWithDocuments(OvTestGui& gui)
{
    const QStringList rows = gui.values({"items", "name=FolderTree"});
    const int computer =
        rows.indexOf(QRegularExpression(QStringLiteral("^0\\|.*\\|Journey PC \\(this computer\\)$")));
    return computer >= 0 && rows.value(computer + 1).startsWith(QStringLiteral("1|")) &&
           rows.value(computer + 1).endsWith(QStringLiteral("|Documents"));
}

// The wizard's first page: the demo account signed in with Ok.
void signIn(OvTestGui& gui, Steps& steps)
{
    QVERIFY2(gui.ok({"wait", "30000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
    steps.shot(QStringLiteral("login"));
    QVERIFY(gui.ok({"type", "name=loginLineEditEmail", QLatin1String(OvTestServer::kUserName)}));
    QVERIFY(gui.ok({"type", "name=loginLineEditPassword", QLatin1String(OvTestServer::kPassword)}));
    steps.shot(QStringLiteral("login-typed"));
    QVERIFY2(gui.ok({"press", "name=loginButtonBox", "OK"}), gui.command({"text", "name=loginButtonBox"}).constData());
}

// From the naming page to the main window: the computer named, Documents
// chosen through Add Folders, the information pages passed.
void nameAndChooseDocuments(OvTestGui& gui, Steps& steps)
{
    const QByteArray naming = gui.command({"wait", "30000", "find", "title=Name Your Computer"});
    QVERIFY2(naming.startsWith("ok"), (naming + ' ' + gui.command({"windows"})).constData());
    QVERIFY(gui.ok({"key", "name=nameLineEdit", "Ctrl+A"}));
    QVERIFY(gui.ok({"type", "name=nameLineEdit", QLatin1String(kComputer)}));
    QVERIFY(gui.ok({"click", "class=QOvComputerIconsView"}));
    steps.shot(QStringLiteral("naming"));
    QVERIFY(gui.ok({"click", "name=nameComputerPushButtonOk"}));

    QVERIFY2(gui.ok({"wait", "30000", "find", "title=Set Up Sync Folders"}), gui.command({"windows"}).constData());
    steps.shot(QStringLiteral("sync-folders"));
    // The add dialog is modal: clicked from the event loop.
    QVERIFY(gui.ok({"later", "click", "name=localFoldersPushButtonAdd"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=addFoldersTree"}), gui.command({"windows"}).constData());
    const QByteArray documents = gui.command({"wait", "20000", "find", "item=Documents"});
    QVERIFY2(documents.startsWith("ok"), (documents + ' ' + gui.command({"items", "name=addFoldersTree"})).constData());
    QVERIFY(gui.ok({"click", "item=Documents"}));
    steps.shot(QStringLiteral("add-folders"));
    QVERIFY(gui.ok({"click", "name=addFoldersOk"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=localFoldersPushButtonOk"}), gui.command({"windows"}).constData());
    steps.shot(QStringLiteral("sync-folders-chosen"));
    QVERIFY(gui.ok({"click", "name=localFoldersPushButtonOk"}));

    const struct {
        const char* title;
        const char* button;
        const char* shot;
    } pages[] = {{"Start Syncing", "confirmFoldersPushButtonOk", "start-syncing"},
                 {"Mobile Access (optional)", "mobileSetupPushButtonSkip", "mobile"},
                 {"Personal Website", "webAccessPushButtonOk", "website"},
                 {"Multiple PC Sync", "multiplePCPushButtonOk", "multiple-pc"}};
    for (const auto& page : pages) {
        QVERIFY2(gui.ok({"wait", "20000", "find", QStringLiteral("title=") + QLatin1String(page.title)}),
                 gui.command({"windows"}).constData());
        steps.shot(QLatin1String(page.shot));
        QVERIFY2(gui.ok({"click", QStringLiteral("name=") + QLatin1String(page.button)}), page.button);
    }

    QVERIFY2(gui.ok({"wait", "20000", "find", "name=mainWindow"}), gui.command({"windows"}).constData());
    QTRY_VERIFY2_WITH_TIMEOUT(treeShowsComputerWithDocuments(gui), diagnostics(gui).constData(), 20000);
    steps.shot(QStringLiteral("main-window"));
}

// The Documents folder of this computer opened in the list: its row in the
// tree is clicked while the tree holds the focus, so that the list's own
// rows are not taken for it.
void openDocuments(OvTestGui& gui)
{
    const QString computer = QStringLiteral("item=%1 (this computer)").arg(QLatin1String(kComputer));
    QVERIFY2(gui.ok({"click", computer}), diagnostics(gui).constData());
    QVERIFY2(gui.ok({"click", "item=Documents"}), diagnostics(gui).constData());
}

// The first start up to a file of the given size backed up from the
// Documents folder: the wizard's way, the file written, its row read
// "Backed Up". The file's SHA-1 in *sha1.
void setUpAndBackUpAFile(OvTestGui& gui, Steps& steps, int size, QByteArray* sha1)
{
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));
    signIn(gui, steps);
    if (QTest::currentTestFailed())
        return;
    nameAndChooseDocuments(gui, steps);
    if (QTest::currentTestFailed())
        return;
    const QByteArray bytes = randomBytes(size);
    QVERIFY(writeBytes(documentsOf(gui) + QLatin1Char('/') + QLatin1String(kFileName), bytes));
    *sha1 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    openDocuments(gui);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("Backed Up")).isEmpty(),
             diagnostics(gui).constData());
    steps.shot(QStringLiteral("backed-up"));
}

// The whole program ends through the File menu's Exit, confirming a
// "Still Syncing" question if the status still shows work.
void quitFromFileMenu(OvTestGui& gui, Steps& steps)
{
    QVERIFY(gui.ok({"activate", "name=mainWindow"}));
    QVERIFY(gui.ok({"menu", "File"}));
    QVERIFY2(gui.ok({"wait", "10000", "find", "class=QMenu"}), gui.command({"windows"}).constData());
    steps.shot(QStringLiteral("file-menu"));
    // E&xit by its mnemonic, from the event loop: a question may open.
    QVERIFY(gui.ok({"later", "key", "class=QMenu", "X"}));
    const auto endedOrAsks = [&gui] {
        return gui.process().state() == QProcess::NotRunning || gui.process().waitForFinished(50) ||
               gui.ok({"find", "title=Still Syncing"}, 2000);
    };
    QVERIFY(QTest::qWaitFor(endedOrAsks, 20000));
    if (gui.process().state() != QProcess::NotRunning)
        QVERIFY(gui.ok({"press", "title=Still Syncing", "Yes"}));
    QVERIFY2(gui.process().waitForFinished(20000) || gui.process().state() == QProcess::NotRunning,
             "the program did not end after Exit");
    QCOMPARE(gui.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(gui.process().exitCode(), 0);
}

} // namespace

// A user's whole way through the real program against ovserver, one ctest
// case each: the first start's setup, a file backed up, seen and fetched by
// another computer, exported, deleted and restored, then Exit; and a second
// start of the same machine with its client data gone, where "Reinstall"
// brings the computer and its files back.
class QOvFilesJourneyProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartSetsUpBacksUpAndRestoresAFile();
    void reinstallOnTheSameComputerBringsItsFilesBack();
};

void QOvFilesJourneyProcessTest::firstStartSetsUpBacksUpAndRestoresAFile()
{
    OvTestGui gui(journeyOptions());
    QVERIFY(makeHome(gui));
    Steps steps(gui, QStringLiteral("journey"));

    // A new file in the folder is backed up.
    QByteArray sha1;
    setUpAndBackUpAFile(gui, steps, 1024 * 1024, &sha1);
    if (QTest::currentTestFailed())
        return;
    const QString file = documentsOf(gui) + QLatin1Char('/') + QLatin1String(kFileName);

    // Another computer of the account lists it and fetches the same bytes.
    {
        OvTestClient laptop(gui.server());
        laptop.setExtraConfig("<this_computer id=\"7004\"/>\n");
        QVERIFY2(laptop.start(), laptop.log().c_str());
        QVERIFY2(laptop.ok("waitgroups 1 30", 40), laptop.log().c_str());
        std::string group;
        for (const std::string& line : laptop.command("groups")) {
            if (line.size() > sizeof(kFileName) && line.compare(line.size() - (sizeof(kFileName) - 1),
                                                                 std::string::npos, kFileName) == 0)
                group = line.substr(0, line.find(' '));
        }
        QVERIFY2(!group.empty(), laptop.log().c_str());
        std::string key;
        for (const std::string& line : laptop.command("versions"))
            if (line.compare(0, group.size() + 1, group + " ") == 0)
                key = line.substr(group.size() + 1);
        QVERIFY2(!key.empty(), group.c_str());
        QVERIFY2(laptop.ok("download " + group + " " + key), laptop.log().c_str());
        QVERIFY2(laptop.ok("waitdownload " + group + " " + key + " 30", 40), laptop.log().c_str());
        const std::string copy = laptop.command("localcopy " + group + " " + key).back();
        QVERIFY2(copy.find("sha1=" + sha1.toStdString()) != std::string::npos, copy.c_str());
        QCOMPARE(laptop.quit(), 0);
    }

    // Export/Save As through the program's folder dialog into an empty
    // folder.
    const QString exportFolder = gui.folder() + QStringLiteral("/exported");
    QVERIFY(QDir().mkpath(exportFolder));
    QVERIFY(gui.ok({"click", QStringLiteral("item=") + QLatin1String(kFileName)}));
    QVERIFY(gui.ok({"trigger", "Export/Save As"}));
    const QString prompt = QStringLiteral("title=Export '%1' into:").arg(QLatin1String(kFileName));
    QVERIFY2(gui.ok({"wait", "10000", "find", prompt}), gui.command({"windows"}).constData());
    QVERIFY2(gui.typeInto(QStringLiteral("name=fileNameEdit"), exportFolder),
             gui.command({"text", "name=fileNameEdit"}).constData());
    steps.shot(QStringLiteral("export-folder"));
    QVERIFY(gui.ok({"key", "name=fileNameEdit", "Return"}));
    const QString exported = exportFolder + QLatin1Char('/') + QLatin1String(kFileName);
    QVERIFY2(steps.waitFor([&] { return sha1Of(exported) == sha1; }, kSyncMs, QStringLiteral("export")),
             diagnostics(gui).constData());
    QCOMPARE(QDir(exportFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QLatin1String(kFileName)});

    // Delete, confirmed: gone from the disk, kept under Deleted Files.
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("Backed Up")).isEmpty(),
             diagnostics(gui).constData());
    QVERIFY(gui.ok({"click", QStringLiteral("item=") + QLatin1String(kFileName)}));
    QVERIFY(gui.ok({"trigger", "Delete"}));
    const QString deleteBox = QStringLiteral("title=Delete File from Computer");
    QVERIFY2(gui.ok({"wait", "10000", "find", deleteBox}), gui.command({"windows"}).constData());
    steps.shot(QStringLiteral("delete-question"));
    QVERIFY(gui.ok({"press", deleteBox, "Delete from Computer"}));
    QVERIFY2(steps.waitFor([&] { return !QFileInfo::exists(file); }, kSyncMs, QStringLiteral("delete")),
             diagnostics(gui).constData());
    QVERIFY2(gui.ok({"wait", "20000", "find", "item=Deleted Files"}), diagnostics(gui).constData());
    QVERIFY(gui.ok({"click", "item=Deleted Files"}));
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("|")).isEmpty(), diagnostics(gui).constData());
    steps.shot(QStringLiteral("deleted-files"));

    // Back in the folder the banner's Show lists the deleted file; a double
    // click on it asks, and Ok restores the same bytes.
    openDocuments(gui);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(gui.ok({"wait", "20000", "contains", "name=OvInfoPaneLabel", "deleted"}), diagnostics(gui).constData());
    steps.shot(QStringLiteral("deleted-banner"));
    QVERIFY(gui.ok({"link", "name=OvInfoPaneLabel"}));
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("|")).isEmpty(), diagnostics(gui).constData());
    // The question is modal: the double click runs from the event loop.
    QVERIFY(gui.ok({"later", "dclick", QStringLiteral("item=") + QLatin1String(kFileName)}));
    QVERIFY2(gui.ok({"wait", "10000", "find", "title=Restore File"}), diagnostics(gui).constData());
    steps.shot(QStringLiteral("restore-question"));
    QVERIFY(gui.ok({"press", "title=Restore File", "OK"}));
    QVERIFY2(steps.waitFor([&] { return sha1Of(file) == sha1; }, kSyncMs, QStringLiteral("restore")),
             diagnostics(gui).constData());
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("Backed Up")).isEmpty(),
             diagnostics(gui).constData());
    steps.shot(QStringLiteral("restored"));

    quitFromFileMenu(gui, steps);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(processesMentioning(gui.folder()).isEmpty(),
                              qPrintable(processesMentioning(gui.folder()).join(QLatin1Char('\n'))), 10000);
    QVERIFY2(gui.server().output().find(std::string("Login succeeded: ") + OvTestServer::kUserName) != std::string::npos,
             gui.server().output().c_str());
}

void QOvFilesJourneyProcessTest::reinstallOnTheSameComputerBringsItsFilesBack()
{
    OvTestGui gui(journeyOptions());
    QVERIFY(makeHome(gui));
    Steps steps(gui, QStringLiteral("reinstall"));

    // The first life of this computer: set up, one file backed up, ended.
    QByteArray sha1;
    setUpAndBackUpAFile(gui, steps, 64 * 1024, &sha1);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(gui.quit(), 0);
    const QString file = documentsOf(gui) + QLatin1Char('/') + QLatin1String(kFileName);

    // Reinstalled: the client data folder is gone, and so is the file, which
    // the account still holds.
    QVERIFY(QDir(gui.dataHome() + QStringLiteral("/Brimwater")).removeRecursively());
    QVERIFY(QFile::remove(file));
    QString error;
    QVERIFY2(gui.startAgain(&error), qPrintable(error));
    signIn(gui, steps);
    if (QTest::currentTestFailed())
        return;

    // The account knows this computer: the wizard asks whether it was set
    // up before, and Yes takes it back as it was.
    const QByteArray reinstall = gui.command({"wait", "30000", "find", "title=Reinstall"});
    QVERIFY2(reinstall.startsWith("ok"), (reinstall + ' ' + gui.command({"windows"})).constData());
    QCOMPARE(gui.values({"text", "name=restoreRadioButtonYes"}), QStringList{QStringLiteral("Yes")});
    steps.shot(QStringLiteral("again-reinstall"));
    QVERIFY(gui.ok({"click", "name=restoreRadioButtonYes"}));
    QVERIFY(gui.ok({"click", "name=restorePushButtonOk"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=mainWindow"}), gui.command({"windows"}).constData());
    QTRY_VERIFY2_WITH_TIMEOUT(treeShowsComputerWithDocuments(gui), diagnostics(gui).constData(), 20000);
    steps.shot(QStringLiteral("again-main-window"));

    QVERIFY2(steps.waitFor([&] { return sha1Of(file) == sha1; }, kSyncMs, QStringLiteral("again-sync-down")),
             diagnostics(gui).constData());
    openDocuments(gui);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!waitForRow(gui, QLatin1String(kFileName), QStringLiteral("Backed Up")).isEmpty(),
             diagnostics(gui).constData());
    steps.shot(QStringLiteral("again-synced-down"));
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvFilesJourneyProcessTest)
#include "QOvFilesJourneyProcessTest.moc"
