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

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QByteArray diagnostics(OvTestGui& gui)
{
    return gui.command({"windows"}) + ' ' + gui.command({"items", "name=FolderTree"});
}

} // namespace

// "Add/Edit Sync Folders" in the real program against ovserver: a folder of
// this computer's home becomes a sync folder, its file reaches the account,
// and stopping it takes it out of the tree and leaves the files on disk.
class QOvManageSyncFoldersProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void addAndStopASyncFolder();
};

void QOvManageSyncFoldersProcessTest::addAndStopASyncFolder()
{
    OvTestGui gui(filesProcessOptions());
    // The program's home, with a Documents folder it knows from the user
    // folders file.
    const QString home = gui.folder() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents")));
    QVERIFY(writeText(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"));
    const QString report = home + QStringLiteral("/Documents/report.txt");
    QVERIFY(writeText(report, QByteArray(3000, 'r')));

    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", (inSync + ' ' + diagnostics(gui)).constData());

    // The tool bar's "Add/Edit Sync Folders", then "Add Folders…".
    QVERIFY2(gui.ok({"wait", "20000", "contains", "class=QToolButton", "Add/Edit Sync Folders"}),
             (gui.command({"text", "class=QToolButton"}) + ' ' + diagnostics(gui)).constData());
    QVERIFY(gui.ok({"later", "click", "class=QToolButton"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "title=Add/Edit Sync Folders"}), diagnostics(gui).constData());
    QVERIFY(gui.ok({"later", "click", "name=addFoldersButton"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=addFoldersTree"}), diagnostics(gui).constData());
    const QByteArray documents = gui.command({"wait", "20000", "find", "item=Documents"});
    QVERIFY2(documents.startsWith("ok"), (documents + ' ' + gui.command({"items", "name=addFoldersTree"})).constData());
    QVERIFY(gui.ok({"click", "item=Documents"}));
    QVERIFY(!gui.grab(QStringLiteral("title=Add New Sync Folders"), QStringLiteral("gui-process-add-sync-folders")).isEmpty());
    QVERIFY(gui.ok({"click", "name=addFoldersOk"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=manageFoldersOk"}), diagnostics(gui).constData());
    QVERIFY(!gui.grab(QStringLiteral("title=Add/Edit Sync Folders"), QStringLiteral("gui-process-manage-sync-folders")).isEmpty());
    QVERIFY(gui.ok({"click", "name=manageFoldersOk"}));

    // The tree shows the folder under this computer.
    const auto treeShowsDocuments = [&gui]() {
        const QStringList rows = gui.values({"items", "name=FolderTree"});
        const int computer = rows.indexOf(QRegularExpression(QStringLiteral("^0\\|.*\\|Gui Test Computer \\(this computer\\)$")));
        return computer >= 0 && rows.value(computer + 1).endsWith(QStringLiteral("|Documents")) &&
               rows.value(computer + 1).startsWith(QStringLiteral("1|"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(treeShowsDocuments(), diagnostics(gui).constData(), 30000);

    // Its file reaches the account: another computer sees it.
    OvTestClient laptop(gui.server());
    QVERIFY2(laptop.start(), laptop.log().c_str());
    QVERIFY2(laptop.ok("waitgroups 1 60", 90), laptop.log().c_str());
    std::string groups;
    for (const std::string& line : laptop.command("groups"))
        groups += line + "\n";
    QVERIFY2(QString::fromStdString(groups).contains(QStringLiteral("report"), Qt::CaseInsensitive), groups.c_str());

    // Stopped: "Stop Backing Up Folder?" Yes, Ok. The tool bar's actions
    // follow the active window and the current tree row: the main window is
    // made active, as a click would on a desktop, and another row chosen
    // (by key: the list beside the tree shows a "Documents" row too).
    QVERIFY(gui.ok({"activate", "name=mainWindow"}));
    QVERIFY(gui.ok({"key", "name=FolderTree", "Down"}));
    QVERIFY(gui.ok({"later", "click", "class=QToolButton"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "title=Add/Edit Sync Folders"}), diagnostics(gui).constData());
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=stopBackupLink"}), diagnostics(gui).constData());
    QVERIFY(gui.ok({"later", "click", "name=stopBackupLink"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "title=Stop Backing Up Folder?"}), diagnostics(gui).constData());
    QVERIFY(gui.ok({"key", "title=Stop Backing Up Folder?", "Y"}));
    // The box answers its key with an animated click, a moment later: Ok
    // takes a click once the box is gone.
    QVERIFY2(gui.ok({"wait", "20000", "click", "name=manageFoldersOk"}), diagnostics(gui).constData());

    // Gone from the tree; the files stay where they were.
    QTRY_VERIFY2_WITH_TIMEOUT(!treeShowsDocuments(), diagnostics(gui).constData(), 60000);
    QFile kept(report);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(3000, 'r'));

    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvManageSyncFoldersProcessTest)
#include "QOvManageSyncFoldersProcessTest.moc"
