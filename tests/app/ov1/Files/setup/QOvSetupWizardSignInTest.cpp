#include <functional>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvProxyDialog.h"
#include "QOvWizardTestBed.h"

namespace {

const QString kUnreachable = QStringLiteral("Cannot connect to Brimwater servers");

} // namespace

// The wizard's first page: which addresses and passwords go to the service,
// and what each answer of the core does while a sign-in is outstanding.
class QOvSetupWizardSignInTest : public QObject
{
    Q_OBJECT
private slots:
    // An address needs something before "@", something between "@" and the
    // last ".", and something after it; the password goes as typed, and
    // one of blanks only counts as none. Nothing typed is ever read as a
    // format or markup.
    void addressAndPassword_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("sentUser");
        const QString badAddress = QStringLiteral("Invalid Email Address");
        const QString badPassword = QStringLiteral("Invalid Password");
        QTest::newRow("shortest address") << "a@b.c" << "pw" << QString() << "a@b.c";
        QTest::newRow("nothing before @") << "@b.c" << "pw" << badAddress << QString();
        QTest::newRow("dot right after @") << "a@.c" << "pw" << badAddress << QString();
        QTest::newRow("no dot after @") << "a@bc" << "pw" << badAddress << QString();
        QTest::newRow("ends with a dot") << "a@b." << "pw" << badAddress << QString();
        QTest::newRow("no @ at all") << "a.b.c" << "pw" << badAddress << QString();
        QTest::newRow("address trimmed, password kept") << "  a@b.c \t" << " pw " << QString() << "a@b.c";
        QTest::newRow("blanks only password") << "a@b.c" << "   " << badPassword << QString();
        QTest::newRow("empty password") << "a@b.c" << "" << badPassword << QString();
        QTest::newRow("bad address wins over empty password") << "a@b" << "" << badAddress << QString();
        QTest::newRow("10,000 characters, well formed")
            << QString(9995, QLatin1Char('x')) + "@b.cd" << "pw" << QString()
            << QString(9995, QLatin1Char('x')) + "@b.cd";
        QTest::newRow("10,000 characters, no @") << QString(10000, QLatin1Char('x')) << "pw" << badAddress
                                                 << QString();
        QTest::newRow("percent place") << "%1%2@b.c" << "%1" << QString() << "%1%2@b.c";
        QTest::newRow("markup") << "<b>a</b>@b.c" << "<i>" << QString() << "<b>a</b>@b.c";
    }
    void addressAndPassword()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        QFETCH(QString, sentUser);
        QOvWizardTestBed bed;
        bed.signIn(email, password);
        if (refusal.isEmpty()) {
            QVERIFY(bed.boxes.boxes().isEmpty());
            QCOMPARE(bed.files.shell.calls, QStringList{QStringLiteral("submitCredentials(%1)").arg(sentUser)});
            QCOMPARE(bed.files.shell.submittedPassword, password);
            // Outstanding: Ok disabled until an answer, the 30 s watch on.
            QVERIFY(!bed.signInButton()->isEnabled());
            QVERIFY(bed.wizard->signInTimer() != -1);
            return;
        }
        QCOMPARE(bed.boxTitles(), QStringList{refusal});
        QVERIFY(bed.files.shell.calls.isEmpty());
        QVERIFY(bed.signInButton()->isEnabled());
        QCOMPARE(bed.wizard->signInTimer(), -1);
        // The field at fault is selected for typing it again.
        QLineEdit* edit = refusal == QLatin1String("Invalid Password") ? bed.passwordEdit() : bed.emailEdit();
        QCOMPARE(edit->selectedText(), edit->text());
    }

    // The core's answers to an outstanding sign-in that end it at once: a
    // known computer ends the wizard accepted; an unknown one leaves it to
    // the start-up decision; refusals warn and let the user try again.
    void immediateAnswers_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("localWorkspace");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("signInEnabled");
        QTest::addColumn<int>("result");
        const int open = -1;
        QTest::newRow("connected, this computer known") << 0 << true << QStringList() << false << int(QDialog::Accepted);
        QTest::newRow("connected, new computer") << 0 << false << QStringList() << false << open;
        QTest::newRow("unverified address") << 5 << false << QStringList{"Unverified Email Address"} << true << open;
        QTest::newRow("disabled account") << 6 << false << QStringList{"Disabled Account"} << true << open;
        QTest::newRow("authentication required") << 7 << false << QStringList{"Login Error"} << true << open;
        QTest::newRow("disconnected") << 1 << false << QStringList{"Login Error"} << true << open;
        QTest::newRow("unknown code") << 42 << false << QStringList{"Login Error"} << true << open;
    }
    void immediateAnswers()
    {
        QFETCH(int, event);
        QFETCH(bool, localWorkspace);
        QFETCH(QStringList, boxes);
        QFETCH(bool, signInEnabled);
        QFETCH(int, result);
        QOvWizardTestBed bed;
        if (localWorkspace)
            bed.files.core.folders->addWorkspace(L"/ws/here", L"Here", true);
        QVERIFY(bed.modal());
        bed.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        int finished = -1;
        connect(bed.wizard.get(), &QDialog::finished, this, [&finished](int code) { finished = code; });
        QVERIFY(bed.wizard->handleSdkEvent(event));
        QCOMPARE(bed.boxTitles(), boxes);
        QCOMPARE(bed.signInButton()->isEnabled(), signInEnabled);
        QCOMPARE(finished, result);
        if (signInEnabled) {
            QCOMPARE(bed.wizard->signInTimer(), -1);
            QCOMPARE(bed.emailEdit()->selectedText(), QStringLiteral("a@b.c"));
        }
    }

    // Connection errors and a silent service: one warning, when the timer
    // fires (5 s after the first error, which a second one does not push
    // back; 30 s after the Ok press without any answer), then sign-in again.
    void unreachable_data()
    {
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<bool>("errorTimer");
        QTest::addRow("connection error twice") << QList<int>{2, 2} << true;
        QTest::addRow("network unavailable, then error") << QList<int>{3, 2} << true;
        QTest::addRow("no answer") << QList<int>() << false;
    }
    void unreachable()
    {
        QFETCH(QList<int>, events);
        QFETCH(bool, errorTimer);
        QOvWizardTestBed bed;
        QVERIFY(bed.modal());
        bed.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        int firstTimer = -1;
        for (int event : events) {
            QVERIFY(bed.wizard->handleSdkEvent(event));
            if (firstTimer == -1)
                firstTimer = bed.wizard->connectErrorTimer();
            QCOMPARE(bed.wizard->connectErrorTimer(), firstTimer);
        }
        QVERIFY(bed.boxes.boxes().isEmpty());
        QVERIFY(!bed.signInButton()->isEnabled());
        const int timer = errorTimer ? bed.wizard->connectErrorTimer() : bed.wizard->signInTimer();
        QVERIFY(timer != -1);

        // While another dialog is in front the timer waits for a later turn.
        {
            QDialog other;
            other.setWindowModality(Qt::ApplicationModal);
            other.show();
            QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&other));
            bed.fire(timer);
            QVERIFY(bed.boxes.boxes().isEmpty());
            QCOMPARE(errorTimer ? bed.wizard->connectErrorTimer() : bed.wizard->signInTimer(), timer);
        }
        QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(bed.wizard.get()));
        bed.fire(timer);
        QCOMPARE(bed.boxTitles(), QStringList{kUnreachable});
        QVERIFY(bed.signInButton()->isEnabled());
        QCOMPARE(bed.wizard->connectErrorTimer(), -1);
        QCOMPARE(bed.wizard->signInTimer(), -1);
        // A stale turn of a killed timer does nothing.
        bed.fire(timer);
        QCOMPARE(bed.boxes.boxes().size(), 1);
    }

    // A proxy request: 5 s later the proxy dialog; accepted, the wizard goes
    // away, the user is told to restart and the program quits; cancelled,
    // the user may sign in again.
    void proxyRequired_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("visible");
        QTest::newRow("proxy accepted") << int(QDialog::Accepted) << QStringList{"Application Restart Needed"}
                                        << QStringList{"submitCredentials(a@b.c)", "quit()"} << false;
        QTest::newRow("proxy cancelled") << int(QDialog::Rejected) << QStringList()
                                         << QStringList{"submitCredentials(a@b.c)"} << true;
    }
    void proxyRequired()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, calls);
        QFETCH(bool, visible);
        QOvWizardTestBed bed;
        QVERIFY(bed.modal());
        bed.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        QVERIFY(bed.wizard->handleSdkEvent(4));
        const int timer = bed.wizard->proxyTimer();
        QVERIFY(timer != -1);
        QVERIFY(bed.wizard->handleSdkEvent(4));
        QCOMPARE(bed.wizard->proxyTimer(), timer);
        bool shown = false;
        const auto watch = onActiveModal<QOvProxyDialog>([&](QOvProxyDialog* dialog) {
            shown = true;
            dialog->done(answer);
        });
        bed.fire(timer);
        QVERIFY(shown);
        QCOMPARE(bed.boxTitles(), boxes);
        if (!boxes.isEmpty())
            QCOMPARE(bed.boxes.boxes().first().text,
                     QStringLiteral("Brimwater Manager will now exit.  Restart the application to use the new proxy "
                                    "settings."));
        QCOMPARE(bed.files.shell.calls, calls);
        QCOMPARE(bed.wizard->isVisible(), visible);
        QVERIFY(bed.signInButton()->isEnabled());
        QCOMPARE(bed.wizard->proxyTimer(), -1);
    }

    // Events the wizard does not take: not on the sign-in page, no sign-in
    // outstanding, or the wizard not the active modal widget.
    void eventsNotTaken_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("outstanding");
        QTest::addColumn<bool>("modal");
        QTest::newRow("naming page") << 2 << false << true;
        QTest::newRow("folders page") << 3 << false << true;
        QTest::newRow("sign-in page, nothing outstanding") << 0 << false << true;
        QTest::newRow("sign-in outstanding, not modal") << 0 << true << false;
    }
    void eventsNotTaken()
    {
        QFETCH(int, stage);
        QFETCH(bool, outstanding);
        QFETCH(bool, modal);
        QOvWizardTestBed bed(stage);
        if (modal)
            QVERIFY(bed.modal());
        if (outstanding)
            bed.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        bed.files.shell.calls.clear();
        for (int event = 0; event <= 7; ++event)
            QVERIFY2(!bed.wizard->handleSdkEvent(event), qPrintable(QString::number(event)));
        QVERIFY(bed.boxes.boxes().isEmpty());
        QCOMPARE(bed.wizard->connectErrorTimer(), -1);
        QCOMPARE(bed.wizard->proxyTimer(), -1);
        QVERIFY(bed.wizard->result() != QDialog::Accepted);
        QVERIFY(bed.files.shell.calls.isEmpty());
    }

    // Leaving the sign-in page (the start-up decision moved on) ends the
    // outstanding sign-in's timers.
    void leavingTheSignInPageStopsItsTimers()
    {
        QOvWizardTestBed bed;
        QVERIFY(bed.modal());
        bed.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        QVERIFY(bed.wizard->handleSdkEvent(2));
        QVERIFY(bed.wizard->handleSdkEvent(4));
        bed.wizard->setStage(2);
        QCOMPARE(bed.wizard->signInTimer(), -1);
        QCOMPARE(bed.wizard->connectErrorTimer(), -1);
        QCOMPARE(bed.wizard->proxyTimer(), -1);
        QCOMPARE(bed.wizard->windowTitle(), QStringLiteral("Name Your Computer"));
    }

    // The user the shell knows is filled in; the password is asked for.
    void knownUserIsFilledIn()
    {
        QOvFilesTestBed files;
        files.shell.signedInUser = QStringLiteral("dana@example.com");
        files.start();
        QOvFilesSetupWizard wizard(nullptr, files.manager(), 0, false);
        QCOMPARE(wizard.findChild<QLineEdit*>(QStringLiteral("loginLineEditEmail"))->text(),
                 QStringLiteral("dana@example.com"));
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Brimwater Login"));
    }
};

OV1_GUI_TEST(QOvSetupWizardSignInTest)
#include "QOvSetupWizardSignInTest.moc"
