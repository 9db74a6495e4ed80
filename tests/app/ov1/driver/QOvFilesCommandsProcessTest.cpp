#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"

using namespace QOvFilesProcess;

namespace {

// What another computer's engine needs to pass a change on: the server,
// its sync, and its disk.
constexpr int kReachesDiskMs = 45000;

} // namespace

// The File menu's commands in the real program against ovserver, on the
// sync folder of another computer (ovtestclient with its engine running):
// what they do reaches that computer's disk.
class QOvFilesCommandsProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void newFolderAndRenameReachTheOtherComputer();
    void deleteRestoreAndExportKeepTheBytes();
};

// New Folder makes the folder in the account, which the other computer
// writes to its disk; the name typed in the editor renames it there.
void QOvFilesCommandsProcessTest::newFolderAndRenameReachTheOtherComputer()
{
    OvTestGui gui(filesProcessOptions());
    const QString root = otherComputersSyncRoot(gui);
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersFile(gui, laptop, QStringLiteral("notes.txt")));

    // The File menu as the list with a file selected sees it.
    QVERIFY(gui.ok({"click", "item=notes.txt"}));
    QVERIFY(gui.ok({"menu", "File"}));
    QVERIFY2(gui.ok({"wait", "10000", "find", "class=QMenu"}), gui.command({"windows"}).constData());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-files-file-menu")).isEmpty());
    QVERIFY(gui.ok({"key", "class=QMenu", "Escape"}));
    QVERIFY(gui.ok({"wait", "10000", "find", "item=notes.txt"}));
    QVERIFY(gui.ok({"click", "item=notes.txt"}));

    QVERIFY2(gui.ok({"trigger", "New Folder"}), gui.command({"windows"}).constData());
    QVERIFY2(gui.ok({"wait", "20000", "find", "name=RenameEditBox"}), listDiagnostics(gui).constData());
    const QString made = root + QStringLiteral("/New Folder");
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(made).isDir(); }, kReachesDiskMs), laptop.log().c_str());

    QVERIFY(gui.ok({"key", "name=RenameEditBox", "Ctrl+A"}));
    QVERIFY(gui.ok({"type", "name=RenameEditBox", "Made Here"}));
    QVERIFY(gui.ok({"key", "name=RenameEditBox", "Return"}));
    const QString renamed = root + QStringLiteral("/Made Here");
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(renamed).isDir() && !QFileInfo::exists(made); }, kReachesDiskMs),
             (listDiagnostics(gui) + ' ' + QByteArray::fromStdString(laptop.log())).constData());
    QVERIFY2(!waitForRow(gui, QStringLiteral("Made Here"), QStringLiteral("Folder")).isEmpty(),
             listDiagnostics(gui).constData());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

// Delete asks first, then takes the file off the other computer and into
// Deleted Files; Restore brings back the same bytes; Export/Save As writes
// them into a local folder.
void QOvFilesCommandsProcessTest::deleteRestoreAndExportKeepTheBytes()
{
    OvTestGui gui(filesProcessOptions());
    const QString root = gui.folder() + QStringLiteral("/laptop-home/sync");
    QVERIFY(QDir().mkpath(root));
    const QString report = root + QStringLiteral("/report.txt");
    QVERIFY(writeFile(report.toStdString(), 40 * 1024 + 7, 'r'));
    const QByteArray sha1 = sha1Of(report);
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersSyncFolder(gui, laptop, root.toStdString(), {QStringLiteral("report.txt")}));
    QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("Backed Up")).isEmpty(),
             listDiagnostics(gui).constData());

    // Delete, with the question that names the other computer.
    QVERIFY(gui.ok({"click", "item=report.txt"}));
    QVERIFY(gui.ok({"trigger", "Delete"}));
    const QString boxTitle = QStringLiteral("Delete File from Computer");
    QVERIFY2(gui.ok({"wait", "10000", "find", "title=" + boxTitle}), gui.command({"windows"}).constData());
    QVERIFY(!gui.grab("title=" + boxTitle, QStringLiteral("gui-process-files-delete-box")).isEmpty());
    QVERIFY(gui.ok({"press", "title=" + boxTitle, "Delete from Computer"}));
    QVERIFY2(QTest::qWaitFor([&] { return !QFileInfo::exists(report); }, kReachesDiskMs),
             (gui.command({"windows"}) + ' ' + QByteArray::fromStdString(laptop.log())).constData());
    QVERIFY2(gui.ok({"wait", "20000", "find", "item=Deleted Files"}), listDiagnostics(gui).constData());
    QVERIFY(gui.ok({"click", "item=Deleted Files"}));
    QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("|")).isEmpty(),
             listDiagnostics(gui).constData());

    // Back in the sync folder its deleted items are shown on request, and
    // Restore puts the file back where it was.
    QVERIFY(gui.ok({"click", "item=sync"}));
    QVERIFY2(gui.ok({"wait", "20000", "link", "name=OvInfoPaneLabel"}), listDiagnostics(gui).constData());
    QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("|")).isEmpty(),
             listDiagnostics(gui).constData());
    QVERIFY(gui.ok({"click", "item=report.txt"}));
    QVERIFY2(gui.ok({"wait", "10000", "trigger", "Restore"}), listDiagnostics(gui).constData());
    QVERIFY2(QTest::qWaitFor([&] { return sha1Of(report) == sha1; }, kReachesDiskMs),
             (listDiagnostics(gui) + ' ' + QByteArray::fromStdString(laptop.log())).constData());

    // Export/Save As into a folder of this computer.
    QTemporaryDir exported;
    QVERIFY(exported.isValid());
    QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("Backed Up")).isEmpty(),
             listDiagnostics(gui).constData());
    QVERIFY(gui.ok({"click", "item=report.txt"}));
    QVERIFY(gui.ok({"trigger", "Export/Save As"}));
    const QString prompt = QStringLiteral("title=Export 'report.txt' into:");
    QVERIFY2(gui.ok({"wait", "10000", "find", prompt}), gui.command({"windows"}).constData());
    QVERIFY2(gui.typeInto(QStringLiteral("name=fileNameEdit"), exported.path()),
             gui.command({"text", "name=fileNameEdit"}).constData());
    QVERIFY(gui.ok({"key", "name=fileNameEdit", "Return"}));
    const QString copy = exported.path() + QStringLiteral("/report.txt");
    QVERIFY2(QTest::qWaitFor([&] { return sha1Of(copy) == sha1; }, kReachesDiskMs), gui.command({"windows"}).constData());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvFilesCommandsProcessTest)

#include "QOvFilesCommandsProcessTest.moc"
