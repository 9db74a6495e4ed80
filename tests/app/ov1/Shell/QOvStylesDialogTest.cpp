/*
 * Drives QOvStylesDialog through its own widgets and checks what reaches the application: the
 * running style, the style sheet, the palette and the files in the sheet folder. The choice last
 * applied is shared by all dialogs and outlives them, so init() and cleanup() both forget it and
 * put back Fusion with no sheet. Save As gets its file name from a function set by init(), which
 * records the request and returns m_saveAnswer; warnings are collected in m_boxes. The last test
 * is separate: it types markup into QOvTestBrowserDialog and checks the rendered text.
 */
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QResource>
#include <QStyle>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "QOvGuiTest.h"
#include "QOvPlastiqueStyle.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvShellApplication.h"
#include "QOvStyleChoice.h"
#include "QOvStylesDialog.h"
#include "QOvTestBrowserDialog.h"

namespace {

// Plain ASCII, so the bytes in the file, the text in the editor and the application's sheet can be
// compared directly.
const char* const kDarkSheet = "QLabel { color: #fefefe; background: #202020; }";

// The style that draws, under the sheet's when a sheet is set.
QString styleClass()
{
    // Setting an application sheet makes Qt wrap the running style in a QStyleSheetStyle and
    // become its parent. The wrapper's direct child is therefore the real style: Fusion under a
    // sheet gives "QFusionStyle" here, not "QStyleSheetStyle".
    const QStyle* style = QApplication::style();
    if (style->inherits("QStyleSheetStyle"))
        style = style->findChild<const QStyle*>(QString(), Qt::FindDirectChildrenOnly);
    return style ? QLatin1String(style->metaObject()->className()) : QStringLiteral("none");
}

// The same lookup as styleClass(), but it returns the style itself, for its palette or a cast. The
// result is null if a wrapper has no style as its child.
QStyle* drawingStyle()
{
    QStyle* style = QApplication::style();
    return style->inherits("QStyleSheetStyle") ? style->findChild<QStyle*>(QString(), Qt::FindDirectChildrenOnly) : style;
}

// A file that cannot be opened gives "<missing>" and not empty bytes, so a comparison tells an
// absent file from an empty one. Resource paths starting with ":/" work too.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QFile does not create folders, so the parent path is made first. A short write counts as
// failure, and the file is closed when the function returns.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The dialog's parts, by their object names.
struct QOvStylesForm
{
    // The dialog owns these widgets, so a form must not be used after its dialog is gone. A
    // renamed object leaves its pointer null, and the first test to use it fails there.
    explicit QOvStylesForm(QOvStylesDialog& dialog)
        : style(dialog.findChild<QComboBox*>(QStringLiteral("stylesComboBoxStyle"))),
          sheet(dialog.findChild<QComboBox*>(QStringLiteral("stylesComboBoxStyleSheet"))),
          editor(dialog.findChild<QTextEdit*>(QStringLiteral("stylesTextEditStyleSheet"))),
          saveAs(dialog.findChild<QPushButton*>(QStringLiteral("stylesPushButtonSaveAs"))),
          buttons(dialog.findChild<QDialogButtonBox*>(QStringLiteral("m_pButtonBox")))
    {
    }
    QPushButton* button(QDialogButtonBox::StandardButton which) const { return buttons->button(which); }
    QStringList sheetItems() const
    {
        QStringList items;
        for (int i = 0; i < sheet->count(); ++i)
            items << sheet->itemText(i);
        return items;
    }

    QComboBox* style;
    QComboBox* sheet;
    QTextEdit* editor;
    QPushButton* saveAs;
    QDialogButtonBox* buttons;
};

// Picks the item as a user does with the arrow keys, from its neighbour:
// the combo box then reports it as activated.
void chooseIn(QComboBox* combo, const QString& text)
{
    // With "(None)", "Simple", "Dark" in the list, choosing "Dark" (index 2) sets index 1 and
    // presses Down; choosing "(None)" (index 0) has no item above it, so it sets index 1 and
    // presses Up.
    const int index = combo->findText(text);
    // A failed check records the failure and returns from this function alone, which must stay
    // void for the macro to compile.
    QVERIFY2(index >= 0, qPrintable(text));
    QVERIFY(combo->count() > 1);
    const bool fromBelow = index == 0;
    // Setting the index from code does not count as activation, so this step does not stand for a
    // user's choice; the key press after it does.
    combo->setCurrentIndex(fromBelow ? 1 : index - 1);
    QTest::keyClick(combo, fromBelow ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), index);
}

} // namespace

