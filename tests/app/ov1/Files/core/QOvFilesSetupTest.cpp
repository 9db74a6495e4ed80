#include <QHostInfo>
#include <QTest>

#include "QOvFilesSetup.h"
#include "QOvFilesTestBed.h"
#include "QOvGuiTest.h"

class QOvFilesSetupTest : public QObject
{
    Q_OBJECT
private slots:
    // The start-up decision from the arguments, each stage as the core asks
    // for it: the calls made on the core and the shell.
    void startSetup_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("coreCalls");
        QTest::addColumn<QStringList>("shellCalls");
        const QString defaultName = QOvFilesSetup::defaultComputerName(QHostInfo::localHostName());
        const QStringList shown{QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()")};
        const QStringList restored{QStringLiteral("workspaces.startFsSync()")};
        QTest::newRow("sign-in with user and password")
            << QStringList{"user=dana@example.com", "password=secret"} << 0 << true << QStringList()
            << QStringList{QStringLiteral("submitCredentials(dana@example.com)")};
        QTest::newRow("sign-in with a user only") << QStringList{"user=dana@example.com"} << 0 << false
                                                  << QStringList() << QStringList();
        QTest::newRow("sign-in with an empty password") << QStringList{"user=dana@example.com", "password="} << 0
                                                        << false << QStringList() << QStringList();
        QTest::newRow("restore TRUE") << QStringList{"restoreWksp=TRUE"} << 1 << true << restored << shown;
        QTest::newRow("restore true") << QStringList{"restoreWksp=true"} << 1 << true << restored << shown;
        QTest::newRow("restore no, named")
            << QStringList{"restoreWksp=no", "localWksp=Lab", "wkspIconIndex=3"} << 1 << true
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(3,Lab)")} << shown;
        QTest::newRow("restore no, not named")
            << QStringList{"restoreWksp=no"} << 1 << true
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(1,%1)").arg(defaultName)} << shown;
        QTest::newRow("restore without arguments") << QStringList() << 1 << true << restored << shown;
        QTest::newRow("name with icon 3") << QStringList{"localWksp=Lab", "wkspIconIndex=3"} << 2 << true
                                          << QStringList{QStringLiteral("workspaces.createLocalWorkspace(3,Lab)")}
                                          << shown;
        QTest::newRow("name without icon") << QStringList{"localWksp=Lab"} << 2 << true
                                           << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab)")}
                                           << shown;
        QTest::newRow("name with an icon that is no number")
            << QStringList{"localWksp=Lab", "wkspIconIndex=-2"} << 2 << true
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab)")} << shown;
        QTest::newRow("name holding a percent place")
            << QStringList{"localWksp=Lab %1/2"} << 2 << true
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(0,Lab %1/2)")} << shown;
        QTest::newRow("name without arguments")
            << QStringList() << 2 << true
            << QStringList{QStringLiteral("workspaces.createLocalWorkspace(1,%1)").arg(defaultName)} << shown;
        QTest::newRow("unknown stage") << QStringList{"restoreWksp=TRUE"} << 5 << false << QStringList()
                                       << QStringList();
    }
    void startSetup()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, stage);
        QFETCH(bool, handled);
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
        QCOMPARE(bed.manager()->setup()->startSetup(stage), handled);
        QCOMPARE(bed.core.log.calls(), coreCalls);
        if (shellCalls.contains(QStringLiteral("showShell()")))
            shellCalls.insert(1, QStringLiteral("activate(command=activateModule,module=Files)"));
        QCOMPARE(bed.shell.calls, shellCalls);
    }

    // The workspaces view's own request: restore when the service found an
    // earlier workspace of this computer, else a new one; the active module
    // is only restored.
    void workspacesViewAsksForTheSetup()
    {
        QOvFilesTestBed bed;
        bed.start();
        bed.core.log.clear();
        bed.shell.calls.clear();
        bed.core.folders->announceLocalWorkspaceNeeded(bed.workspacesView(), true);
        bed.core.folders->announceLocalWorkspaceNeeded(bed.workspacesView(), false);
        QCOMPARE(bed.core.folders->drain(), 2);
        QCOMPARE(bed.core.log.calls(),
                 (QStringList{QStringLiteral("workspaces.startFsSync()"),
                              QStringLiteral("workspaces.createLocalWorkspace(1,%1)")
                                  .arg(QOvFilesSetup::defaultComputerName(QHostInfo::localHostName()))}));
        QCOMPARE(bed.shell.calls, (QStringList{QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()"),
                                               QStringLiteral("showShell()"), QStringLiteral("restoreMainWindow()")}));
    }

    // While the wizard is open it takes every stage itself.
    void openWizardTakesTheStage()
    {
        QOvFilesTestBed bed;
        bed.start();
        bed.core.log.clear();
        QWidget wizard;
        bed.manager()->setup()->setSetupWizard(&wizard);
        QList<int> stages;
        connect(bed.manager()->setup(), &QOvFilesSetup::sig_wizardStage, this, [&stages](int stage) { stages << stage; });
        QVERIFY(bed.manager()->setup()->startSetup(2));
        QCOMPARE(stages, QList<int>{2});
        QVERIFY(bed.core.log.calls().isEmpty());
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
