/*
 * Drives the delete commands of a Files window built afresh for each case and reads back the
 * message boxes and log lines they leave. A case opens a folder with a scripted listing, usually
 * puts the focus in the list or the tree, queues an answer if it wants a yes, and only then runs
 * the command. The folder opened decides which computers the question mentions, so the expected
 * wording depends on it as much as on the selection. Boxes pile up in the bed over a whole case,
 * so later checks compare the running count or look at index 1.
 */
#include <QLineEdit>
#include <QTextEdit>
#include <QTest>

#include "QOvCommandsTestBed.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"

namespace {

using Rows = QOvCommandsTestBed::Rows;

} // namespace

// Deleting from the Files window: the confirmation's title, text and button
// for each kind of target, place and number of computers; what a yes and a
// no lead to; which focus picks the targets.
class QOvFilesCommandsDeleteTest : public QObject
{
    Q_OBJECT

private slots:
    // Feeds confirmationTexts() one row per wording. The folder picks the computer part of the
    // sentence: docs stands for one computer, pics for two, carry for none by name, and deep for
    // no mention of computers at all. The selection picks between file, folder and "these N
    // items".
    void confirmationTexts_data()
    {
        // The columns must keep the order and types of the values streamed into the rows below;
        // confirmationTexts() fetches them by these names. String literals may be streamed into
        // the QString columns because QTest stores them as QString.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("permanently");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");

        const QString docs = QOvCommandsTestBed::docs();
        const QString pics = QOvCommandsTestBed::pics();
        const QString carry = QOvCommandsTestBed::carry();
        const QString deep = QOvCommandsTestBed::deep();
        // Expected only where the selection holds a folder and the question also speaks of named
        // computers. The rows with files alone, the permanent ones and the Deepstore ones go
        // without it.
        const QString stopSync =
            QStringLiteral("\n\nTo stop syncing a folder without deleting files, click 'Add/Edit Sync Folders'.");

        QTest::newRow("file, permanently") << docs << QStringList{"a"} << true << "Delete File"
                                           << "Are you sure you want to permanently delete 'a'?\n\nYou will no longer "
                                              "be able to recover this file."
                                           << "Delete";
        QTest::newRow("folder, permanently")
            << docs << QStringList{"F"} << true << "Delete Folder"
            << "Are you sure you want to permanently delete folder 'F' and all of its contents?\n\nYou will no "
               "longer be able to recover this folder."
            << "Delete";
        // A selection of several items is counted, not named, and a folder among them does not
        // change the wording: 'a', 'F' and 'b' give "these 3 items" and then "these files".
        QTest::newRow("3 items, permanently, Deepstore")
            << deep << QStringList{"a", "F", "b"} << true << "Delete Multiple Files"
            << "Are you sure you want to permanently delete these 3 items?\n\nYou will no longer be able to "
               "recover these files."
            << "Delete";
        // With no computer to name, the text falls back to "this computer", while title and button
        // take the plural "Computers". The singular belongs to exactly one named computer, as in
        // the next row.
        QTest::newRow("file, no computer")
            << carry << QStringList{"a"} << false << "Delete File from Computers"
            << "Are you sure you want to delete 'a'?\n\nDeleting this file from Brimwater will also delete it from "
               "this computer."
            << "Delete from Computers";
        QTest::newRow("file, one computer")
            << docs << QStringList{"a"} << false << "Delete File from Computer"
            << "Are you sure you want to delete 'a'?\n\nDeleting this file from Brimwater will also delete it from "
               "computer 'Here (this computer)'."
            << "Delete from Computer";
        QTest::newRow("file, two computers")
            << pics << QStringList{"a"} << false << "Delete File from Computers"
            << "Are you sure you want to delete 'a'?\n\nDeleting this file from Brimwater will also delete it from "
               "computers 'Here (this computer)' and 'There'."
            << "Delete from Computers";
        // The + binds tighter than <<, so the hint is joined to the text before the row receives
        // it and does not become a column of its own.
        QTest::newRow("folder, two computers")
            << pics << QStringList{"F"} << false << "Delete Folder from Computers"
            << "Are you sure you want to delete folder 'F' and all of its contents?\n\nDeleting this folder from "
               "Brimwater will also delete it from computers 'Here (this computer)' and 'There'." +
                   stopSync
            << "Delete from Computers";
        // The folder 'F' among the three items is enough to bring in the hint about sync folders;
        // compare the next row, where two plain files do without it.
        QTest::newRow("3 items, one computer")
            << docs << QStringList{"a", "F", "b"} << false << "Delete Multiple Files from Computer"
            << "Are you sure you want to delete these 3 items?\n\nDeleting these files from Brimwater will also "
               "delete them from computer 'Here (this computer)'." +
                   stopSync
            << "Delete from Computer";
        QTest::newRow("2 files, no computer")
            << carry << QStringList{"a", "b"} << false << "Delete Multiple Files from Computers"
            << "Are you sure you want to delete these 2 items?\n\nDeleting these files from Brimwater will also "
               "delete them from this computer."
            << "Delete from Computers";
        // Not a permanent deletion, yet title and button are the short ones, and the text ends
        // after the question, with neither a warning about recovery nor a word on computers.
        QTest::newRow("file, Deepstore") << deep << QStringList{"a"} << false << "Delete File"
                                         << "Are you sure you want to delete 'a'?" << "Delete";
        QTest::newRow("folder, Deepstore") << deep << QStringList{"F"} << false << "Delete Folder"
                                           << "Are you sure you want to delete folder 'F' and all of its contents?"
                                           << "Delete";
    }

