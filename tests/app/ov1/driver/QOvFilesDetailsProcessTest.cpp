#include <string>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QStringList>
#include <QtTest>

#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"

using namespace QOvFilesProcess;

// The details list of the real program against ovserver: another computer
// (ovtestclient) fills its sync folder, and the list shows what the
// account holds, following changes while it is shown.
class QOvFilesDetailsProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void listsAnotherComputersFilesAndFollowsThem();
    void clickingAnotherFolderSwitchesTheListing();
    void doubleClickDownloadsAndOpensAnotherComputersFile();
};

void QOvFilesDetailsProcessTest::listsAnotherComputersFilesAndFollowsThem()
{
    OvTestGui gui(filesProcessOptions());
    const std::string root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(root)));
    QVERIFY(writeFile(root + "/notes.txt", 3 * 1024 + 100, 'n'));
    QVERIFY(writeFile(root + "/song.dat", 1024 * 1024 + 5, 's'));
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersSyncFolder(gui, laptop, root, {QStringLiteral("notes.txt"), QStringLiteral("song.dat")}));

    // Name, size, type, date and status of each file, as the account holds
    // them: on the server, not on this computer.
    QStringList notes = waitForRow(gui, QStringLiteral("notes.txt"), QStringLiteral("Backed Up"));
    QVERIFY2(!notes.isEmpty(), listDiagnostics(gui).constData());
    QCOMPARE(notes.value(1), QStringLiteral("3 KB"));
    QCOMPARE(notes.value(2), QStringLiteral("Text Document"));
    const QString firstDate = notes.value(3);
    QVERIFY2(!firstDate.isEmpty(), qPrintable(notes.join(QLatin1Char('|'))));
    QCOMPARE(notes.value(4), QStringLiteral("Backed Up"));
    const QStringList song = waitForRow(gui, QStringLiteral("song.dat"), QStringLiteral("1 MB"));
    QVERIFY2(!song.isEmpty(), listDiagnostics(gui).constData());
    QCOMPARE(song.value(4), QStringLiteral("Backed Up"));
    // The Deleted Files column shows only in Deleted Files.
    QCOMPARE(notes.size(), 5);

    // A file the other computer adds while the folder is shown appears.
    QVERIFY(writeFile(root + "/added.txt", 2 * 1024, 'a'));
    QVERIFY2(laptop.ok("fsrecord " + root + "/added.txt 30", 60), laptop.log().c_str());
    QVERIFY2(!waitForRow(gui, QStringLiteral("added.txt"), QStringLiteral("2 KB")).isEmpty(),
             listDiagnostics(gui).constData());

    // A new version changes the row's size in place.
    QVERIFY(writeFile(root + "/notes.txt", 10 * 1024, 'N'));
    notes = waitForRow(gui, QStringLiteral("notes.txt"), QStringLiteral("|10 KB|"));
    QVERIFY2(!notes.isEmpty(), listDiagnostics(gui).constData());
    QVERIFY(!notes.value(3).isEmpty());
    const QStringList rows = gui.values({"items", kDetailsView});
    QCOMPARE(rows.filter(QStringLiteral("|notes.txt")).size(), 1);

    const QString picture = gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-files-details"));
    QVERIFY(!picture.isEmpty());
    QVERIFY(!QImage(picture).isNull());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

