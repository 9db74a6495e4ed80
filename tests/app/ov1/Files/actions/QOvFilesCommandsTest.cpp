#include <QDir>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <QTextEdit>

#include "QOvCommandsTestBed.h"
#include "QOvDesktopUtil.h"
#include "QOvFilesSetupWizard.h"
#include "QOvGuiTest.h"
#include "QOvOpenedUrls.h"
#include "QOvPrivateBus.h"

namespace {

using Rows = QOvCommandsTestBed::Rows;

QTextEdit* openEditor(QOvCommandsTestBed& bed)
{
    for (QTextEdit* editor : bed.view()->findChildren<QTextEdit*>(QStringLiteral("RenameEditBox"))) {
        if (editor->isVisible())
            return editor;
    }
    return nullptr;
}

} // namespace

// The commands that work in the Files window itself: a new folder and its
// name editor (or the word that the core refused it), moving up the tree,
// clearing the selection, downloading the targets.
class QOvFilesCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    // The folder is made in the folder shown, and its name editor opens as
    // soon as its row comes.
    void newFolderEditsItsName()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.commands->newFolder();
        QVERIFY(bed.boxes.boxes().isEmpty());
        const QOvFakeRecord* docs = bed.module->record(ovWString(QOvCommandsTestBed::docs()));
        QVERIFY(docs && !docs->members.empty());
        const std::wstring made = docs->members.back();
        QCOMPARE(bed.module->record(made)->displayName, std::wstring(L"New Folder"));
        QVERIFY(!openEditor(bed));
        bed.announce([&] {
            bed.module->announceMembership(bed.model()->filesView(), ovWString(QOvCommandsTestBed::docs()), made,
                                           OV::OvFolderListener::MEMBER_ADDED);
        });
        QTRY_VERIFY_WITH_TIMEOUT(openEditor(bed), 10000);
        QCOMPARE(bed.view()->currentIndex(), bed.row(QStringLiteral("New Folder")));
    }

    // A save the core refuses is told, naming the folder and where it was
    // to go; no editor waits for a row that never comes.
    void refusedNewFolderIsReported()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.module->newRecordsSave = false;
        bed.commands->newFolder();
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().kind, QOvBoxSeam::Warning);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Cannot Create Folder"));
        QCOMPARE(bed.boxes.boxes().first().text,
                 QStringLiteral("The folder 'New Folder' could not be created in 'Documents'."));
        QVERIFY(!bed.model()->announceNewFolders());
    }

    // Up One Folder makes the parent current; at the top it stays.
    void upOneFolder()
    {
        QOvCommandsTestBed bed;
        bed.open(QOvCommandsTestBed::sub());
        bed.commands->upOneFolder();
        QCOMPARE(bed.tree->currentItemId(), QOvCommandsTestBed::docs());
        bed.commands->upOneFolder();
        QCOMPARE(bed.tree->currentItemId(), QOvCommandsTestBed::here());
        bed.commands->upOneFolder();
        QCOMPARE(bed.tree->currentItemId(), QOvCommandsTestBed::here());
    }

    void clearSelection()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a", "b"});
        bed.view()->setCurrentIndex(bed.row(QStringLiteral("b")));
        bed.commands->clearSelection();
        QVERIFY(!bed.view()->selectionModel()->hasSelection());
        QVERIFY(!bed.view()->currentIndex().isValid());
    }

    // The folder shown opens in the file manager; under a computer, the
    // folder that holds the one sync folder selected. With no file manager
    // on the bus the folder itself opens, which shows which one was chosen.
    void showInFileManagerOpensTheFolder()
    {
        QOvPrivateBus bus;
        if (bus.address().isEmpty())
            QSKIP(qPrintable(bus.error()));
        setFileManagerBusAddress(bus.address());
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("docs/sub")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("pics")));
        const QString docs = home.filePath(QStringLiteral("docs"));
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.files.core.fsSync->setMappedPath(ovWString(QOvCommandsTestBed::docs()), ovWString(docs));
        bed.files.core.fsSync->setMappedPath(ovWString(QOvCommandsTestBed::sub()),
                                             ovWString(home.filePath(QStringLiteral("docs/sub"))));
        bed.files.core.fsSync->setMappedPath(ovWString(QOvCommandsTestBed::pics()),
                                             ovWString(home.filePath(QStringLiteral("pics"))));
        QOvOpenedUrls opened;
        opened.captureLocalFiles();

        bed.open(QOvCommandsTestBed::docs(), {{QStringLiteral("sub"), {}}});
        bed.focusList({"sub"});
        bed.commands->showInFileManager();
        bed.openComputer(QOvCommandsTestBed::here());
        bed.focusList({"Documents"});
        bed.commands->showInFileManager();
        // Two sync folders may lie anywhere: nothing to open.
        bed.focusList({"Documents", "Pictures"});
        bed.commands->showInFileManager();
        QCOMPARE(opened.urls(), (QList<QUrl>{QUrl::fromLocalFile(docs), QUrl::fromLocalFile(home.path())}));
        QVERIFY(bed.boxes.boxes().isEmpty());
        setFileManagerBusAddress(QString());
    }

    // The windows of the File, Tools and Help entries open modally.
    void windowsOpen()
    {
        const struct {
            void (QOvFilesCommands::*command)();
            const char* dialogClass;
        } cases[] = {{&QOvFilesCommands::manageSyncFolders, "QOvRootFolderDialog"},
                     {&QOvFilesCommands::renameComputer, "QOvNameYourComputerDialog"},
                     {&QOvFilesCommands::reclaimStorage, "QOvOrphanageDialog"},
                     {&QOvFilesCommands::sendLog, "QOvSendLogDialog"}};
        QOvCommandsTestBed bed;
        for (const auto& c : cases) {
            QString shownClass;
            const bool shown = QOvCommandsTestBed::runModal(
                [&] { (bed.commands.get()->*c.command)(); },
                [&](QDialog* dialog) { shownClass = QString::fromLatin1(dialog->metaObject()->className()); });
            QVERIFY2(shown, c.dialogClass);
            QCOMPARE(shownClass, QString::fromLatin1(c.dialogClass));
        }
    }

    // Download takes the targets of the focus: the list's selection, or the
    // tree's folder.
    void downloadTargets()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        // The downloads end cancelled before they run: a task left half-run
        // when the bed goes would keep its session.
        bed.files.shell.holdTask = QOvFakeShell::endCancelled;
        bed.focusList({"a"});
        bed.commands->download();
        bed.focusTree();
        bed.commands->download();
        QTRY_VERIFY(bed.tasksEnded());
        const QStringList lines = bed.logged(QStringLiteral("Scheduling download of"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(QStringLiteral("/f/docs/a ")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("dir /f/docs ")), qPrintable(lines.at(1)));
    }

    // The wizard's look for developers: its pages in preview mode beside the
    // main window, the command returning at once, and gone once closed.
    void setupWizardPreview()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.commands->testSetupWizardVisuals();
        QPointer<QOvFilesSetupWizard> wizard = bed.window.findChild<QOvFilesSetupWizard*>();
        QVERIFY(wizard);
        QVERIFY(wizard->isPreviewMode());
        QCOMPARE(wizard->stage(), int(QOvFilesSetupWizard::StageLogin));
        QVERIFY(wizard->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        wizard->close();
        QTRY_VERIFY(!wizard);
    }

    // The tasks the commands start carry the command's name into their log
    // lines; the tasks are only looked at, not run.
    void tasksCarryTheCommandsNames()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        QTemporaryDir local;
        QVERIFY(local.isValid());
        QVERIFY(QDir(local.path()).mkpath(QStringLiteral("in/sub")));
        QVERIFY(QDir(local.path()).mkpath(QStringLiteral("out")));
        bed.files.shell.holdTask = [](QOvTask*) { return true; };
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a"});
        bed.commands->download();
        bed.chosenFolder = local.filePath(QStringLiteral("out"));
        bed.commands->exportTargets();
        bed.chosenFiles = QStringList{local.filePath(QStringLiteral("in/sub"))};
        bed.commands->importFiles();
        bed.chosenFolder = local.filePath(QStringLiteral("in"));
        bed.commands->importFolder();
        QVERIFY(bed.boxes.boxes().isEmpty());
        QCOMPARE(bed.files.shell.calls.filter(QStringLiteral("addTask")),
                 (QStringList{"addTask(Download)", "addTask(Export)", "addTask(Import Files)",
                              "addTask(Import Folder)"}));
    }
};

OV1_GUI_TEST(QOvFilesCommandsTest)
#include "QOvFilesCommandsTest.moc"