    // The box of each case; unanswered it takes its default, Cancel, and
    // nothing is deleted.
    void confirmationTexts()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, selected);
        QFETCH(bool, permanently);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, button);

        QOvCommandsTestBed bed;
        // The focus picks the targets, and Qt reports a focus widget only while a window of the
        // application is active, so this has to come before focusList().
        QVERIFY(bed.waitActive());
        bed.open(folder, QOvCommandsTestBed::listing());
        bed.focusList(selected);
        bed.commands->deleteTargets(permanently);

        // The count is checked first because first() on an empty list is not allowed; a failed
        // QCOMPARE leaves the method at once.
        QCOMPARE(bed.boxes.boxes().size(), 1);
        const QOvScriptedBoxSeam::Box& box = bed.boxes.boxes().first();
        QCOMPARE(box.kind, QOvBoxSeam::Warning);
        QCOMPARE(box.title, title);
        // Both sides go through shownText(): the table separates paragraphs with an empty line,
        // while shownText() gives a single line break, as the expected text in namesShownAsTyped()
        // shows.
        QCOMPARE(QOvScriptedBoxSeam::shownText(box.text), QOvScriptedBoxSeam::shownText(text));
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::Cancel);
        // The button keeps its role as Yes and only its caption changes, so code that handles the
        // answer can go on testing for QMessageBox::Yes.
        QCOMPARE(box.buttonTexts.value(QMessageBox::Yes), button);
        // Both log phrases are checked in every row, so a cancelled question may start neither the
        // move nor the permanent deletion, whichever was asked for.
        QVERIFY(bed.logged(QStringLiteral("moving to deleted files")).isEmpty());
        QVERIFY(bed.logged(QStringLiteral("hard-deleting")).isEmpty());
    }

    // Names are shown as typed: markup stays text, and a "%1" or "%2" in a
    // name is not filled with another part of the sentence.
    void namesShownAsTyped()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        // Chained arg() calls would trip over this name: once it stands in the sentence, the next
        // arg() would put the computer's name in place of its "%1". The tags would show as bold
        // type if the box took them for markup.
        const QString name = QStringLiteral("50%1 <b>%2</b>");
        bed.open(QOvCommandsTestBed::docs(), {{name, {}}});
        bed.focusList({name});
        bed.commands->deleteTargets(false);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        const QString text = bed.boxes.boxes().first().text;
        // The escaping can be seen only in the raw text, since shownText() turns it back into the
        // characters the user reads.
        QVERIFY2(text.contains(QStringLiteral("&lt;b&gt;")), qPrintable(text));
        QCOMPARE(QOvScriptedBoxSeam::shownText(text),
                 QStringLiteral("Are you sure you want to delete '50%1 <b>%2</b>'?\nDeleting this file from "
                                "Brimwater will also delete it from computer 'Here (this computer)'."));
    }

    // A yes moves the selection into Deleted Files, from the folder shown.
    void yesMovesIntoDeletedFiles()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a", "b"});
        // The answer has to be queued before the command, which asks its question and acts on the
        // reply within the call.
        bed.boxes.answer(QMessageBox::Yes);
        bed.commands->deleteTargets(false);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        const QStringList lines = bed.logged(QStringLiteral("moving to deleted files"));
        // One line for two files: the selection goes as a single move, with both paths in it.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("/f/docs/a")) && lines.first().contains(QStringLiteral("/f/docs/b")),
                 qPrintable(lines.first()));
        // The move is named after what started it.
        QCOMPARE(bed.files.shell.calls.filter(QStringLiteral("addTask")).value(0),
                 QStringLiteral("addTask(Delete items into the 'Deleted Files' folder)"));
    }

    // With the focus in the tree the current folder is the target; with
    // the focus elsewhere nothing happens, not even a question.
    void focusPicksTargets()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::pics(), QOvCommandsTestBed::listing());
        // The row stays selected in the list while the focus moves to the tree. The title expected
        // below is that of a folder, so a command that went by the selection alone would fail here
        // with a file's title.
        bed.select({"a"});
        bed.focusTree();
        bed.commands->deleteTargets(false);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Delete Folder from Computers"));
        QVERIFY(QOvScriptedBoxSeam::shownText(bed.boxes.boxes().first().text)
                    .startsWith(QStringLiteral("Are you sure you want to delete folder 'Pictures' and all")));

        // A widget that is neither list nor tree; the window owns it and deletes it with its other
        // children.
        auto* elsewhere = new QLineEdit(&bed.window);
        bed.window.layout()->addWidget(elsewhere);
        elsewhere->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() == elsewhere);
        bed.commands->deleteTargets(false);
        bed.commands->deleteTargets(true);
        // Still the one box from the tree: neither kind of deletion has asked anything.
        QCOMPARE(bed.boxes.boxes().size(), 1);
    }

    // An open rename editor in the list commits and closes, and the
    // command still acts on the list's selection.
    void renameEditorKeepsListTargets()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"b"});
        bed.widget->renameSelected();
        // The editor takes the focus away from the list itself, which is the situation under test,
        // so the command must wait until that has happened.
        QTRY_VERIFY(qobject_cast<QTextEdit*>(QApplication::focusWidget()));
        bed.commands->deleteTargets(false);
        QVERIFY(!qobject_cast<QTextEdit*>(QApplication::focusWidget()));
        QCOMPARE(bed.boxes.boxes().size(), 1);
        // A file's title shows that the target was 'b' and not the folder current in the tree.
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Delete File from Computer"));
    }

    // The tree's question before a drop on Deleted Files is the same box;
    // its answer is the user's.
    void confirmMoveToDeletedFiles()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::docs(), QOvCommandsTestBed::listing());
        bed.focusList({"a", "F"});
        // No answer is queued yet, so the box is cancelled and the result is false; the yes queued
        // next applies to the second question.
        QVERIFY(!bed.commands->confirmMoveToDeletedFiles());
        bed.boxes.answer(QMessageBox::Yes);
        QVERIFY(bed.commands->confirmMoveToDeletedFiles());
        QCOMPARE(bed.boxes.boxes().size(), 2);
        QCOMPARE(bed.boxes.boxes().at(1).title, QStringLiteral("Delete Multiple Files from Computer"));
        // Asking deletes nothing.
        QVERIFY(bed.logged(QStringLiteral("moving to deleted files")).isEmpty());
    }

    // Emptying Deleted Files asks once about every row it lists, as a
    // permanent deletion; with no rows it says so.
    void emptyDeletedFiles()
    {
        QOvCommandsTestBed bed;
        QVERIFY(bed.waitActive());
        bed.open(QOvCommandsTestBed::bin(), QOvCommandsTestBed::listing());
        // The number of rows is read from the model and used in the expected texts, so they do not
        // depend on the length of the listing. At least three rows make sure of the wording for
        // several items.
        const int rows = bed.model()->rowCount();
        QVERIFY(rows >= 3);
        bed.commands->emptyDeletedFiles();
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().first().title, QStringLiteral("Delete Multiple Files"));
        QVERIFY(bed.boxes.boxes().first().text.startsWith(
            QStringLiteral("Are you sure you want to permanently delete these %1 items?").arg(rows)));
        // No yes was queued, and still this line is expected: it records the request and the
        // number of rows, and is no sign that anything was deleted.
        QCOMPARE(bed.logged(QStringLiteral("Emptying deleted files.")),
                 QStringList{QStringLiteral("Emptying deleted files. Deleting %1 objects.").arg(rows)});

        // Any folder without rows will do, since the command goes by the rows the model lists. The
        // message speaks of 'Deleted Files' even though another folder is open.
        bed.open(QOvCommandsTestBed::carry());
        QCOMPARE(bed.model()->rowCount(), 0);
        bed.commands->emptyDeletedFiles();
        QCOMPARE(bed.boxes.boxes().size(), 2);
        QCOMPARE(bed.boxes.boxes().at(1).kind, QOvBoxSeam::Information);
        QCOMPARE(bed.boxes.boxes().at(1).title, QStringLiteral("Empty Deleted Files"));
        QCOMPARE(bed.boxes.boxes().at(1).text, QStringLiteral("The 'Deleted Files' folder is empty."));
    }
};

// The moc output included below needs the full class definition, because the Q_OBJECT class lives
// in this source file and not in a header; the include must stay after the class.
OV1_GUI_TEST(QOvFilesCommandsDeleteTest)
#include "QOvFilesCommandsDeleteTest.moc"