void QOvFilesDetailsProcessTest::clickingAnotherFolderSwitchesTheListing()
{
    OvTestGui gui(filesProcessOptions());
    const std::string root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(root + "/photos")));
    QVERIFY(writeFile(root + "/top.txt", 100, 't'));
    QVERIFY(writeFile(root + "/photos/beach.jpg", 5 * 1024, 'b'));
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersSyncFolder(gui, laptop, root,
                                         {QStringLiteral("top.txt"), QStringLiteral("photos/beach.jpg")}));

    // The sync folder lists its folder and its file.
    QVERIFY2(!waitForRow(gui, QStringLiteral("top.txt"), QStringLiteral("Backed Up")).isEmpty(),
             listDiagnostics(gui).constData());
    QVERIFY2(!waitForRow(gui, QStringLiteral("photos"), QStringLiteral("Folder")).isEmpty(),
             listDiagnostics(gui).constData());

    // The folder's own row in the tree: its listing replaces the other.
    QVERIFY(gui.ok({"key", "item=sync", "Right"}));
    QVERIFY2(gui.ok({"wait", "20000", "find", "item=photos"}), listDiagnostics(gui).constData());
    // The list shows a "photos" row too; the tree's is reached from the
    // current row (sync) by key, so the click cannot land in the list.
    QVERIFY(gui.ok({"key", "name=FolderTree", "Down"}));
    const QStringList beach = waitForRow(gui, QStringLiteral("beach.jpg"), QStringLiteral("5 KB"));
    QVERIFY2(!beach.isEmpty(), listDiagnostics(gui).constData());
    QCOMPARE(beach.value(4), QStringLiteral("Backed Up"));
    QVERIFY(!gui.ok({"row", kDetailsView, "top.txt", "|"}));

    QVERIFY(!gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-files-details-switch")).isEmpty());
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

namespace {

// While it lives, the desktop's opener found first on PATH is a script that
// writes the SHA-1 of the file it was asked to open (and the argument) to
// record(); with no desktop named, the program hands files to that opener.
class DetailsOpenerStandIn
{
public:
    DetailsOpenerStandIn() : m_path(qgetenv("PATH")), m_desktop(qgetenv("XDG_CURRENT_DESKTOP"))
    {
        const QString script = m_dir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        m_ready = m_dir.isValid() && file.open(QIODevice::WriteOnly) &&
                  file.write(QStringLiteral("#!/bin/sh\n"
                                            "f=\"$1\"\n"
                                            "case \"$f\" in file://*) f=\"${f#file://}\";; esac\n"
                                            "{ printf '%s\\n' \"$1\"; sha1sum < \"$f\"; } > '%1.part' && "
                                            "mv '%1.part' '%1'\n")
                                 .arg(record())
                                 .toUtf8()) > 0;
        file.close();
        m_ready = m_ready && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~DetailsOpenerStandIn()
    {
        qputenv("PATH", m_path);
        if (!m_desktop.isEmpty())
            qputenv("XDG_CURRENT_DESKTOP", m_desktop);
    }
    bool ready() const { return m_ready; }
    QString record() const { return m_dir.filePath(QStringLiteral("opened.txt")); }
    // The argument and the SHA-1 the opener saw, once it ran.
    QStringList opened() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_desktop;
    bool m_ready = false;
};

} // namespace

// A double click on a file the other computer holds downloads it with the
// progress dialog and hands the complete copy to the desktop's opener.
void QOvFilesDetailsProcessTest::doubleClickDownloadsAndOpensAnotherComputersFile()
{
    DetailsOpenerStandIn opener;
    QVERIFY(opener.ready());
    OvTestGui gui(filesProcessOptions());
    const std::string root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(root)));
    QVERIFY(writeFile(root + "/report.txt", 40 * 1024 + 7, 'r'));
    QFile original(QString::fromStdString(root + "/report.txt"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray sha1 = QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha1).toHex();
    original.close();
    OvTestClient laptop(gui.server());
    QVERIFY(openOtherComputersSyncFolder(gui, laptop, root, {QStringLiteral("report.txt")}));
    QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("Backed Up")).isEmpty(),
             listDiagnostics(gui).constData());

    QVERIFY2(gui.ok({"dclick", "item=report.txt"}), listDiagnostics(gui).constData());
    QVERIFY2(QTest::qWaitFor([&] { return opener.opened().size() == 2; }, 20000),
             (listDiagnostics(gui) + ' ' + gui.command({"windows"})).constData());
    const QStringList opened = opener.opened();
    QVERIFY2(opened.at(1).startsWith(QString::fromLatin1(sha1)), qPrintable(opened.join(QLatin1Char('|'))));
    // The opener got the local copy, not the other computer's file.
    QVERIFY2(!opened.at(0).contains(QStringLiteral("laptop-home")), qPrintable(opened.at(0)));
    QCOMPARE(laptop.quit(), 0);
    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvFilesDetailsProcessTest)

#include "QOvFilesDetailsProcessTest.moc"
