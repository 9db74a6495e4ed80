#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "OvTestClient.h"
#include "OvTestGui.h"
#include "QOvFilesProcessOptions.h"
#include "QOvGuiTest.h"

namespace {

const char kWindow[] = "title=File Transfer Status";
// How long any wait for the program lasts: far above what a loaded machine
// takes, so that a wait that runs out means the event never came.
constexpr int kEventWaitMs = 90000;
// The driver's answer to a wait comes after the wait's own deadline.
constexpr int kAnswerMs = kEventWaitMs + 10000;
const QString kEventWait = QString::number(kEventWaitMs);
// The Uploads tab is the one shown: the downloads' table is not visible.
const char kUploads[] = "class=QOvSyncStatusTable";

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray windowDiagnostics(OvTestGui& gui)
{
    return gui.command({"windows"}) + ' ' + gui.command({"items", kUploads}) + ' ' +
           gui.command({"items", "name=FolderTree"});
}

// The program started on a home whose Documents folder it then syncs, added
// through "Add/Edit Sync Folders" as a user adds it; the folder's path.
QString startWithDocumentsSynced(OvTestGui& gui)
{
    const QString home = gui.folder() + QStringLiteral("/home");
    const QString documents = home + QStringLiteral("/Documents");
    if (!QDir().mkpath(home + QStringLiteral("/.config")) || !QDir().mkpath(documents) ||
        !writeBytes(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"))
        return QString();
    QString error;
    if (!gui.start(&error)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    // Each step waits for its event; a failure names the step.
    const QList<QStringList> steps = {
        {"wait", kEventWait, "contains", "name=statusText", "in sync"},
        {"wait", kEventWait, "contains", "class=QToolButton", "Add/Edit Sync Folders"},
        {"later", "click", "class=QToolButton"},
        {"wait", kEventWait, "find", "name=addFoldersButton"},
        {"later", "click", "name=addFoldersButton"},
        {"wait", kEventWait, "find", "item=Documents"},
        {"click", "item=Documents"},
        {"click", "name=addFoldersOk"},
        {"wait", kEventWait, "find", "name=manageFoldersOk"},
        {"click", "name=manageFoldersOk"}};
    for (const QStringList& step : steps) {
        if (!gui.ok(step, kAnswerMs)) {
            qWarning("step '%s' failed: %s", qPrintable(step.join(' ')), windowDiagnostics(gui).constData());
            return QString();
        }
    }
    // Synced once the tree shows it under this computer.
    const QRegularExpression synced(QStringLiteral("^1\\|[^|]*\\|Documents$"));
    const bool shown = QTest::qWaitFor(
        [&] { return gui.values({"items", "name=FolderTree"}).indexOf(synced) >= 0; }, kEventWaitMs);
    if (!shown) {
        qWarning("Documents never shown under this computer: %s", windowDiagnostics(gui).constData());
        return QString();
    }
    return documents;
}

// The server stopped (SIGSTOP) for the scope, and going on on every way out:
// a stopped server would not take the fixture's SIGTERM.
class FrozenServer
{
public:
    explicit FrozenServer(OvTestServer& server) : m_server(server), m_frozen(server.freeze()) {}
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    bool frozen() const { return m_frozen; }
    void thaw()
    {
        if (m_frozen)
            m_server.thaw();
        m_frozen = false;
    }

private:
    OvTestServer& m_server;
    bool m_frozen;
};

// The View menu's "File Transfer Status..." on the main window.
bool openTransferWindow(OvTestGui& gui)
{
    return gui.ok({"activate", "name=mainWindow"}) && gui.ok({"trigger", "File Transfer Status"}) &&
           gui.ok({"wait", kEventWait, "find", kWindow}, kAnswerMs);
}

// True once the uploads' list is shown and has no row.
bool uploadsEmpty(OvTestGui& gui)
{
    return gui.ok({"find", kUploads}) && gui.values({"items", kUploads}).isEmpty();
}

} // namespace

// The File Transfer Status window of the real program against ovserver: a
// file of this computer's sync folder waits among the uploads while the
// server does not answer, and its priority is chosen there.
class QOvFilesTransfersProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void fileWrittenWhileTheServerIsStoppedIsListed();
    void choosingHighKeepsTheFileListedUntilItsUpload();
};

// A file written while the server does not answer waits under Uploads with
// its size, "Normal" and its folder, before its record has reached the
// server, and leaves the list once uploaded.
void QOvFilesTransfersProcessTest::fileWrittenWhileTheServerIsStoppedIsListed()
{
    OvTestGui gui(filesProcessOptions());
    const QString documents = startWithDocumentsSynced(gui);
    QVERIFY(!documents.isEmpty());
    QVERIFY2(openTransferWindow(gui), gui.command({"windows"}).constData());
    QVERIFY(uploadsEmpty(gui));

    FrozenServer stopped(gui.server());
    QVERIFY(stopped.frozen());
    QVERIFY(writeBytes(documents + QStringLiteral("/waiting.bin"), QByteArray(300 * 1024, 'w')));
    const QStringList cells = gui.values({"wait", kEventWait, "row", kUploads, "waiting.bin", "Normal"}, kAnswerMs);
    QVERIFY2(cells.size() == 4, (gui.command({"text", "name=statusText"}) + ' ' + windowDiagnostics(gui)).constData());
    QCOMPARE(cells.value(1), QStringLiteral("300 KB"));
    QCOMPARE(cells.value(3), QDir::cleanPath(documents));
    QVERIFY(!gui.grab(QString::fromLatin1(kWindow), QStringLiteral("gui-process-files-transfer-status")).isEmpty());

    stopped.thaw();
    QVERIFY2(QTest::qWaitFor([&] { return uploadsEmpty(gui); }, kEventWaitMs), windowDiagnostics(gui).constData());
    QCOMPARE(gui.quit(), 0);
}

// "High" chosen in the waiting file's priority cell is saved with the
// file's record while the server does not answer: the row reads it back
// from there. The priority is this computer's own (never synchronised, so
// another computer cannot read it); once the server answers the file is
// uploaded, leaves the list and reaches another computer of the account.
void QOvFilesTransfersProcessTest::choosingHighKeepsTheFileListedUntilItsUpload()
{
    OvTestGui gui(filesProcessOptions());
    const QString documents = startWithDocumentsSynced(gui);
    QVERIFY(!documents.isEmpty());
    QVERIFY2(openTransferWindow(gui), gui.command({"windows"}).constData());

    FrozenServer stopped(gui.server());
    QVERIFY(stopped.frozen());
    QVERIFY(writeBytes(documents + QStringLiteral("/urgent.bin"), QByteArray(200 * 1024, 'u')));
    QVERIFY2(gui.ok({"wait", kEventWait, "row", kUploads, "urgent.bin", "Normal"}, kAnswerMs),
             windowDiagnostics(gui).constData());

    QCOMPARE(gui.values({"choose", kUploads, "urgent.bin", "High"}), QStringList{QStringLiteral("High")});
    // The cell's text comes from the saved record the core reports, not
    // from the editor.
    QVERIFY2(gui.ok({"wait", kEventWait, "row", kUploads, "urgent.bin", "|High|"}, kAnswerMs),
             windowDiagnostics(gui).constData());
    QVERIFY(!gui.grab(QString::fromLatin1(kWindow), QStringLiteral("gui-process-files-transfer-priority")).isEmpty());

    stopped.thaw();
    QVERIFY2(QTest::qWaitFor([&] { return uploadsEmpty(gui); }, kEventWaitMs), windowDiagnostics(gui).constData());
    OvTestClient laptop(gui.server());
    QVERIFY2(laptop.start(), laptop.log().c_str());
    QVERIFY2(laptop.ok("waitgroups 1 " + std::to_string(kEventWaitMs / 1000), kAnswerMs / 1000), laptop.log().c_str());
    std::string groups;
    for (const std::string& line : laptop.command("groups"))
        groups += line + "\n";
    QVERIFY2(QString::fromStdString(groups).contains(QStringLiteral(" urgent.bin")), groups.c_str());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvFilesTransfersProcessTest)
#include "QOvFilesTransfersProcessTest.moc"
