/*
 * Drives the sign-in dialog as a user would, with real key presses and mouse clicks, and checks
 * what it reports back. Each test builds its own dialog on a plain parent widget and waits until
 * it is on screen before sending input. The child widgets are looked up by object name, so those
 * names are part of what the tests rely on. How the dialog ended is read from its finished signal,
 * and the typed texts from its own getters.
 */
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvLoginDialog.h"

namespace {

// The lookup goes by object name and type together and gives null when nothing matches; callers
// use the result unchecked.
QLineEdit* loginEdit(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}

// The widget Tab moves to from the given one.
QWidget* nextTabStop(QWidget* from)
{
    QWidget* next = from->nextInFocusChain();
    // The focus chain is a ring that also holds widgets Tab skips, such as labels. Coming back to
    // the start ends the loop, so a lone tab stop yields itself.
    while (next != from && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

} // namespace

class QOvLoginDialogTest : public QObject
{
    Q_OBJECT
private slots:
    // Enter in the password field accepts with both texts as typed, empty
    // ones too; the password is never shown.
    void enterAcceptsWithBothTexts_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("typed") << "ann@example.net" << "s3cret pw";
        QTest::newRow("both empty") << "" << "";
    }
    void enterAcceptsWithBothTexts()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QWidget mainWindow;
        QOvLoginDialog dialog(&mainWindow, nullptr);
        // Unlike exec, open returns at once, so the test itself can go on to type and press keys.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        QLineEdit* emailEdit = loginEdit(&dialog, "loginEmailEdit");
        QLineEdit* passwordEdit = loginEdit(&dialog, "loginPasswordEdit");
        QTest::keyClicks(emailEdit, email);
        QTest::keyClicks(passwordEdit, password);
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
        // Every string contains the empty one, so this check would fail on the "both empty" row.
        if (!password.isEmpty())
            QVERIFY(!passwordEdit->displayText().contains(password));

        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::keyClick(passwordEdit, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
        QCOMPARE(dialog.email(), email);
        QCOMPARE(dialog.password(), password);
    }

    // Escape, Cancel and the close box reject, which the dialog's runner
    // turns into the program's quit.
    void everyWayOutButOkRejects()
    {
        QWidget mainWindow;
        // 0 is Escape, 1 is Cancel, 2 is the close box. Each pass needs a fresh dialog, as the one
        // before has already finished.
        for (int way = 0; way < 3; ++way) {
            QOvLoginDialog dialog(&mainWindow, nullptr);
            dialog.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
            QTest::keyClicks(loginEdit(&dialog, "loginEmailEdit"), "ann@example.net");
            QSignalSpy finished(&dialog, &QDialog::finished);
            if (way == 0)
                QTest::keyClick(loginEdit(&dialog, "loginPasswordEdit"), Qt::Key_Escape);
            else if (way == 1)
                QTest::mouseClick(dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                      ->button(QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            else
                dialog.close();
            // Exactly one signal: a way out that rejected twice would give 2 here.
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
        }
    }

    // A fixed 270 by 100 window on the main window, titled with the
    // product, tabbing from the address to the password to the buttons.
    void fixedSizeTitleAndTabOrder()
    {
        QWidget mainWindow;
        QOvLoginDialog dialog(&mainWindow, nullptr);
        QCOMPARE(dialog.parentWidget(), &mainWindow);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sign in to Brimwater"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 10000));
        QCOMPARE(dialog.size(), QSize(270, 100));
        // With equal minimum and maximum sizes, Qt clamps the 600 by 400 request back to 270 by
        // 100.
        dialog.resize(600, 400);
        QCOMPARE(dialog.size(), QSize(270, 100));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

        QWidget* email = loginEdit(&dialog, "loginEmailEdit");
        QWidget* password = loginEdit(&dialog, "loginPasswordEdit");
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QCOMPARE(nextTabStop(email), password);
        // Any button of the box will do, since their order depends on the platform's style.
        QVERIFY(buttons->isAncestorOf(nextTabStop(password)));

        // Both fields are filled so that the screenshot shows them in use.
        QTest::keyClicks(email, "ann@example.net");
        QTest::keyClicks(password, "hidden");
        QVERIFY(!ov1SaveScreenshot(&dialog, QStringLiteral("QOvLoginDialogTest")).isEmpty());
    }
};

OV1_GUI_TEST(QOvLoginDialogTest)
#include "QOvLoginDialogTest.moc"
