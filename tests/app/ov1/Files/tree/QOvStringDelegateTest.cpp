/*
 * Drives the rename editor on a real one-row tree and reads back what it leaves behind. Each test
 * builds its own Bed, opens the box through it, and then checks the selection, the box's settings,
 * the item's text or the delegate's signal. The box is found among the tree's children by its
 * object name, so a test holds a borrowed pointer that can dangle once the editor closes. A test
 * that closes the editor watches it through a QPointer.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

#include "QOvGuiTest.h"
#include "QOvStringDelegate.h"

// The rename editor over a one-row tree, as the folder tree uses it.
class QOvStringDelegateTest : public QObject
{
    Q_OBJECT

    struct Bed {
        // Declared before the delegate, whose initialiser takes the tree's address: members are
        // initialised in the order they are declared.
        QTreeWidget tree;
        QOvStringDelegate* delegate = new QOvStringDelegate(&tree);
        QTreeWidgetItem* item = new QTreeWidgetItem;

        explicit Bed(const QString& text)
        {
            tree.setItemDelegateForColumn(0, delegate);
            tree.setEditTriggers(QAbstractItemView::NoEditTriggers);
            item->setText(0, text);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            tree.addTopLevelItem(item);
            tree.show();
        }
        QTextEdit* openEditor()
        {
            // Edit triggers are on only around this call, so clicks and keys a test sends later
            // cannot start another edit. The result is null when no box of that name was made,
            // which callers check first.
            tree.setEditTriggers(QAbstractItemView::DoubleClicked);
            tree.editItem(item, 0);
            tree.setEditTriggers(QAbstractItemView::NoEditTriggers);
            return tree.findChild<QTextEdit*>(QStringLiteral("RenameEditBox"));
        }
    };

private slots:
    // Typing replaces the name and keeps the extension; a name whose only
    // dot leads it is selected whole.
    void preselectsTheNameBeforeItsLastDot()
    {
        // The last dot decides: in "a.b.txt" it is at index 3, so three characters are selected.
        // In ".profile" it is at index 0, which would leave nothing, so all eight are.
        const struct {
            const char* text;
            const char* selected;
        } cases[] = {
            {"a.b.txt", "a.b"},       {".profile", ".profile"}, {"notes", "notes"},
            {"archive.tar.gz", "archive.tar"}, {"trailing.", "trailing"}, {"", ""},
            {"x.", "x"},
        };
        for (const auto& c : cases) {
            Bed bed(QString::fromUtf8(c.text));
            QTextEdit* editor = bed.openEditor();
            QVERIFY2(editor, c.text);
            QCOMPARE(editor->textCursor().selectedText(), QString::fromUtf8(c.selected));
            QCOMPARE(editor->toPlainText(), QString::fromUtf8(c.text));
            // The static helper must agree with the selection the open editor really made.
            QCOMPARE(QOvStringDelegate::preselectedLength(QString::fromUtf8(c.text)),
                     QString::fromUtf8(c.selected).size());
        }
    }

    void editorIsAPlainOneLineBox()
    {
        Bed bed(QStringLiteral("name"));
        QTextEdit* editor = bed.openEditor();
        QVERIFY(editor);
        QVERIFY(!editor->acceptRichText());
        QCOMPARE(editor->maximumHeight(), 30);
        QCOMPARE(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(editor->frameStyle(), int(QFrame::Box | QFrame::Plain));
    }

    // The main Return key writes the text and closes the editor, telling
    // the index; the keypad's Enter neither commits nor closes.
    void returnCommitsAndKeypadEnterDoesNot()
    {
        Bed bed(QStringLiteral("old.txt"));
        QSignalSpy changed(bed.delegate, &QOvStringDelegate::sig_textChanged);
        QTextEdit* editor = bed.openEditor();
        QVERIFY(editor);
        QPointer<QTextEdit> watch(editor);
        // Typing replaces the preselected "old", so an item that still reads old.txt shows that
        // the keypad key committed nothing.
        QTest::keyClicks(editor, QStringLiteral("new"));
        QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(bed.item->text(0), QStringLiteral("old.txt"));
        QVERIFY(watch);

        // Sets the whole text, so the commit does not depend on what the earlier keys left in the
        // box.
        editor->setPlainText(QStringLiteral("new.txt"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<QModelIndex>(), bed.tree.model()->index(0, 0));
        QCOMPARE(bed.item->text(0), QStringLiteral("new.txt"));
        // A closed editor is deleted later by the event loop, so this has to wait for it.
        QTRY_VERIFY(!watch);
    }
};

OV1_GUI_TEST(QOvStringDelegateTest)
#include "QOvStringDelegateTest.moc"