// A test starts with Fusion running, "Simple" built in, "Dark" as the one user sheet and no choice
// remembered. The first dialog it opens therefore applies "Simple", and Cancel goes back to that
// unless something else was applied first.
class QOvStylesDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstOpeningAppliesTheSheetLaterOnesNothing_data();
    void firstOpeningAppliesTheSheetLaterOnesNothing();
    void styleShowsAtOnceAndCancelPutsBackTheApplied_data();
    void styleShowsAtOnceAndCancelPutsBackTheApplied();
    void plastiqueDrawsInactiveSelectionWarmGrey();
    void sheetShowsAtOnceAndCancelPutsBackTheApplied_data();
    void sheetShowsAtOnceAndCancelPutsBackTheApplied();
    void editedUserSheetIsWrittenOnlyWhenApplied();
    void saveAs_data();
    void saveAs();
    void oddSheetsLoadAsLatin1_data();
    void oddSheetsLoadAsLatin1();
    void htmlTesterRendersTypedMarkup();

private:
    // init() deletes this folder with its contents, so a test finds no sheets left by an earlier
    // one.
    QString sheetFolder() const { return QOvShellApplication::shellDataDirectory() + QStringLiteral("/qss"); }
    // Readable just while the test resource is registered; after that it yields the text
    // "<missing>". Decoded as Latin-1, as the dialog does with sheets.
    QString simpleText() const { return QString::fromLatin1(fileBytes(QStringLiteral(":/qss/qss/Simple.qss"))); }

    std::unique_ptr<QOvScriptedBoxSeam> m_boxes;
    // The arguments of one Save As request, in the order in which the asker receives them after
    // the parent widget.
    struct SaveRequest
    {
        QString caption;
        QString folder;
        QString filter;
    };
    QList<SaveRequest> m_saveRequests;
    // Full path the asker returns; empty stands for a user who cancels. It must be set before Save
    // As is clicked.
    QString m_saveAnswer;
};

void QOvStylesDialogTest::init()
{
    // The built-in "Simple" the tests count on; the shell ships none.
    QVERIFY(QResource::registerResource(QStringLiteral(OV1_TEST_SHEETS_RCC)));
    QVERIFY(QFile::exists(QStringLiteral(":/qss/qss/Simple.qss")));
    // Also succeeds when the folder does not exist, so a first run passes here.
    QVERIFY(QDir(sheetFolder()).removeRecursively());
    QVERIFY(writeBytes(sheetFolder() + QStringLiteral("/Dark.qss"), kDarkSheet));
    // With a choice still remembered, the next dialog would count as a later opening and leave the
    // application's sheet alone.
    QOvStylesDialog::forgetStyleChoice();
    QOvStyleChoice::applyStyle(QStringLiteral("Fusion"));
    qApp->setStyleSheet(QString());
    m_boxes = std::make_unique<QOvScriptedBoxSeam>();
    m_saveRequests.clear();
    m_saveAnswer.clear();
    // The function holds a pointer to this test object and stays installed until it is replaced,
    // so cleanup() sets an empty one.
    QOvStylesDialog::setSaveFileAsker([this](QWidget*, const QString& caption, const QString& folder, const QString& filter) {
        m_saveRequests.append({caption, folder, filter});
        return m_saveAnswer;
    });
}

void QOvStylesDialogTest::cleanup()
{
    QOvStylesDialog::setSaveFileAsker({});
    QOvStylesDialog::forgetStyleChoice();
    m_boxes.reset();
    qApp->setStyleSheet(QString());
    QOvStyleChoice::applyStyle(QStringLiteral("Fusion"));
    // Rows without the built-in sheet have unregistered it already. This second call then fails,
    // and its result is ignored.
    QResource::unregisterResource(QStringLiteral(OV1_TEST_SHEETS_RCC));
}

