#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdlib>
#include <fstream>

#include <memory>

#include "OvExportedFolder.h"
#include "OvFolderViews.h"
#include "OvPlatformAutostart.h"
#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvGuiTest.h"
#include "QOvRecordingLogger.h"
#include "QOvUiUtil.h"

namespace {

// Creates missing parent directories, so callers can name a deep path at once. A failed QVERIFY
// returns from this helper only: the failure is recorded, but the calling test carries on. The
// bytes are flushed when file goes out of scope, so they can be read once the call returns.
void writeTextFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// QTest runs the private slots in the order declared, and a slot named with _data supplies the
// rows for the slot of the same name. As the Q_OBJECT class lives in a .cpp file, the .moc include
// at the end is required.
class QOvUiUtilTest : public QObject
{
    Q_OBJECT
private slots:
    void formatSizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const qint64 kb = 1024, mb = kb * kb, gb = mb * kb;
        QTest::newRow("0") << qint64(0) << "0 KB";
        // A size from 1 to 1023 bytes shows as 1 KB, so that only an empty one reads 0 KB. Above
        // that, KB and MB are cut, not rounded: 1048575 / 1024 is 1023.99, shown as 1023 KB.
        QTest::newRow("1") << qint64(1) << "1 KB";
        QTest::newRow("1023") << qint64(1023) << "1 KB";
        QTest::newRow("1024") << kb << "1 KB";
        QTest::newRow("2^20-1") << mb - 1 << "1023 KB";
        QTest::newRow("2^20") << mb << "1 MB";
        QTest::newRow("2^30-1") << gb - 1 << "1023 MB";
        QTest::newRow("2^30") << gb << "1.0 GB";
        QTest::newRow("1.5*2^30") << gb + gb / 2 << "1.5 GB";
        // A negative size is taken as unsigned: -1 becomes 2^64-1, and divided by 2^30 that is
        // just under 2^34, which rounds to 17179869184.0.
        QTest::newRow("-1") << qint64(-1) << "17179869184.0 GB";
    }
    void formatSizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatSize(bytes), text);
    }

    void pathComparisons_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The expected code is 0 for unrelated paths, 1 for equal ones, 2 when a lies inside b and
        // 3 when b lies inside a. isPathWithin must hold for exactly 1 and 2.
        QTest::addColumn<int>("compared");
        QTest::addColumn<bool>("aWithinB");
        QTest::newRow("same") << "/a/b" << "/a/b" << 1 << true;
        QTest::newRow("inside") << "/a/b/c" << "/a/b" << 2 << true;
        QTest::newRow("outside") << "/a/b" << "/a/b/c" << 3 << false;
        // The text "/a/bc" does begin with "/a/b", but the match ends in the middle of a segment,
        // so a plain prefix test would be wrong here.
        QTest::newRow("prefix is no parent") << "/a/bc" << "/a/b" << 0 << false;
        QTest::newRow("base with separator") << "/a/b" << "/a/" << 2 << true;
        QTest::newRow("root") << "/a" << "/" << 2 << true;
        QTest::newRow("empty base") << "/a" << "" << 2 << true;
        QTest::newRow("case differs") << "/A/b" << "/a/b" << 0 << false;
        QTest::newRow("case differs inside") << "/a/B/c" << "/a/b" << 0 << false;
    }
    void pathComparisons()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, compared);
        QFETCH(bool, aWithinB);
        QCOMPARE(comparePaths(a, b), compared);
        QCOMPARE(isPathWithin(a, b), aWithinB);
    }

    // Surrogate pairs cross unit for unit; a short buffer is left untouched.
    void wideBuffers()
    {
        // U+1F600 lies outside the 16-bit range and takes two units in a QString, hence a size of
        // 4 for three characters.
        const QString text = QStringLiteral("a") + QString::fromUtf16(u"\U0001F600") + QStringLiteral("b");
        QCOMPARE(text.size(), 4);
        wchar_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        // Four units need a fifth place for the terminator, so a capacity of 4 is refused and 5 is
        // the smallest that works.
        QVERIFY(!copyToWideBuffer(text, buffer, 4));
        QCOMPARE(buffer[0], L'#');
        QVERIFY(!copyToWideBuffer(text, nullptr, 16));
        QVERIFY(copyToWideBuffer(text, buffer, 5));
        // Each half of the pair keeps its own wchar_t, even where wchar_t could hold the whole
        // character.
        QCOMPARE(static_cast<unsigned>(buffer[1]), 0xD83Du);
        QCOMPARE(static_cast<unsigned>(buffer[2]), 0xDE00u);
        QCOMPARE(buffer[4], L'\0');
        // Nothing is written past the terminator; the rest of the buffer is not padded.
        QCOMPARE(buffer[5], L'#');
        QCOMPARE(fromWideString(buffer), text);
        QCOMPARE(fromWideString(nullptr), QString());

        const QString nine = QStringLiteral("123456789");
        QVERIFY(!copyToWideBuffer(nine, buffer, 9));
        QVERIFY(copyToWideBuffer(nine, buffer, 10));
        QCOMPARE(fromWideString(buffer), nine);
    }

    void smallTexts()
    {
        QCOMPARE(priorityText(5), QString("Normal"));
        QCOMPARE(priorityText(6), QString("High"));
        // priorityName counts on another scale than priorityText: High is 1 here but 6 there.
        QCOMPARE(priorityName(1), QString("High"));
        // A slash at the very start does not split the path, so "/a" comes back whole.
        QCOMPARE(lastPathSegment("/a"), QString("/a"));
        QCOMPARE(lastPathSegment("a/b/c"), QString("c"));
        QCOMPARE(lastPathSegment("abc"), QString("abc"));
        QCOMPARE(formatRecordPair("x", "y"), QString("('x','y')"));
        QCOMPARE(chooseText(1, "one", "many"), QString("one"));
        QCOMPARE(chooseText(0, "one", "many"), QString("many"));
        QCOMPARE(stripVolumesPrefix("/Volumes/x"), QString("/Volumes/x"));
        QCOMPARE(systemDrive(), QString("/"));
    }

    // Known folders come from the user-dirs file; ours go below the user's,
    // and nowhere when the user has no such folder.
    void knownFolders()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The space in the desktop path shows that a quoted value is read to its closing quote.
        writeTextFile(config.path() + "/user-dirs.dirs",
                      "XDG_DESKTOP_DIR=\"/srv/desk top\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n");
        QCOMPARE(knownFolderPath(5, QString()), QString("/srv/desk top"));
        // Types 4 and 8 both lead to the pictures folder; the name given with type 4 is appended
        // to it.
        QCOMPARE(knownFolderPath(4, "Mobile"), QString("/srv/pics/Mobile"));
        QCOMPARE(knownFolderPath(8, QString()), QString("/srv/pics"));
        // The file has no entry for this type's folder, so the result is empty rather than a bare
        // "/Stash".
        QCOMPARE(knownFolderPath(3, "Stash"), QString());
        QCOMPARE(knownFolderPath(9, QString()), QString());
        QCOMPARE(knownFolderPath(10, QString()), QDir::homePath());
        QCOMPARE(knownFolderName(5, "x"), QString("Desktop"));
        QCOMPARE(knownFolderName(3, "Stash"), QString("Stash"));
        // These numbers stand for no folder, so even a given name must not produce a path, name or
        // icon.
        for (int type : {2, 11, -1}) {
            QCOMPARE(knownFolderName(type, "x"), QString());
            QCOMPARE(knownFolderPath(type, "x"), QString());
            QVERIFY(knownFolderIcon(type).isNull());
        }
        qputenv("XDG_CONFIG_HOME", savedConfig);

        const QStringList system = windowsPath();
        QCOMPARE(system.value(0), QString("/"));
        for (const char* folder : {"/etc", "/usr", "/var", "/proc", "/boot"})
            QVERIFY2(system.contains(folder), folder);
    }

    // The drive test speaks through the logger when it refuses a folder.
    void fixedDrivesAndTheirLog()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString sys = tree.path() + "/sys";
        // The path runs through a USB device, which is what the bus type is read from. The
        // removable flag written below is 0, so it cannot be the reason this disk is refused.
        const QString disk = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
        QVERIFY(QDir().mkpath(sys + "/" + disk + "/sdb1"));
        QVERIFY(QDir().mkpath(sys + "/dev/block"));
        writeTextFile(sys + "/" + disk + "/removable", "0\n");
        writeTextFile(sys + "/" + disk + "/sdb1/partition", "1\n");
        // The link target is relative to sys/dev/block, as in the real sysfs: two levels up is sys
        // itself.
        QVERIFY(QFile::link("../../" + disk + "/sdb1", sys + "/dev/block/8:17"));
        // The third field is the device number looked up under dev/block. 8:17 has a link there,
        // while 8:33 has none and plays a disk that is gone. Mount tables write a space as octal
        // 040, so the second mount point is "/media/usb disk".
        writeTextFile(tree.path() + "/mountinfo",
                      "25 1 0:30 / / rw - overlay overlay rw\n"
                      "30 25 8:17 / /media/usb\\040disk rw - vfat /dev/sdb1 rw\n"
                      "31 25 8:33 / /media/gone rw - ext4 /dev/sdc1 rw\n"
                      "32 25 0:40 / /mnt/nfs rw - nfs4 server:/x rw\n");
        ovplatform::DriveSources sources;
        sources.mountTable = (tree.path() + "/mountinfo").toStdString();
        sources.sysfs = sys.toStdString();

        QOvRecordingLogger logger;
        uiLogger = &logger;
        QVERIFY(isFixedDrive("/home/u", sources));
        QVERIFY(!isFixedDrive("/media/usb disk", sources));
        // The USB disk is refused at its mount point only, not for a folder below it, whereas the
        // network mount refuses its subfolders too.
        QVERIFY(isFixedDrive("/media/usb disk/photos", sources));
        QVERIFY(!isFixedDrive("/mnt/nfs/x", sources));
        QVERIFY(!isFixedDrive("/media/gone", sources));
        QCOMPARE(getDiskBusType("/media/usb disk", sources), 7);
        QCOMPARE(getDiskBusType("/", sources), 0);
        QCOMPARE(getDiskBusType("/media/gone", sources), -1);
        // The network refusal is logged at level 6, so at level 5 it is dropped, and "/mnt/nfs" is
        // absent from the lines expected below.
        logger.level = 5;
        QVERIFY(!isFixedDrive("/mnt/nfs", sources));
        // The logger is a local object, so the global pointer must be cleared before it is
        // destroyed. The next call shows that a refusal works without a logger.
        uiLogger = nullptr;
        QVERIFY(!isFixedDrive("/mnt/nfs", sources));

        // The second and third lines are alike because isFixedDrive and the direct getDiskBusType
        // call each report the missing disk. Refusing the USB disk logs nothing.
        QCOMPARE(logger.lines(), (QStringList{"6 '/mnt/nfs/x' excluded: Not a fixed drive",
                                            "5 '/media/gone' excluded: getDiskBusType failed: its disk is not in sysfs",
                                            "5 '/media/gone' excluded: getDiskBusType failed: its disk is not in sysfs"}));
    }

    // Start at login: our entry runs this program in the tray; switching it
    // off leaves every other entry alone.
    void runAtLoginRoundTrip()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        writeTextFile(config.path() + "/autostart/Other.desktop", "[Desktop Entry]\n");
        // Another program's entry in the same folder must not count as ours.
        QVERIFY(!isRunAtLogin());
        QVERIFY(setRunAtLogin(true));
        QVERIFY(isRunAtLogin());
        QFile entry(config.path() + "/autostart/Brimwater.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The path is passed through desktopExecArgument because it may need quoting. The closing
        // line break ensures that nothing follows the tray switch.
        const QString exec = QStringLiteral("Exec=") +
                             QString::fromStdString(ovplatform::desktopExecArgument(
                                 QCoreApplication::applicationFilePath().toStdString())) +
                             " -startInTray\n";
        QVERIFY2(text.contains(exec), qPrintable(text));
        QVERIFY(setRunAtLogin(false));
        QVERIFY(!isRunAtLogin());
        QVERIFY(QFile::exists(config.path() + "/autostart/Other.desktop"));
        // Called after switching off, this has to create the entry again by itself.
        QVERIFY(writeRunAtLogin());
        QVERIFY(isRunAtLogin());
        qputenv("XDG_CONFIG_HOME", savedConfig);
    }

    void throttleSetting()
    {
        // With no stored value throttling counts as on, so false is written first: reading back
        // true alone would not prove that anything was saved.
        QSettings().remove("Connection/Throttle");
        QVERIFY(readThrottleSetting());
        writeThrottleSetting(false);
        QVERIFY(!readThrottleSetting());
        writeThrottleSetting(true);
        QVERIFY(readThrottleSetting());
    }

    // Core records as log lines and texts, and a folder's mappings, through
    // the files view of the core's folder module: names exactly as the core
    // holds them (a leading U+FEFF and U+FFFE too), null accepted.
    void recordTexts()
    {
        QOvFakeCallLog log;
        QOvFakeFolderModule module(&log);
        // The escape \xFFFE ends at the "n" only because that is not a hex digit; a name starting
        // with a to f would be swallowed into it.
        const std::wstring name = std::wstring(1, wchar_t(0xFEFF)) + L"\xFFFEnotes, 'quoted'";
        QOvFakeRecord& mapped = module.addFolder(L"/f/ws/docs", name);
        mapped.root = true;
        mapped.mappings = {{L"/ws/here", L"/home/u/docs"}, {L"/ws/laptop", L"C:\\Docs"}};
        module.addFolder(L"/f/ws/lone", L"Lone");
        OV::OvFilesView* view = module.createFilesView(nullptr, nullptr);
        std::unique_ptr<OV::OvFolder> docs(view->getFolder(L"/f/ws/docs"));
        std::unique_ptr<OV::OvFolder> lone(view->getFolder(L"/f/ws/lone"));
        QVERIFY(docs && lone);

        const QString shown = QString(QChar(0xFEFF)) + QChar(0xFFFE) + QStringLiteral("notes, 'quoted'");
        QCOMPARE(recordPath(docs.get()), QStringLiteral("/f/ws/docs"));
        QCOMPARE(recordDisplayName(docs.get()), shown);
        // The label uses the path's last segment, and quotes inside the name are not escaped.
        QCOMPARE(recordDebugString(docs.get()), QStringLiteral("('docs','%1')").arg(shown));
        // Only the workspace side of each mapping is returned, in stored order, without the local
        // paths.
        QCOMPARE(folderWorkspaceMappings(docs.get()), QStringList({"/ws/here", "/ws/laptop"}));
        QCOMPARE(folderWorkspaceMappings(lone.get()), QStringList());

        QCOMPARE(recordPath(nullptr), QString());
        QCOMPARE(recordDisplayName(nullptr), QString());
        QCOMPARE(recordDebugString(nullptr), QStringLiteral("(null)"));
        QCOMPARE(folderWorkspaceMappings(nullptr), QStringList());
        // The folders came from the view, so they are released before the view is removed.
        docs.reset();
        lone.reset();
        module.removeFilesView(view);
    }

    // The program's folder, and its plug-ins folder when there is one.
    void programFolders()
    {
        QCOMPARE(appDir().absolutePath(), QDir(QCoreApplication::applicationDirPath()).absolutePath());
        const QDir plugins(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
        // The expected folder depends on what is on disk, so the test holds with or without a
        // plugins folder beside the program.
        QCOMPARE(pluginsDir().absolutePath(), plugins.exists() ? plugins.absolutePath() : appDir().absolutePath());
    }
};

OV1_GUI_TEST(QOvUiUtilTest)
#include "QOvUiUtilTest.moc"
