#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "QOvCommandsTestBed.h"
#include "QOvGuiTest.h"

using Rows = QOvCommandsTestBed::Rows;

// Export from the Files window: the folder prompt for one, two and more
// items, the test that the chosen folder takes a write, and what a cancel
// or a refusal leaves behind.
class QOvFilesCommandsExportTest : public QObject
{
    Q_OBJECT

private slots:
    void prompts_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("one file") << QStringList{"a"} << "Export 'a' into:";
        QTest::newRow("one folder") << QStringList{"F"} << "Export 'F' into:";
        QTest::newRow("two") << QStringList{"b", "a"} << "Export 'b', 'a' into:";
        QTest::newRow("three") << QStringList{"a", "F", "b"} << "Export 'a', 'F', etc. into:";
        QTest::newRow("name with places") << QStringList{"%2 <i>x</i>", "a"} << "Export '%2 <i>x</i>', 'a' into:";
    }

    // The prompt names the first two items; a cancel ends the command
    // without a word.
    void prompts()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, prompt);
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing() + Rows{{QStringLiteral("%2 <i>x</i>"), {}}});
        bed.focusList(selected);
        bed.commands->exportTargets();
        QCOMPARE(bed.prompts, QStringList{prompt});
        QVERIFY(bed.boxes.boxes().isEmpty());
        QVERIFY(bed.logged(QStringLiteral("Exporting")).isEmpty());
    }

    // A writable folder is taken (and offered first next time); the probe
    // leaves the folder as it was, an existing "tmp" included.
    void writableFolderExports()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        QTemporaryDir target;
        QVERIFY(target.isValid());
        QVERIFY(QDir(target.path()).mkdir(QStringLiteral("tmp")));
        QFile file(QDir(target.path()).filePath(QStringLiteral("tmp1")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a"});
        QStringList starts;
        QOvFilesCommands::setDirectoryChooser([&](QWidget*, const QString&, const QString& start) {
            starts << start;
            return target.path();
        });
        // The exports end cancelled before they run: a task left half-run
        // when the bed goes would keep its session.
        bed.files.shell.holdTask = QOvFakeShell::endCancelled;
        bed.commands->exportTargets();
        bed.commands->exportTargets();
        QTRY_VERIFY(bed.tasksEnded());
        QCOMPARE(starts, (QStringList{QString(), target.path()}));
        QVERIFY(bed.boxes.boxes().isEmpty());
        const QStringList lines = bed.logged(QStringLiteral("Exporting"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().endsWith(QStringLiteral(" into \"%1\"").arg(target.path())), qPrintable(lines.first()));
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"tmp", "tmp1"}));
        // The focus went back to the list.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(bed.view()));
    }

    // A folder that refuses a write is named in a box and nothing is
    // exported.
    void readOnlyFolderRefused()
    {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString folder = target.path() + QStringLiteral("/ro");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a", "b"});
        bed.chosenFolder = folder;
        bed.commands->exportTargets();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().kind, QOvBoxSeam::Warning);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Error in Export"));
        QCOMPARE(bed.boxes.boxes().first().text, QStringLiteral("Cannot write to %1.").arg(folder));
        QVERIFY(bed.logged(QStringLiteral("Exporting")).isEmpty());
        // A refused folder is not offered first next time.
        QString start = QStringLiteral("unset");
        QOvFilesCommands::setDirectoryChooser([&](QWidget*, const QString&, const QString& s) {
            start = s;
            return QString();
        });
        QVERIFY(bed.commands->chooseWritableFolder(QStringLiteral("Pick")).isEmpty());
        QCOMPARE(start, QString());
    }

    // The import of a folder goes through the same choice, named after the
    // current folder.
    void importFolderPrompt()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.commands->importFolder();
        bed.commands->importFiles();
        QCOMPARE(bed.prompts, (QStringList{"Import to Documents", "Import to Documents"}));
        QVERIFY(bed.boxes.boxes().isEmpty());
    }
};

OV1_GUI_TEST(QOvFilesCommandsExportTest)
#include "QOvFilesCommandsExportTest.moc"