// The two flags cover all four combinations: with or without the built-in sheet, and with a dialog
// or the start-up step coming first.
void QOvStylesDialogTest::firstOpeningAppliesTheSheetLaterOnesNothing_data()
{
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<bool>("atStart"); // the program's start-up step, not a dialog, opens first

    QTest::newRow("as shipped: no built-in sheet, \"(None)\"") << false << false;
    QTest::newRow("a built-in \"Simple\"") << true << false;
    QTest::newRow("start-up step, as shipped") << false << true;
    QTest::newRow("start-up step, built-in \"Simple\"") << true << true;
}

void QOvStylesDialogTest::firstOpeningAppliesTheSheetLaterOnesNothing()
{
    QFETCH(bool, builtIn);
    QFETCH(bool, atStart);
    // Read before the resource may be unregistered below; afterwards the text would be lost.
    const QString simple = simpleText();
    // Shows that the real sheet was read: the "<missing>" text has no brace and would fail here.
    QVERIFY(simple.count(QLatin1Char('{')) >= 200);
    if (!builtIn)
        QVERIFY(QResource::unregisterResource(QStringLiteral(OV1_TEST_SHEETS_RCC)));
    qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));

    if (atStart) {
        // The start-up step makes the first choice without a dialog. The dialog opened next must
        // find the same sheet, name and list as if it had made the choice itself.
        QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
        QCOMPARE(qApp->styleSheet(), builtIn ? simple : QString());
    }
    {
        // The first opening, or the first after the start-up step.
        QOvStylesDialog dialog(nullptr);
        QOvStylesForm form(dialog);
        QCOMPARE(qApp->styleSheet(), builtIn ? simple : QString());
        QVERIFY(QOvStylesDialog::styleChoice());
        QCOMPARE(QOvStylesDialog::styleChoice()->sheetName, builtIn ? QStringLiteral("Simple") : QStringLiteral("(None)"));
        // The style is the one running, left as it is.
        QCOMPARE(QOvStylesDialog::styleChoice()->styleName, QStringLiteral("Fusion"));
        QCOMPARE(styleClass(), QStringLiteral("QFusionStyle"));
        QCOMPARE(form.style->currentText(), QStringLiteral("Fusion"));
        QVERIFY(form.style->findText(QStringLiteral("Plastique")) >= 0);
        // The order matters: "(None)" first, then the built-in sheets, then those from the folder.
        // "Simple" before "Dark" shows that the whole list is not sorted by name.
        QCOMPARE(form.sheetItems(), builtIn ? (QStringList{QStringLiteral("(None)"), QStringLiteral("Simple"), QStringLiteral("Dark")})
                                            : (QStringList{QStringLiteral("(None)"), QStringLiteral("Dark")}));
        QCOMPARE(form.sheet->currentText(), builtIn ? QStringLiteral("Simple") : QStringLiteral("(None)"));
        QCOMPARE(form.editor->toPlainText(), builtIn ? simple : QString());
        QVERIFY(form.editor->isReadOnly());
        // The dialog is not shown in this test, so isVisible() would be false for any of its
        // widgets. isHidden() tells whether the button itself was hidden.
        QCOMPARE(form.saveAs->isHidden(), !builtIn);
        QVERIFY(!form.button(QDialogButtonBox::Apply)->isEnabled());
        QCOMPARE(dialog.size(), QSize(400, 385));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
    }

    // A later opening changes nothing until the user acts.
    qApp->setStyleSheet(QStringLiteral("QLabel { color: green; }"));
    // The first dialog is destroyed by now, yet its choice remains. Neither a second dialog nor
    // another start-up step may then replace the green sheet.
    QOvStylesDialog again(nullptr);
    QOvStylesDialog::applyStartUpChoice(QOvShellApplication::shellDataDirectory());
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: green; }"));
    QVERIFY(!QOvStylesForm(again).button(QDialogButtonBox::Apply)->isEnabled());
}

