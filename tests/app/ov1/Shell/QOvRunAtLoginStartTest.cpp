/*
 * Starts the program as a process of its own with a desktop entry put in place beforehand, lets it
 * close, and then reads the entry file back. The file is shared by the data rows, so the test
 * removes it both before it sets up a row and after it has checked one.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "OvPlatformAutostart.h"
#include "QOvGuiTest.h"
#include "QOvShellProcessTest.h"

// The start-at-login entry as the program finds it at start: one left by an
// installation elsewhere is pointed at the running program, and a user who
// never asked for one still has none afterwards.
class QOvRunAtLoginStartTest : public QOvShellProcessTestBase
{
    Q_OBJECT
private:
    static QString entryPath()
    {
        return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/autostart/Brimwater.desktop");
    }

    // A file that can't be opened gives a null string, so a missing entry fails the search for the
    // Exec line.
    static QString readEntry()
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void entryFollowsTheProgram_data()
    {
        QTest::addColumn<bool>("entryBefore");
        QTest::newRow("an entry of an old installation") << true;
        QTest::newRow("no entry") << false;
    }
    void entryFollowsTheProgram()
    {
        QFETCH(bool, entryBefore);
        QFile::remove(entryPath());
        if (entryBefore) {
            // The path has a space in it, so the entry starts out with a command that needs
            // quoting.
            QVERIFY(ovplatform::writeAutostartEntry("Brimwater.desktop", "Brimwater", "/opt/old place/BrimwaterManager",
                                                    "-startInTray"));
            QVERIFY(readEntry().contains(QStringLiteral("old place")));
        }

        QProcess first;
        startFirst(first);
        // The canonical path resolves links, and the closing newline in the expected line rules
        // out further arguments after -startInTray.
        const QString exec = QStringLiteral("Exec=") +
                             QString::fromStdString(ovplatform::desktopExecArgument(
                                 QFileInfo(QStringLiteral(OV1_SHELL_PROGRAM)).canonicalFilePath().toStdString())) +
                             QStringLiteral(" -startInTray\n");
        closeFirst(first);

        if (entryBefore) {
            const QString text = readEntry();
            QVERIFY2(text.contains(exec), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("old place")), qPrintable(text));
        } else {
            QVERIFY(!QFile::exists(entryPath()));
        }
        QFile::remove(entryPath());
    }
};

OV1_GUI_TEST(QOvRunAtLoginStartTest)
#include "QOvRunAtLoginStartTest.moc"
