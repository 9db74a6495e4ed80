/*
 * Checks that a button bound to a QAction mirrors the action's text, tool tip, enabled and checked
 * state, and passes its clicks on to it. The action owns the state: it is set up before the button
 * or changed afterwards, and the button has to agree both times. The navigation button is checked
 * by its painted pixels, with hover and press set directly on the widget instead of by a real
 * mouse.
 */
#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include "QOvActionButton.h"
#include "QOvGuiTest.h"
#include "QOvWunderBarButton.h"

namespace {

// Compares each channel on its own and ignores alpha. The tolerance leaves room for gradients,
// where a pixel row need not hit a stop's colour exactly.
bool closeTo(QColor actual, QColor expected, int tolerance = 3)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
           && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

QString colorText(QColor c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

class QOvActionButtonTest : public QObject
{
    Q_OBJECT
private slots:
    void clickFollowsTheAction_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("triggered");
        QTest::addColumn<bool>("checkedAfter");
        // A click on a checkable action both triggers it and flips its state; a disabled one is
        // neither triggered nor flipped.
        QTest::newRow("enabled plain") << true << false << false << 1 << false;
        QTest::newRow("enabled checkable off") << true << true << false << 1 << true;
        QTest::newRow("enabled checkable on") << true << true << true << 1 << false;
        QTest::newRow("disabled plain") << false << false << false << 0 << false;
        QTest::newRow("disabled checkable off") << false << true << false << 0 << false;
        QTest::newRow("disabled checkable on") << false << true << true << 0 << true;
    }
    void clickFollowsTheAction()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, checkable);
        QFETCH(bool, checked);
        QFETCH(int, triggered);
        QFETCH(bool, checkedAfter);
        QAction action("Go", nullptr);
        action.setToolTip("Go there");
        action.setCheckable(checkable);
        action.setChecked(checked);
        action.setEnabled(enabled);
        // Built after the action is configured, so the checks that follow test what the
        // constructor takes over. Later changes are covered by followsActionChanges().
        QOvActionButton button(&action, nullptr);
        QCOMPARE(button.text(), QString("Go"));
        QCOMPARE(button.toolTip(), QString("Go there"));
        QCOMPARE(button.isEnabled(), enabled);
        QCOMPARE(button.isChecked(), checkable && checked);
        QCOMPARE(button.focusPolicy(), Qt::ClickFocus);
        QSignalSpy spy(&action, &QAction::triggered);
        // A disabled button takes no mouse click; its click() is what a
        // shortcut or a script would send.
        button.click();
        if (!enabled) {
            // A button whose checked state drifted from its action's gets
            // the action's back.
            button.setChecked(!button.isChecked());
            // Emitted by hand, since click() does nothing on a disabled button. The slot behind
            // the signal must restore the button's state without triggering the action.
            emit button.clicked(false);
        }
        QCOMPARE(spy.count(), triggered);
        QCOMPARE(button.isChecked(), checkedAfter);
        QCOMPARE(action.isChecked(), checkable && checkedAfter);
    }

    void followsActionChanges()
    {
        QAction action("One", nullptr);
        QOvActionButton button(&action, nullptr);
        action.setText("Two");
        action.setEnabled(false);
        // Checkable comes first, because a checked state only shows on an action that is
        // checkable.
        action.setCheckable(true);
        action.setChecked(true);
        QCOMPARE(button.text(), QString("Two"));
        QVERIFY(!button.isEnabled());
        QVERIFY(button.isCheckable());
        QVERIFY(button.isChecked());
    }

    // The navigation button's bands: the palette at rest, the hover colours
    // under the mouse, and their stops swapped while it is also pressed.
    void navigationButtonColours()
    {
        QAction action("Files", nullptr);
        QWidget window;
        window.resize(200, 60);
        QOvWunderBarButton button(&action, &window);
        button.setGeometry(0, 0, 160, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A width of 0 leaves the width to the surroundings, while the height asks for 30 pixels.
        QCOMPARE(button.sizeHint(), QSize(0, 30));
        QCOMPARE(button.borders(), 5);

        const QPalette palette;
        // The last row is pressed without the mouse over it and expects the same colours as at
        // rest, so pressing alone does not change the bands.
        const struct {
            const char* name;
            bool hover;
            bool down;
            QColor top;
            QColor lowerBand;
        } cases[] = {
            {"rest", false, false, palette.color(QPalette::Light), palette.color(QPalette::Midlight)},
            {"hover", true, false, QColor(216, 235, 254), QColor(199, 223, 255)},
            {"hover-pressed", true, true, QColor(212, 231, 255), QColor(181, 218, 255)},
            {"pressed", false, true, palette.color(QPalette::Light), palette.color(QPalette::Midlight)},
        };
        for (const auto& c : cases) {
            // Setting the attribute and the down state directly makes each case independent of
            // where the real pointer is, and causes no click.
            button.setAttribute(Qt::WA_UnderMouse, c.hover);
            button.setDown(c.down);
            // grab() renders the widget at once, so there is no repaint to wait for between cases.
            const QImage image = button.grab().toImage();
            // Row 0 is the start of the upper band and row 25 lies in the lower one. Column 80 is
            // the middle of the 160 pixel width, away from the side borders.
            const QColor top = image.pixelColor(80, 0);
            const QColor lower = image.pixelColor(80, 25);
            QVERIFY2(closeTo(top, c.top), qPrintable(QString("%1 top %2").arg(c.name, colorText(top))));
            QVERIFY2(closeTo(lower, c.lowerBand), qPrintable(QString("%1 lower %2").arg(c.name, colorText(lower))));
            // Borders on the sides and the bottom row.
            QCOMPARE(image.pixelColor(0, 15), QColor(192, 192, 192));
            // Column 159 and row 29 are the last ones of a 160 by 30 image, which assumes one
            // image pixel per widget pixel. Borders are one flat colour, so they are compared
            // exactly.
            QCOMPARE(image.pixelColor(159, 15), QColor(192, 192, 192));
            QCOMPARE(image.pixelColor(80, 29), QColor(192, 192, 192));
            ov1SaveScreenshot(&button, QStringLiteral("QOvWunderBarButton-%1").arg(c.name));
        }
    }
};

OV1_GUI_TEST(QOvActionButtonTest)
#include "QOvActionButtonTest.moc"
