#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtTest>

#include "QOvFilesProcessTestBed.h"
#include "QOvGuiTest.h"
#include "QOvTreeListing.h"

using namespace QOvFilesProcess;

namespace {

// The tree below root with each file's SHA-1.
QStringList treeSha1s(const QString& root)
{
    return qovTreeListing(root, [](const QString& path) { return QString::fromLatin1(sha1Of(path)); });
}

} // namespace

// The clipboard of the real program against ovserver, with another
// computer (ovtestclient) syncing a folder: what other programs get of a
// Copy, and what a paste of their files does.
class QOvFilesClipboardProcessTest : public QObject
{
    Q_OBJECT

private slots:
    // Copy on another computer's file: the clipboard offers other programs
    // a local file with the same content (downloaded for it), named as in
    // the account, never the other computer's own file.
    void copiedFileOfAnotherComputerIsALocalCopy()
    {
        OvTestGui gui(filesProcessOptions());
        const std::string root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(root)));
        QVERIFY(writeFile(root + "/report.txt", 40 * 1024 + 7, 'r'));
        const QByteArray sha1 = sha1Of(QString::fromStdString(root + "/report.txt"));
        OvTestClient laptop(gui.server());
        QVERIFY(openOtherComputersSyncFolder(gui, laptop, root, {QStringLiteral("report.txt")}));
        QVERIFY2(!waitForRow(gui, QStringLiteral("report.txt"), QStringLiteral("Backed Up")).isEmpty(),
                 listDiagnostics(gui).constData());

        QVERIFY2(gui.ok({"click", "item=report.txt"}), listDiagnostics(gui).constData());
        QVERIFY(gui.ok({"key", "item=report.txt", "Ctrl+C"}));
        const QStringList files = gui.values({"clipboard"}, 60000);
        QCOMPARE(files.size(), 1);
        QCOMPARE(QFileInfo(files.first()).fileName(), QStringLiteral("report.txt"));
        QVERIFY2(!files.first().contains(QStringLiteral("laptop-home")), qPrintable(files.first()));
        QCOMPARE(sha1Of(files.first()), sha1);
        QCOMPARE(laptop.quit(), 0);
        QCOMPARE(gui.quit(), 0);
    }

    // Copy on another computer's folder: other programs get one local
    // folder (never the other computer's own) whose tree holds the same
    // relative paths with the same bytes.
    void copiedFolderOfAnotherComputerKeepsItsTree()
    {
        OvTestGui gui(filesProcessOptions());
        const QString home = gui.folder() + QStringLiteral("/laptop-home");
        const QString album = home + QStringLiteral("/sync/album");
        QVERIFY(QDir().mkpath(album + QStringLiteral("/inner/deeper")));
        const struct {
            const char* path;
            int bytes;
            char fill;
        } files[] = {{"one.bin", 40 * 1024 + 7, 'o'},
                     {"note.txt", 11, 'n'},
                     {"inner/two.bin", 3 * 1024, 't'},
                     {"inner/deeper/three.txt", 1, '3'}};
        QStringList recorded;
        for (const auto& file : files) {
            QVERIFY(writeFile((album + QLatin1Char('/') + QLatin1String(file.path)).toStdString(), file.bytes,
                              file.fill));
            recorded << QStringLiteral("album/") + QLatin1String(file.path);
        }
        const QStringList expected = treeSha1s(album);
        QCOMPARE(expected.size(), int(sizeof(files) / sizeof(files[0])) + 2);
        OvTestClient laptop(gui.server());
        QVERIFY(openOtherComputersSyncFolder(gui, laptop, (home + QStringLiteral("/sync")).toStdString(), recorded));
        QVERIFY2(!waitForRow(gui, QStringLiteral("album"), QStringLiteral("album")).isEmpty(),
                 listDiagnostics(gui).constData());

        QVERIFY2(gui.ok({"click", "item=album"}), listDiagnostics(gui).constData());
        QVERIFY(gui.ok({"key", "item=album", "Ctrl+C"}));
        const QStringList handed = gui.values({"clipboard"}, 60000);
        QCOMPARE(handed.size(), 1);
        const QFileInfo folder(handed.first());
        QVERIFY2(folder.isDir() && !folder.isSymLink(), qPrintable(handed.first()));
        QCOMPARE(folder.fileName(), QStringLiteral("album"));
        QVERIFY2(!handed.first().startsWith(home), qPrintable(handed.first()));
        QVERIFY2(handed.first().contains(QStringLiteral("/ov1_clipboard/")), qPrintable(handed.first()));
        const QStringList tree = treeSha1s(handed.first());
        QVERIFY2(tree == expected, qPrintable(tree.join(' ') + QStringLiteral(" | ") + expected.join(' ')));
        QCOMPARE(laptop.quit(), 0);
        QCOMPARE(gui.quit(), 0);
    }

    // A URL list of local files put on the clipboard by another program and
    // pasted into the other computer's folder: the file is imported into
    // the account and arrives on that computer's disk.
    void pastedFileUrlsArriveOnThatComputer()
    {
        OvTestGui gui(filesProcessOptions());
        const std::string root = (gui.folder() + QStringLiteral("/laptop-home/sync")).toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(root)));
        QVERIFY(writeFile(root + "/here.txt", 100, 'h'));
        const QString outside = gui.folder() + QStringLiteral("/elsewhere/in coming.txt");
        QVERIFY(QDir().mkpath(QFileInfo(outside).path()));
        QVERIFY(writeFile(outside.toStdString(), 9 * 1024 + 3, 'i'));
        const QByteArray sha1 = sha1Of(outside);
        OvTestClient laptop(gui.server());
        QVERIFY(openOtherComputersSyncFolder(gui, laptop, root, {QStringLiteral("here.txt")}));
        QVERIFY2(!waitForRow(gui, QStringLiteral("here.txt"), QStringLiteral("Backed Up")).isEmpty(),
                 listDiagnostics(gui).constData());

        QVERIFY(gui.ok({"setclipboard", QUrl::fromLocalFile(outside).toString()}));
        QVERIFY2(gui.ok({"click", "item=here.txt"}), listDiagnostics(gui).constData());
        QVERIFY(gui.ok({"key", "item=here.txt", "Ctrl+V"}));
        QVERIFY2(!waitForRow(gui, QStringLiteral("in coming.txt"), QStringLiteral("9 KB")).isEmpty(),
                 listDiagnostics(gui).constData());
        const QString arrived = QString::fromStdString(root) + QStringLiteral("/in coming.txt");
        QVERIFY2(QTest::qWaitFor([&] { return sha1Of(arrived) == sha1; }, 60000), laptop.log().c_str());
        QCOMPARE(laptop.quit(), 0);
        QCOMPARE(gui.quit(), 0);
    }
};

OV1_GUI_TEST(QOvFilesClipboardProcessTest)

#include "QOvFilesClipboardProcessTest.moc"
