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
