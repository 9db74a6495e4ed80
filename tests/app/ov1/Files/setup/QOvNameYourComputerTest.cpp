/*
 * Tests how a user names this computer and picks its icon, from the icon paths up to the finished
 * dialog. The lower tests check the icon model and the grid's geometry, hit testing and cursor
 * keys on a bare view with a model of its own. The upper ones put the widget or the dialog on a
 * Files module with fake folders and compare what Ok stores with what was typed and picked. Saves
 * are read from the fake core's call log and warnings from a scripted box recorder. An icon index
 * is one more than its row in the grid, and index 0 means that nothing has been picked.
 */
#include <memory>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "../core/QOvFilesTestBed.h"
#include "OvFolderListener.h"
#include "QOvComputerIconsModel.h"
#include "QOvComputerIconsView.h"
#include "QOvFolderTreeManager.h"
#include "QOvGuiTest.h"
#include "QOvLabel.h"
#include "QOvNameYourComputerDialog.h"
#include "QOvNameYourComputerWidget.h"
#include "QOvScriptedBoxSeam.h"

namespace {

// The Files module with this computer ("Desk", icon 4) and one other
// computer ("Laptop") known to the folder tree.
struct QOvNamingTestBed : QOvFilesTestBed {
    QOvScriptedBoxSeam boxes;
    // Points to the record held by the fake folders, so a test can read what a save changed. It
    // stays null when the bed is built without this computer.
    QOvFakeRecord* local = nullptr;

    explicit QOvNamingTestBed(bool withLocal = true)
    {
        start();
        if (withLocal) {
            // The last argument marks the workspace as this computer. The pointer is kept while
            // Laptop is added below, so records must not move when others are added.
            local = &core.folders->addWorkspace(L"/ws/desk", L"Desk", true);
            local->icon = 4;
        }
        core.folders->addWorkspace(L"/ws/laptop", L"Laptop");
        core.folders->announceWorkspace(workspacesView(), L"/ws/laptop", OV::OvFolderListener::ADDED);
        // Pending announcements are worked off before the log is cleared, so that calls made by
        // the setup do not show up in a test's saves.
        core.folders->drain();
        core.log.clear();
    }
    // The save calls since the setup, each written with the id of its record.
    QStringList saves() const { return core.log.callsTo(QStringLiteral("saveRecord")); }
};

// Goes through the real button, so the dialog's own acceptance checks run, and they are finished
// when click() returns.
void clickOk(QOvNameYourComputerDialog& dialog)
{
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// A shown icon grid of the width over its own model.
struct QOvIconGrid {
    // Declared before the view so that it is destroyed after it; the view refers to the model as
    // long as it lives.
    QOvComputerIconsModel model;
    QOvComputerIconsView view{nullptr};

    explicit QOvIconGrid(int width, int height = 400)
    {
        view.setModel(&model);
        view.resize(width, height);
        // The grid lays itself out for its shown size, so tests first wait for the expected column
        // count before relying on positions.
        view.show();
    }
};

} // namespace

class QOvNameYourComputerTest : public QObject
{
    Q_OBJECT
private slots:
    // The picture of a stored index, in both sizes, and that it exists.
    void iconPaths_data()
    {
        QTest::addColumn<int>("iconIndex");
        QTest::addColumn<int>("picture");
        // The picture number is the index held within 0 to 62, plus one. Thus 0 gives picture 1,
        // 100 is held at 62 and gives 63, and -5 is held at 0 and gives 1.
        QTest::newRow("none chosen yet") << 0 << 1;
        QTest::newRow("first pick") << 1 << 2;
        QTest::newRow("last pick") << 62 << 63;
        QTest::newRow("beyond the picks") << 100 << 63;
        QTest::newRow("negative") << -5 << 1;
    }
    void iconPaths()
    {
        QFETCH(int, iconIndex);
        QFETCH(int, picture);
        const QString large = QOvComputerIconsModel::computerIconPath(iconIndex);
        const QString small = QOvComputerIconsModel::computerIconSmallPath(iconIndex);
        // The double slash is part of the expected path, so the comparison fails if it is tidied
        // up on one side only.
        QCOMPARE(large, QStringLiteral(":/images/computer_icons//%1.png").arg(picture));
        QCOMPARE(small, QStringLiteral(":/images/computer_icons//%1_sm.png").arg(picture));
        // A missing picture would load as a null pixmap of size 0 x 0, so this also proves that
        // the file exists.
        QCOMPARE(QPixmap(large).size(), QSize(64, 64));
        QVERIFY(!QPixmap(small).isNull());
    }