// endClass is the style left running at the end. Cancel alone goes back to Fusion, but after Apply
// it goes back to the applied style, so "Plastique, Apply, Cancel" ends with Plastique.
void QOvStylesDialogTest::styleShowsAtOnceAndCancelPutsBackTheApplied_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("styleClass");
    QTest::addColumn<QString>("ending"); // cancel, apply+cancel, ok
    QTest::addColumn<QString>("endClass");

    QTest::newRow("Windows, Cancel") << "Windows" << "QWindowsStyle" << "cancel" << "QFusionStyle";
    QTest::newRow("Plastique, Cancel") << "Plastique" << "QOvPlastiqueStyle" << "cancel" << "QFusionStyle";
    QTest::newRow("Windows, OK") << "Windows" << "QWindowsStyle" << "ok" << "QWindowsStyle";
    QTest::newRow("Plastique, Apply, Cancel") << "Plastique" << "QOvPlastiqueStyle" << "apply+cancel" << "QOvPlastiqueStyle";
}

void QOvStylesDialogTest::styleShowsAtOnceAndCancelPutsBackTheApplied()
{
    QFETCH(QString, style);
    QFETCH(QString, styleClass);
    QFETCH(QString, ending);
    QFETCH(QString, endClass);

    QOvStylesDialog dialog(nullptr);
    QOvStylesForm form(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    chooseIn(form.style, style);
    // The leading :: is needed because the fetched variable of the same name hides the function.
    QCOMPARE(::styleClass(), styleClass);
    QVERIFY(form.button(QDialogButtonBox::Apply)->isEnabled());
    // The style's own palette comes with it.
    QCOMPARE(QApplication::palette().color(QPalette::Inactive, QPalette::Highlight),
             drawingStyle()->standardPalette().color(QPalette::Inactive, QPalette::Highlight));

    // The two checks read the ending from both sides: "apply+cancel" clicks Apply and then Cancel,
    // "cancel" clicks just Cancel, and "ok" falls through to OK.
    if (ending.startsWith(QStringLiteral("apply"))) {
        QTest::mouseClick(form.button(QDialogButtonBox::Apply), Qt::LeftButton);
        QVERIFY(!form.button(QDialogButtonBox::Apply)->isEnabled());
    }
    if (ending.endsWith(QStringLiteral("cancel")))
        QTest::mouseClick(form.button(QDialogButtonBox::Cancel), Qt::LeftButton);
    else
        QTest::mouseClick(form.button(QDialogButtonBox::Ok), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(::styleClass(), endClass);
    // The choice keeps the name shown in the combo box, not the class name: "Windows" for
    // QWindowsStyle.
    QCOMPARE(QOvStylesDialog::styleChoice()->styleName, endClass == QStringLiteral("QFusionStyle") ? QStringLiteral("Fusion") : style);
    // Cancel has to bring back the palette along with the style; otherwise Fusion would draw with
    // the colours of the style that was tried.
    QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Window),
             drawingStyle()->standardPalette().color(QPalette::Active, QPalette::Window));
}

