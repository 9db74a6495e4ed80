#include <chrono>
#include <string>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "OvTestGui.h"
#include "OvTestServer.h"
#include "QOvFilesProcessOptions.h"
#include "QOvGuiTest.h"

// The built program with the Files module as a real process against
// ovserver, started the first time without an account or a computer in its
// arguments: the setup wizard asks for both.
class QOvSetupWizardProcessTest : public QObject
{
    Q_OBJECT

    static OvTestGui::Options firstStartOptions()
    {
        OvTestGui::Options options = filesProcessOptions();
        options.signIn = false;
        options.computerName.clear();
        return options;
    }

    // No window but the wizard: no sign-in dialog, box or other window of
    // the program shows.
    static bool onlyTheWizardShows(OvTestGui& gui)
    {
        const QStringList windows = gui.values({"windows"});
        return windows.size() == 1 && windows.first().startsWith(QLatin1String("QOvFilesSetupWizard|"));
    }

    // The logins the service refused so far.
    static int refusedLogins(OvTestGui& gui)
    {
        const std::string output = gui.server().output();
        const std::string line = "Login failed: ";
        int count = 0;
        for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + line.size()))
            ++count;
        return count;
    }

private slots:
    void firstStartSignsInAndAsksForTheComputersName()
    {
        OvTestGui gui(firstStartOptions());
        QString error;
        QVERIFY2(gui.start(&error), qPrintable(error));

        QVERIFY2(gui.ok({"wait", "30000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
        QVERIFY(!gui.grab(QStringLiteral("title=Brimwater Login"), QStringLiteral("setup-wizard-process-login")).isEmpty());
        QVERIFY(gui.ok({"type", "name=loginLineEditEmail", QLatin1String(OvTestServer::kUserName)}));
        // A wrong password: the service refuses, the wizard says so and
        // lets the user try again.
        QVERIFY(gui.ok({"type", "name=loginLineEditPassword", QStringLiteral("not the password")}));
        // Return in the password field gives the page's default button, Ok.
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Return"}));
        const QByteArray refused = gui.command({"wait", "60000", "find", "title=Login Error"});
        QVERIFY2(refused.startsWith("ok"), (refused + ' ' + gui.command({"windows"})).constData());
        QVERIFY(gui.ok({"key", "title=Login Error", "Return"}));
        QVERIFY2(gui.ok({"wait", "10000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Ctrl+A"}));
        QVERIFY(gui.ok({"type", "name=loginLineEditPassword", QLatin1String(OvTestServer::kPassword)}));
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Return"}));

        // Signed in; the account does not know this computer yet, so the
        // wizard goes on to naming it.
        const QByteArray naming = gui.command({"wait", "60000", "find", "title=Name Your Computer"});
        QVERIFY2(naming.startsWith("ok"), (naming + ' ' + gui.command({"windows"})).constData());
        QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                            std::chrono::seconds(5)),
                 gui.server().output().c_str());
        QVERIFY(gui.ok({"find", "name=nameComputerPushButtonOk"}));
        QVERIFY(!gui.grab(QStringLiteral("title=Name Your Computer"), QStringLiteral("setup-wizard-process-naming"))
                     .isEmpty());
        gui.quit();
    }

    // A user who reads the wizard's first page for longer than the service
    // waits for a login (shortened here to two seconds): the service drops
    // the connection and the core asks again, three times over. The wizard
    // takes those requests, so no sign-in dialog or box of the shell shows
    // over it; the sign-in then goes through the wizard, which goes on, and
    // the program keeps running.
    void wizardOutlastsTheServicesLoginDeadlines()
    {
        OvTestGui::Options options = firstStartOptions();
        options.serverConfig = "  <peer_limits login_deadline_seconds=\"2\"/>\n";
        OvTestGui gui(options);
        QString error;
        QVERIFY2(gui.start(&error), qPrintable(error));
        QVERIFY2(gui.ok({"wait", "30000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
        for (size_t deadline = 1; deadline <= 3; ++deadline) {
            QVERIFY2(gui.server().waitForOutputTimes("No login before the deadline", deadline, std::chrono::seconds(30)),
                     gui.server().output().c_str());
            QVERIFY2(onlyTheWizardShows(gui), gui.command({"windows"}).constData());
        }

        QVERIFY(gui.ok({"type", "name=loginLineEditEmail", QLatin1String(OvTestServer::kUserName)}));
        QVERIFY(gui.ok({"type", "name=loginLineEditPassword", QLatin1String(OvTestServer::kPassword)}));
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Return"}));
        const QByteArray naming = gui.command({"wait", "60000", "find", "title=Name Your Computer"});
        QVERIFY2(naming.startsWith("ok"), (naming + ' ' + gui.command({"windows"})).constData());
        QVERIFY2(onlyTheWizardShows(gui), gui.command({"windows"}).constData());
        QCOMPARE(gui.process().state(), QProcess::Running);
        QVERIFY(gui.ok({"ping"}));
        QCOMPARE(gui.quit(), 0);
    }

    // An unattended start whose arguments hold a wrong password: the first
    // refusal shows the wizard's sign-in page with the login error, and the
    // refused password is not given again while the user reads it, however
    // often the core asks meanwhile (the service's login deadline shortened
    // so that it asks several times). The right password then signs in.
    void unattendedWrongPasswordAsksTheUserOnce()
    {
        OvTestGui::Options options = filesProcessOptions();
        options.arguments = QStringList{QStringLiteral("password"), QStringLiteral("not the password")};
        options.serverConfig = "  <peer_limits login_deadline_seconds=\"2\"/>\n";
        OvTestGui gui(options);
        QString error;
        QVERIFY2(gui.start(&error), qPrintable(error));
        QVERIFY2(gui.server().waitForOutput("Login failed: ", std::chrono::seconds(30)), gui.server().output().c_str());
        const QByteArray told = gui.command({"wait", "5000", "find", "title=Login Error"});
        QVERIFY2(told.startsWith("ok"), (told + ' ' + gui.command({"windows"})).constData());
        QVERIFY(gui.ok({"contains", "name=qt_msgbox_label", "The login was unsuccessful."}));
        QVERIFY(gui.ok({"find", "title=Brimwater Login"}));
        // The core's further requests while the user reads the box.
        QVERIFY2(gui.server().waitForOutputTimes("No login before the deadline", 2, std::chrono::seconds(30)),
                 gui.server().output().c_str());
        QCOMPARE(refusedLogins(gui), 1);

        QVERIFY(gui.ok({"key", "title=Login Error", "Return"}));
        QVERIFY2(gui.ok({"wait", "10000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
        const QStringList email = gui.values({"text", "name=loginLineEditEmail"});
        QCOMPARE(email.value(0), QLatin1String(OvTestServer::kUserName));
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Ctrl+A"}));
        QVERIFY(gui.ok({"type", "name=loginLineEditPassword", QLatin1String(OvTestServer::kPassword)}));
        QVERIFY(gui.ok({"key", "name=loginLineEditPassword", "Return"}));
        QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                            std::chrono::seconds(30)),
                 gui.server().output().c_str());
        QCOMPARE(refusedLogins(gui), 1);
        QCOMPARE(gui.quit(), 0);
    }

    // The launcher's wizard run: a client data folder made afresh (what an
    // earlier run left is gone) and an arguments file without account or
    // computer, so the wizard shows.
    void runClientWizardStartsAFreshClient()
    {
        OvTestGui gui(firstStartOptions());
        const QString stale = gui.runClientBuild() + QStringLiteral("/run-client/wizard/data/stale");
        QVERIFY(QDir().mkpath(stale));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("RUN_SETUP"), QStringLiteral("wizard"));
        QProcess script;
        QString error;
        QVERIFY2(gui.startRunClient(script, QStringLiteral(OV_RUN_CLIENT_SCRIPT), extra, {}, &error) != 0,
                 qPrintable(error));
        const QString build = gui.runClientBuild();

        QVERIFY2(gui.ok({"wait", "30000", "find", "title=Brimwater Login"}), gui.command({"windows"}).constData());
        QVERIFY(!QDir(stale).exists());
        QFile arguments(build + QStringLiteral("/run-client/arguments.xml"));
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QByteArray text = arguments.readAll();
        for (const char* key : {"\"user\"", "\"password\"", "\"restoreWksp\"", "\"localWksp\""})
            QVERIFY2(!text.contains(key), text.constData());
        QVERIFY2(text.contains("\"port\""), text.constData());

        QVERIFY(gui.close());
        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    }
};

OV1_GUI_TEST(QOvSetupWizardProcessTest)
#include "QOvSetupWizardProcessTest.moc"