    // Row r is icon index r + 1; nothing below a row, nothing past the last.
    void modelRowsStandForIndexesFromOne()
    {
        QOvComputerIconsModel model;
        // There are 63 pictures but 62 rows, since the first picture stands for no choice and is
        // not offered in the grid.
        QCOMPARE(model.rowCount(), 62);
        QCOMPARE(model.data(model.index(0, 0), Qt::UserRole).toString(),
                 QOvComputerIconsModel::computerIconPath(1));
        QCOMPARE(model.data(model.index(61, 0), Qt::UserRole).toString(),
                 QOvComputerIconsModel::computerIconPath(62));
        // The picture path is handed out under the user role; there is no text to display.
        QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
        // The list is flat: a row past the end and a child of a row both give an invalid index,
        // and a row has no children.
        QVERIFY(!model.index(62, 0).isValid());
        QVERIFY(!model.index(0, 0, model.index(1, 0)).isValid());
        QCOMPARE(model.rowCount(model.index(1, 0)), 0);
        QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), Qt::UserRole));
    }

    void gridGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("contentHeight");
        // A cell takes 86 pixels and the margins 8 on either side. At 300 wide three cells fit
        // into the remaining 284, 62 icons need 21 rows, and 21 * 86 + 16 makes 1822.
        QTest::newRow("300 wide") << 300 << 3 << 21 << 1822;
        // Not even one cell fits, but the grid keeps one column, as zero columns would leave the
        // icons no place.
        QTest::newRow("narrower than a cell") << 50 << 1 << 62 << 62 * 86 + 16;
        // Eleven columns hold 55 icons in five rows; the other seven start a sixth, which counts
        // with its full height.
        QTest::newRow("wide, last row part full") << 1000 << 11 << 6 << 6 * 86 + 16;
    }
    void gridGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, contentHeight);
        QOvIconGrid grid(width);
        // The column count follows the layout after showing, so it is waited for; the values after
        // it depend on it.
        QTRY_COMPARE(grid.view.columns(), columns);
        QCOMPARE(grid.view.rows(), rows);
        QCOMPARE(grid.view.contentHeight(), contentHeight);
        QCOMPARE(grid.view.contentWidth(), 16 + columns * 86);
        // The bar covers just the content that does not fit the viewport and has no range when
        // everything fits.
        QCOMPARE(grid.view.verticalScrollBar()->maximum(),
                 std::max(contentHeight - grid.view.viewport()->height(), 0));
        // One step moves by exactly one row of cells.
        QCOMPARE(grid.view.verticalScrollBar()->singleStep(), 86);
    }

    // Points in viewport coordinates on a 3-column grid: the margins and the
    // empty cells after the last icon hold no item; scrolling shifts rows.
    void indexAt_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("row");
        // The top-left pixel of a cell belongs to it, so with margins of 8 the point (8, 8)
        // already hits the first icon.
        QTest::newRow("first cell, its corner") << QPoint(8, 8) << 0 << 0;
        QTest::newRow("left margin") << QPoint(7, 50) << 0 << -1;
        QTest::newRow("top margin") << QPoint(50, 7) << 0 << -1;
        // The first column covers x from 8 to 93, so 94 is the first pixel of the second.
        QTest::newRow("second column") << QPoint(8 + 86, 40) << 0 << 1;
        QTest::newRow("right margin") << QPoint(8 + 3 * 86, 40) << 0 << -1;
        // Row 20 and column 1 of the grid give 20 * 3 + 1 = 61, the last icon. One column further
        // would be 62, which does not exist.
        QTest::newRow("last icon") << QPoint(8 + 86 + 5, 8 + 20 * 86 + 5) << 0 << 61;
        QTest::newRow("empty cell after the last") << QPoint(8 + 2 * 86 + 5, 8 + 20 * 86 + 5) << 0 << -1;
        // With the content moved up by 86, the viewport point (8, 8) lies at y 94 in the content.
        // That is the second row, whose first icon is 3.
        QTest::newRow("scrolled one row") << QPoint(8, 8) << 86 << 3;
    }
    void indexAt()
    {
        QFETCH(QPoint, point);
        QFETCH(int, scroll);
        QFETCH(int, row);
        // The height of 200 is far less than the content's 1822, so the scroll bar has room for
        // the requested value.
        QOvIconGrid grid(300, 200);
        QTRY_COMPARE(grid.view.columns(), 3);
        grid.view.verticalScrollBar()->setValue(scroll);
        const QModelIndex index = grid.view.indexAt(point);
        QCOMPARE(index.isValid() ? index.row() : -1, row);
    }

    // The cursor keys on a 3-column grid stay inside the list.
    void cursorKeys_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("to");
        QTest::newRow("right on the last icon") << 61 << int(Qt::Key_Right) << 61;
        // A row down would be 60 + 3 = 63, past the end, so the cursor stops at the last icon, 61.
        QTest::newRow("down from the last row") << 60 << int(Qt::Key_Down) << 61;
        // A row up would be 1 - 3 = -2, so the cursor stops at the first icon and does not stay
        // where it was.
        QTest::newRow("up from the first row") << 1 << int(Qt::Key_Up) << 0;
        QTest::newRow("left on the first icon") << 0 << int(Qt::Key_Left) << 0;
        QTest::newRow("down a row") << 4 << int(Qt::Key_Down) << 7;
        QTest::newRow("up a row") << 4 << int(Qt::Key_Up) << 1;
        QTest::newRow("right") << 4 << int(Qt::Key_Right) << 5;
    }
    void cursorKeys()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, to);
        QOvIconGrid grid(300, 200);
        QTRY_COMPARE(grid.view.columns(), 3);
        grid.view.setCurrentIndex(grid.model.index(from, 0));
        QTest::keyClick(&grid.view, Qt::Key(key));
        QCOMPARE(grid.view.currentIndex().row(), to);
        // The current item and the selection are separate in Qt's views; the key has to move both.
        QVERIFY(grid.view.selectionModel()->isSelected(grid.model.index(to, 0)));
    }

    // A click on an icon picks its index and shows it in the preview; a
    // click into the margin keeps the pick.
    void clickPicksTheIcon()
    {
        QOvNamingTestBed bed;
        QOvNameYourComputerWidget widget(nullptr, bed.manager());
        widget.resize(420, 320);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // Starts from another pick, so that the click has something to change.
        widget.selectIcon(2);
        QOvComputerIconsView* view = widget.iconsView();
        // Row 4 stands for icon index 5, which is what the widget must report after the click.
        const QModelIndex fifth = view->model()->index(4, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(fifth).center());
        QCOMPARE(widget.iconIndex(), 5);
        QCOMPARE(view->currentIndex(), fifth);
        // Compared as images because QPixmap has no comparison of its contents.
        QCOMPARE(widget.iconPreview()->label()->pixmap()->toImage(),
                 QPixmap(QOvComputerIconsModel::computerIconPath(5)).toImage());
        // The point lies within the 8-pixel margin and hits no icon, so neither the index nor the
        // current item may be lost.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(widget.iconIndex(), 5);
        QCOMPARE(view->currentIndex(), fifth);
    }

    // A pick far down the grid is scrolled into sight when the widget shows.
    void shownPickIsScrolledIntoSight()
    {
        QOvNamingTestBed bed;
        QOvNameYourComputerWidget widget(nullptr, bed.manager());
        widget.resize(420, 320);
        // Picked before the widget is shown, when the viewport does not have its final size yet;
        // the scrolling must still be right after showing.
        widget.selectIcon(60);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QOvComputerIconsView* view = widget.iconsView();
        QCOMPARE(view->currentIndex().row(), 59);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        // The whole cell has to be inside the viewport, not just an edge of it.
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        // The icon grid must not take the focus along with the pick: the user starts in the name
        // field.
        QCOMPARE(widget.focusWidget(), widget.nameEdit());
    }

    // Ok with a name and icon: what is saved (nothing when unchanged) and
    // which warning keeps the dialog open. "Laptop" is another computer.
    void okSavesOrRefuses_data()
    {
        // An empty box title stands for a dialog that closes; name is what the record holds
        // afterwards, whether or not it was saved.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("name");
        QTest::newRow("unchanged") << "Desk" << 4 << "" << false << "Desk";
        // The name is trimmed before it is compared, so added blanks do not count as a change.
        QTest::newRow("blanks around the same name") << "  Desk " << 4 << "" << false << "Desk";
        QTest::newRow("new name") << " Study " << 4 << "" << true << "Study";
        QTest::newRow("new icon only") << "Desk" << 9 << "" << true << "Desk";
        QTest::newRow("empty") << "" << 4 << "Need Name" << false << "Desk";
        // The new icon 9 must not be saved either: a refused name holds back the whole change.
        QTest::newRow("blanks only") << "   " << 9 << "Need Name" << false << "Desk";
        QTest::newRow("other computer's name") << "Laptop" << 4 << "Need a different computer name" << false
                                               << "Desk";
        // The clash test ignores case and outer blanks, but not blanks inside the name, as the
        // "Lap top" row shows.
        QTest::newRow("other computer's name, other case, trailing blank")
            << "LAPTOP " << 4 << "Need a different computer name" << false << "Desk";
        QTest::newRow("differs by more than case") << "Lap top" << 4 << "" << true << "Lap top";
        // The name must reach the record as typed, neither read as markup nor used as a place for
        // an argument.
        QTest::newRow("markup and a percent place, literal") << "<b>%1</b>" << 4 << "" << true << "<b>%1</b>";
    }
    void okSavesOrRefuses()
    {
        QFETCH(QString, typed);
        QFETCH(int, icon);
        QFETCH(QString, boxTitle);
        QFETCH(bool, saved);
        QFETCH(QString, name);
        QOvNamingTestBed bed;
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        // The dialog has to start from the stored name and icon, or the rows without a change
        // would prove nothing.
        QCOMPARE(dialog.nameWidget()->computerName(), QStringLiteral("Desk"));
        QCOMPARE(dialog.nameWidget()->iconIndex(), 4);
        dialog.show();
        dialog.nameWidget()->nameEdit()->setText(typed);
        dialog.nameWidget()->selectIcon(icon);
        // Moves the focus off the name field, so that finding it there after a warning shows the
        // dialog put it back.
        dialog.nameWidget()->iconsView()->setFocus();
        clickOk(dialog);
        if (boxTitle.isEmpty()) {
            QVERIFY(bed.boxes.boxes().isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            QCOMPARE(bed.boxes.boxes().size(), 1);
            QCOMPARE(bed.boxes.boxes().at(0).kind, QOvBoxSeam::Warning);
            QCOMPARE(bed.boxes.boxes().at(0).title, boxTitle);
            QVERIFY(dialog.isVisible());
            // The window need not be active: the focus it gives back.
            QCOMPARE(dialog.focusWidget(), dialog.nameWidget()->nameEdit());
        }
        // Name and icon go out in a single save of this computer's record, and no save is made
        // when neither differs.
        QCOMPARE(bed.saves(), saved ? QStringList{QStringLiteral("saveRecord(/ws/desk)")} : QStringList());
        QCOMPARE(QString::fromStdWString(bed.local->displayName), name);
        QCOMPARE(bed.local->icon, saved ? icon : 4);
    }

    // The clash names the name as typed, trimmed; a very long one is cut
    // so that the box stays on the screen.
    void clashWarningQuotesTheName()
    {
        QOvNamingTestBed bed;
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        dialog.show();
        dialog.nameWidget()->nameEdit()->setText(QStringLiteral(" laptop "));
        clickOk(dialog);
        // The other computer is stored as "Laptop"; the small "l" shows that the text quotes the
        // input and not the stored name.
        QCOMPARE(bed.boxes.boxes().at(0).text,
                 QStringLiteral("A different computer is already named 'laptop'.  Please choose a new name for this "
                                "computer."));

        const QString longName(10000, QLatin1Char('w'));
        // Replaces the known names, so the long name can clash without a computer of that name in
        // the fake core.
        dialog.nameWidget()->setOtherComputerNames({longName});
        // The upper-case form still clashes, which checks that the comparison ignores case at this
        // length too.
        dialog.nameWidget()->nameEdit()->setText(longName.toUpper());
        clickOk(dialog);
        QCOMPARE(bed.boxes.boxes().size(), 2);
        // With 10,000 letters in the name, a text below 400 shows that the quoted name was cut.
        QVERIFY(bed.boxes.boxes().at(1).text.size() < 400);
        QVERIFY(bed.saves().isEmpty());
    }

    // A long name that clashes with nothing is saved whole.
    void longNameIsSavedWhole()
    {
        QOvNamingTestBed bed;
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        dialog.show();
        const QString longName(10000, QLatin1Char('n'));
        dialog.nameWidget()->nameEdit()->setText(longName);
        clickOk(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The shortening is for the warning text only; the stored name keeps all its 10,000
        // letters.
        QCOMPARE(QString::fromStdWString(bed.local->displayName), longName);
    }

    // The core refusing the save keeps the dialog open with a warning,
    // rather than closing as if renamed.
    void refusedSaveKeepsTheDialogOpen()
    {
        QOvNamingTestBed bed;
        // Makes the fake record refuse its save, which stands in for a core that turns the change
        // down.
        bed.local->saves = false;
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        dialog.show();
        dialog.nameWidget()->nameEdit()->setText(QStringLiteral("Study"));
        clickOk(dialog);
        // The save was tried exactly once, so the warning comes from its failure and not from a
        // check made before it.
        QCOMPARE(bed.saves().size(), 1);
        QCOMPARE(bed.boxes.boxes().size(), 1);
        QCOMPARE(bed.boxes.boxes().at(0).title, QStringLiteral("Cannot Rename Computer"));
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.result() != QDialog::Accepted);
    }

    // Without a local workspace the dialog starts empty with icon 0 (the
    // first picture) and Ok saves nothing.
    void noLocalWorkspace()
    {
        QOvNamingTestBed bed(false);
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        QCOMPARE(dialog.nameWidget()->computerName(), QString());
        QCOMPARE(dialog.nameWidget()->iconIndex(), 0);
        // Index 0 has no row in the grid, so nothing is marked there, although the preview shows a
        // picture.
        QVERIFY(!dialog.nameWidget()->iconsView()->currentIndex().isValid());
        QCOMPARE(dialog.nameWidget()->iconPreview()->label()->pixmap()->toImage(),
                 QPixmap(QOvComputerIconsModel::computerIconPath(0)).toImage());
        dialog.show();
        dialog.nameWidget()->nameEdit()->setText(QStringLiteral("Study"));
        clickOk(dialog);
        // Having no record to write to is not treated as a failure: the dialog closes as accepted,
        // without a warning.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(bed.saves().isEmpty());
    }

    void dialogScreenshot()
    {
        QOvNamingTestBed bed;
        QOvNameYourComputerDialog dialog(nullptr, bed.manager());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Name Your Computer"));
        // The title bar carries no context help button, which Qt 5 would otherwise give a dialog
        // on Windows.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Read after the window is exposed, when the layout has settled and the size is the one
        // the user gets.
        QCOMPARE(dialog.size(), QSize(435, 365));
        // The name is selected whole, ready to be typed over.
        QCOMPARE(dialog.nameWidget()->nameEdit()->selectedText(), QStringLiteral("Desk"));
        QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("name-your-computer-dialog")).isEmpty());
    }
};

OV1_GUI_TEST(QOvNameYourComputerTest)
#include "QOvNameYourComputerTest.moc"