// The colour is the behaviour here: a selection in a window without the
// focus is painted in the shell style's own warm grey.
void QOvStylesDialogTest::plastiqueDrawsInactiveSelectionWarmGrey()
{
    {
        QOvStylesDialog dialog(nullptr);
        QOvStylesForm form(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        chooseIn(form.style, QStringLiteral("Plastique"));
        QTest::mouseClick(form.button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    // The dialog is destroyed at the end of the block above, and the style accepted with OK must
    // outlive it. "Simple" is still set at this point, so the style has to be looked up beneath
    // the sheet's wrapper.
    QVERIFY(qobject_cast<QOvPlastiqueStyle*>(drawingStyle()));
    // The style alone, without the test sheet's colours over it.
    qApp->setStyleSheet(QString());
    QCOMPARE(QApplication::palette().color(QPalette::Inactive, QPalette::Highlight), QColor(145, 141, 126));

    QListWidget list;
    list.addItem(QStringLiteral("a"));
    list.setCurrentRow(0);
    list.resize(200, 80);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // A second window takes the activation away from the list, which then draws its selection with
    // the Inactive colours.
    QWidget other;
    other.resize(50, 50);
    other.move(300, 300);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    // The window system activates windows in its own time, so the test waits up to ten seconds
    // instead of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), 10000);
    QVERIFY(!list.isActiveWindow());

    // visualItemRect() is in viewport coordinates, so the viewport is grabbed and not the whole
    // list with its frame. The pixel lies four in from the row's right end, at mid height, clear
    // of the short text "a" on the left.
    const QRect row = list.visualItemRect(list.item(0));
    const QImage image = list.viewport()->grab().toImage();
    QCOMPARE(QColor(image.pixel(row.right() - 4, row.center().y())), QColor(145, 141, 126));
    QVERIFY(!ov1SaveScreenshot(&list, QStringLiteral("QOvStylesDialogTest-inactive-selection")).isEmpty());
}

void QOvStylesDialogTest::sheetShowsAtOnceAndCancelPutsBackTheApplied_data()
{
    QTest::addColumn<QString>("sheet");
    // Qt Test fills this table before init() registers the resource, so the row carries a marker
    // and the test itself fetches the real text.
    QTest::addColumn<QString>("shown"); // the text, or "simple"
    QTest::addColumn<bool>("saveAsShown");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("a user sheet") << "Dark" << QString::fromLatin1(kDarkSheet) << true << false;
    QTest::newRow("built-in") << "Simple" << "simple" << true << true;
    // The three kinds differ in what the user may do: a user sheet can be edited and saved under
    // another name, a built-in one can just be saved under another name, and "(None)" allows
    // neither.
    QTest::newRow("(None) clears the sheet") << "(None)" << QString() << false << true;
}

void QOvStylesDialogTest::sheetShowsAtOnceAndCancelPutsBackTheApplied()
{
    QFETCH(QString, sheet);
    QFETCH(QString, shown);
    QFETCH(bool, saveAsShown);
    QFETCH(bool, readOnly);
    if (shown == QStringLiteral("simple"))
        shown = simpleText();

    QOvStylesDialog dialog(nullptr);
    QOvStylesForm form(dialog);
    // No choice is remembered yet, so opening the dialog has applied "Simple". This is the state
    // that Cancel must return to.
    QCOMPARE(qApp->styleSheet(), simpleText());
    // Something else on the screen, so that a sheet that shows is seen to.
    qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // "Simple" is already selected when the dialog opens. chooseIn() first moves to "(None)" and
    // then back down, so the key press still counts as a choice and replaces the red sheet.
    chooseIn(form.sheet, sheet);
    QCOMPARE(qApp->styleSheet(), shown);
    QCOMPARE(form.editor->toPlainText(), shown);
    QCOMPARE(form.saveAs->isVisible(), saveAsShown);
    QCOMPARE(form.editor->isReadOnly(), readOnly);
    QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvStylesDialogTest-") + sheet).isEmpty());

    // Cancel puts back the sheet last applied.
    QTest::mouseClick(form.button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(qApp->styleSheet(), simpleText());
    QCOMPARE(QOvStylesDialog::styleChoice()->sheetName, QStringLiteral("Simple"));
}

void QOvStylesDialogTest::editedUserSheetIsWrittenOnlyWhenApplied()
{
    const QString path = sheetFolder() + QStringLiteral("/Dark.qss");
    QOvStylesDialog dialog(nullptr);
    QOvStylesForm form(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    chooseIn(form.sheet, QStringLiteral("Dark"));
    // Applying the unedited sheet first makes "Dark" the applied choice and turns Apply off, so
    // that Apply coming back on later is due to the typing alone.
    QTest::mouseClick(form.button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(!form.button(QDialogButtonBox::Apply)->isEnabled());
    QCOMPARE(fileBytes(path), QByteArray(kDarkSheet));

    // Typed text goes in at the cursor, so it has to be at the end for the expected text to match.
    form.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.editor, QStringLiteral(" QPushButton { color: blue; }"));
    const QString edited = QString::fromLatin1(kDarkSheet) + QStringLiteral(" QPushButton { color: blue; }");
    QCOMPARE(form.editor->toPlainText(), edited);
    QVERIFY(form.button(QDialogButtonBox::Apply)->isEnabled());
    // Typing previews nothing and writes nothing.
    QCOMPARE(qApp->styleSheet(), QString::fromLatin1(kDarkSheet));
    QCOMPARE(fileBytes(path), QByteArray(kDarkSheet));

    // OK does in one step what typing did not: it sets the edited text as the application's sheet
    // and writes it to Dark.qss.
    QTest::mouseClick(form.button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(qApp->styleSheet(), edited);
    QCOMPARE(fileBytes(path), edited.toLatin1());
    QCOMPARE(QOvStylesDialog::styleChoice()->sheetName, QStringLiteral("Dark"));
    QVERIFY(!QOvStylesDialog::styleChoice()->edited);
}

// Refused and cancelled both leave the folder and the list as they were, but just a refused name
// brings up a warning.
void QOvStylesDialogTest::saveAs_data()
{
    QTest::addColumn<QString>("chosen"); // a file name in the sheet folder; empty: the user cancels
    QTest::addColumn<bool>("refused");

    QTest::newRow("a built-in name") << "Simple.qss" << true;
    QTest::newRow("the none text") << "(None).qss" << true;
    QTest::newRow("a new name") << "Mine.qss" << false;
    QTest::newRow("cancelled") << QString() << false;
}

void QOvStylesDialogTest::saveAs()
{
    QFETCH(QString, chosen);
    QFETCH(bool, refused);
    m_saveAnswer = chosen.isEmpty() ? QString() : sheetFolder() + QLatin1Char('/') + chosen;
    // U+00E9 tells the encodings apart: Latin-1 writes it as the single byte E9, UTF-8 as C3 A9.
    // The check for E9 in the saved file relies on it.
    const QString text = QStringLiteral("QLabel { color: #123456; } /* caf\u00e9 */");

    QOvStylesDialog dialog(nullptr);
    QOvStylesForm form(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    chooseIn(form.sheet, QStringLiteral("Dark"));
    // Changes the text of "Dark" without applying it. Save As must put this text into the new file
    // and leave Dark.qss with its old bytes.
    form.editor->setPlainText(text);
    const QStringList itemsBefore = form.sheetItems();
    QTest::mouseClick(form.saveAs, Qt::LeftButton);

    QCOMPARE(m_saveRequests.size(), 1);
    QCOMPARE(m_saveRequests[0].caption, QStringLiteral("Save Style Sheet"));
    QCOMPARE(m_saveRequests[0].folder, sheetFolder());
    QCOMPARE(m_saveRequests[0].filter, QStringLiteral("Style Sheets (*.qss)"));
    // entryList() sorts by name by default, so "Dark.qss" comes before "Mine.qss" as expected
    // here.
    QCOMPARE(QDir(sheetFolder()).entryList(QDir::Files), (chosen.isEmpty() || refused) ? QStringList{QStringLiteral("Dark.qss")}
                                                                                      : (QStringList{QStringLiteral("Dark.qss"), chosen}));
    QCOMPARE(fileBytes(sheetFolder() + QStringLiteral("/Dark.qss")), QByteArray(kDarkSheet));
    if (refused) {
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes()[0].kind, QOvBoxSeam::Warning);
        QCOMPARE(m_boxes->boxes()[0].title, QStringLiteral("Cannot save style sheet."));
        QCOMPARE(m_boxes->boxes()[0].text, QStringLiteral("Sorry, the chosen name conflicts with a predefined style sheet."));
    } else {
        QVERIFY(m_boxes->boxes().isEmpty());
    }
    if (chosen.isEmpty() || refused) {
        QCOMPARE(form.sheetItems(), itemsBefore);
        QCOMPARE(form.sheet->currentText(), QStringLiteral("Dark"));
        return;
    }
    // Written as Latin-1, listed once, selected, and still editable.
    QCOMPARE(fileBytes(m_saveAnswer), text.toLatin1());
    QVERIFY(fileBytes(m_saveAnswer).contains('\xe9'));
    QCOMPARE(form.sheetItems(), itemsBefore + QStringList{QStringLiteral("Mine")});
    QCOMPARE(form.sheet->currentText(), QStringLiteral("Mine"));
    QVERIFY(form.saveAs->isVisible());
    QVERIFY(!form.editor->isReadOnly());
    // A later opening lists it from the folder.
    QOvStylesDialog later(nullptr);
    QVERIFY(QOvStylesForm(later).sheetItems().contains(QStringLiteral("Mine")));
}

void QOvStylesDialogTest::oddSheetsLoadAsLatin1_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // False where the editor cannot give back the same characters. For example, byte A0 becomes a
    // no-break space, which toPlainText() returns as a plain space.
    QTest::addColumn<bool>("exact");

    // Five megabytes, nearly all of it a comment in Latin-1.
    QByteArray big = "/* ";
    // The literals are split because a hex escape takes in any hex digits that follow: "\xdf"
    // directly before an "e" would be read as one longer number.
    while (big.size() < 5 * 1024 * 1024)
        big += "Gr\xfc\xdf" "e aus der Stra\xdf" "e, caf\xe9 cr\xe8me br\xfbl\xe9" "e.\n";
    // Closes the comment and adds one real rule, so the sheet still sets something after five
    // megabytes of skipped text.
    big += "*/ QLabel { color: #010203; }\n";
    QTest::newRow("5 MB") << big << true;

    QByteArray binary;
    // 7 is odd, so each run of 256 bytes holds every value once, among them E9 and FC, which the
    // test looks for.
    for (int i = 0; i < 64 * 1024; ++i)
        binary += char((i * 7) & 0xff);
    QTest::newRow("bytes that are not text") << binary << false;
}

void QOvStylesDialogTest::oddSheetsLoadAsLatin1()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exact);
    // Written before the dialog is built, so that "Odd" is in its list of sheets.
    QVERIFY(writeBytes(sheetFolder() + QStringLiteral("/Odd.qss"), bytes));

    QOvStylesDialog dialog(nullptr);
    QOvStylesForm form(dialog);
    chooseIn(form.sheet, QStringLiteral("Odd"));
    const QString text = form.editor->toPlainText();
    QCOMPARE(qApp->styleSheet(), text);
    // Decoding these bytes as UTF-8 would put replacement characters where they are invalid. As
    // Latin-1, E9 and FC become the characters with the same numbers.
    QVERIFY(!text.contains(QChar::ReplacementCharacter));
    QVERIFY(text.contains(QChar(0xe9)) && text.contains(QChar(0xfc)));
    if (exact)
        QCOMPARE(text, QString::fromLatin1(bytes));
    else
        QVERIFY(text.size() > bytes.size() / 2);
}

void QOvStylesDialogTest::htmlTesterRendersTypedMarkup()
{
    QWidget mainWindow;
    // Declared after its parent and so destroyed before it; the parent then has no child left to
    // delete.
    QOvTestBrowserDialog dialog(&mainWindow);
    QCOMPARE(dialog.objectName(), QStringLiteral("QOvTestBrowserDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Qt Html Tester.  Type html in the top widget."));
    QCOMPARE(dialog.parentWidget(), &mainWindow);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto* edit = dialog.findChild<QTextEdit*>(QStringLiteral("textEdit"));
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    auto* apply = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonApply"));
    auto* close = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_2"));
    QVERIFY(edit && browser && apply && close);
    QTest::keyClicks(edit, QStringLiteral("<b>bold</b> and <i>slanted</i>"));
    // Typing alone renders nothing; the browser stays empty until Apply is clicked.
    QCOMPARE(browser->toPlainText(), QString());
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(browser->toPlainText(), QStringLiteral("bold and slanted"));
    QTextCursor cursor(browser->document());
    // charFormat() describes the character before the cursor. In "bold and slanted", position 2
    // looks at the "o" of "bold", and position 12 at the "a" of "slanted".
    cursor.setPosition(2);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
    cursor.setPosition(12);
    QVERIFY(cursor.charFormat().fontItalic());
    QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvStylesDialogTest-html-tester")).isEmpty());

    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

OV1_GUI_TEST(QOvStylesDialogTest)
#include "QOvStylesDialogTest.moc"
