#include <memory>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "QOvFilesSetup.h"
#include "QOvFilesSetupWizard.h"
#include "QOvFilesTestBed.h"
#include "QOvGuiTest.h"
#include "QOvScriptedBoxSeam.h"

class QOvFilesSetupTest : public QObject
{
    Q_OBJECT
private slots:
    // The start-up decision from the arguments, each stage as the core asks
    // for it: the calls made on the core and the shell. Without the
    // arguments a stage needs, the wizard shows that stage (-1: no wizard);
    // accepted the shell shows, rejected it quits.
    void startSetup_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("wizardStage");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("coreCalls");
        QTest::addColumn<QStringList>("shellCalls");
        const QStringList shown{QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()")};
        const QStringList quit{QStringLiteral("quit()")};
        const QStringList restored{QStringLiteral("workspaces.startFsSync()")};
        const int none = -1;
        const int accepted = QDialog::Accepted;
        const int rejected = QDialog::Rejected;
        QTest::newRow("sign-in with user and password")
            << QStringList{"user=dana@example.com", "password=secret"} << 0 << true << none << none << QStringList()
            << QStringList{QStringLiteral("submitCredentials(dana@example.com)")};
        QTest::newRow("sign-in with a user only, wizard cancelled")
            << QStringList{"user=dana@example.com"} << 0 << true << 0 << rejected << QStringList() << quit;
        QTest::newRow("sign-in with an empty password, wizard cancelled")
            << QStringList{"user=dana@example.com", "password="} << 0 << true << 0 << rejected << QStringList()
            << quit;
        QTest::newRow("restore TRUE") << QStringList{"restoreWksp=TRUE"} << 1 << true << none << none << restored
                                      << shown;
        QTest::newRow("restore true") << QStringList{"restoreWksp=true"} << 1 << true << none << none << restored
                                      << shown;
        QTest::newRow("restore no, named")
            << QStringList{"restoreWksp=no", "localWksp=Lab", "wkspIconIndex=3"} << 1 << true << none << none
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(3,Lab)")} << shown;
        QTest::newRow("restore no, not named: the wizard names")
            << QStringList{"restoreWksp=no"} << 1 << true << 2 << accepted << QStringList() << shown;
        QTest::newRow("restore without arguments: the wizard asks")
            << QStringList() << 1 << true << 1 << accepted << QStringList() << shown;
        QTest::newRow("name with icon 3")
            << QStringList{"localWksp=Lab", "wkspIconIndex=3"} << 2 << true << none << none
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(3,Lab)")} << shown;
        QTest::newRow("name without icon")
            << QStringList{"localWksp=Lab"} << 2 << true << none << none
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab)")} << shown;
        QTest::newRow("name with an icon that is no number")
            << QStringList{"localWksp=Lab", "wkspIconIndex=-2"} << 2 << true << none << none
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab)")} << shown;
        QTest::newRow("name holding a percent place")
            << QStringList{"localWksp=Lab %1/2"} << 2 << true << none << none
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab %1/2)")} << shown;
        QTest::newRow("name without arguments: the wizard names, then quits")
            << QStringList() << 2 << true << 2 << rejected << QStringList() << quit;
        QTest::newRow("unknown stage") << QStringList{"restoreWksp=TRUE"} << 5 << false << none << none
                                       << QStringList() << QStringList();
    }
    void startSetup()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, stage);
        QFETCH(bool, handled);
        QFETCH(int, wizardStage);
        QFETCH(int, answer);
        QFETCH(QStringList, coreCalls);
        QFETCH(QStringList, shellCalls);
        QOvFilesTestBed bed;
        for (const QString& argument : arguments)
            bed.shell.arguments.insert(argument.section(QLatin1Char('='), 0, 0),
                                       argument.section(QLatin1Char('='), 1));
        // Not the active module: the shell is asked to bring it up.
        bed.shell.activeModule = false;
        bed.start();
        bed.core.log.clear();
        bed.shell.calls.clear();
        int seenStage = -1;
        QPointer<QOvFilesSetupWizard> seenWizard;
        std::unique_ptr<QTimer> watch;
        if (wizardStage >= 0) {
            watch = onActiveModal<QOvFilesSetupWizard>([&](QOvFilesSetupWizard* wizard) {
                seenWizard = wizard;
                seenStage = wizard->stage();
                wizard->done(answer);
            });
        }
        QCOMPARE(bed.manager()->setup()->startSetup(stage), handled);
        QCOMPARE(seenStage, wizardStage);
        QVERIFY(!bed.manager()->setup()->setupWizard());
        QCOMPARE(bed.core.log.calls(), coreCalls);
        if (shellCalls.contains(QStringLiteral("showShell()")))
            shellCalls.insert(1, QStringLiteral("activate(command=activateModule,module=Files)"));
        QCOMPARE(bed.shell.calls, shellCalls);
        // The wizard that ran goes once its loop is left.
        if (wizardStage >= 0)
            QTRY_VERIFY(!seenWizard);
    }

    // The workspaces view's own request, with the arguments of an
    // unattended run: restore when the service found an earlier workspace
    // of this computer, else a new one named by the arguments.
    void workspacesViewAsksForTheSetup()
    {
        QOvFilesTestBed bed;
        bed.shell.arguments.insert(QStringLiteral("restoreWksp"), QStringLiteral("TRUE"));
        bed.shell.arguments.insert(QStringLiteral("localWksp"), QStringLiteral("Lab"));
        bed.start();
        bed.core.log.clear();
        bed.shell.calls.clear();
        bed.core.folders->announceLocalWorkspaceNeeded(bed.workspacesView(), true);
        bed.core.folders->announceLocalWorkspaceNeeded(bed.workspacesView(), false);
        QCOMPARE(bed.core.folders->drain(), 2);
        QCOMPARE(bed.core.log.calls(), (QStringList{QStringLiteral("workspaces.startFsSync()"),
                                                    QStringLiteral("workspaces.createLocalWorkspace(0,Lab)")}));
        QCOMPARE(bed.shell.calls, (QStringList{QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()"),
                                               QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()")}));
    }

    // The arguments' credentials go to the core once. The core asks again
    // only when it was refused: then the wizard's sign-in page opens on the
    // arguments' address and says so, and the refused password is never
    // given again, however often the core asks meanwhile.
    void refusedArgumentsSignInAsksTheUserOnce()
    {
        QOvFilesTestBed bed;
        QOvScriptedBoxSeam boxes;
        bed.shell.arguments.insert(QStringLiteral("user"), QStringLiteral("dana@example.com"));
        bed.shell.arguments.insert(QStringLiteral("password"), QStringLiteral("wrong"));
        bed.start();
        bed.shell.calls.clear();
        QVERIFY(bed.module.handleSdkEvent(7));
        QCOMPARE(bed.shell.calls, QStringList{QStringLiteral("submitCredentials(dana@example.com)")});
        QString email;
        QStringList titlesWhileOpen;
        bool takenWhileOpen = false;
        // The box comes from the wizard's own loop, after it showed.
        QTimer watch;
        connect(&watch, &QTimer::timeout, &watch, [&] {
            auto* wizard = qobject_cast<QOvFilesSetupWizard*>(QApplication::activeModalWidget());
            if (!wizard || boxes.boxes().isEmpty())
                return;
            watch.stop();
            email = wizard->findChild<QLineEdit*>(QStringLiteral("loginLineEditEmail"))->text();
            for (const QOvScriptedBoxSeam::Box& box : boxes.boxes())
                titlesWhileOpen << box.title + QLatin1Char('/') + box.text;
            // The service dropped the connection meanwhile; the core asks
            // again: the wizard takes it, nothing is given.
            takenWhileOpen = bed.module.handleSdkEvent(7);
            wizard->reject();
        });
        watch.start(10);
        QVERIFY(bed.module.handleSdkEvent(7));
        QCOMPARE(email, QStringLiteral("dana@example.com"));
        QCOMPARE(titlesWhileOpen,
                 QStringList{QStringLiteral("Login Error/The login was unsuccessful.  Please try again.")});
        QVERIFY(takenWhileOpen);
        QCOMPARE(bed.shell.calls, (QStringList{QStringLiteral("submitCredentials(dana@example.com)"),
                                               QStringLiteral("quit()")}));
    }

    // While the wizard is open it takes every stage itself: the decision
    // only switches its page and calls nothing.
    void openWizardTakesTheStage()
    {
        QOvFilesTestBed bed;
        bed.shell.arguments.insert(QStringLiteral("localWksp"), QStringLiteral("Lab"));
        bed.start();
        bed.core.log.clear();
        bed.shell.calls.clear();
        QOvFilesSetupWizard wizard(nullptr, bed.manager(), 0, false);
        bed.manager()->setup()->setSetupWizard(&wizard);
        QVERIFY(bed.manager()->setup()->startSetup(2));
        QCOMPARE(wizard.stage(), 2);
        QVERIFY(bed.core.log.calls().isEmpty());
        QVERIFY(bed.shell.calls.isEmpty());
    }

    void defaultComputerName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("domain suffix") << "LAB-PC.example.com" << "Lab-pc";
        QTest::newRow("no dot") << "workstation" << "Workstation";
        QTest::newRow("leading dot kept") << ".hidden.box" << ".hidden.box";
        QTest::newRow("empty") << "" << "Untitled Computer";
        QTest::newRow("one letter") << "x.lan" << "X";
    }
    void defaultComputerName()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(QOvFilesSetup::defaultComputerName(host), name);
    }
};

OV1_GUI_TEST(QOvFilesSetupTest)
#include "QOvFilesSetupTest.moc"
