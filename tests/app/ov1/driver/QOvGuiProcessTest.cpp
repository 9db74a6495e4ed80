#include <chrono>
#include <string>

#include <QImage>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "OvTestGui.h"
#include "OvTestServer.h"
#include "QOvGuiTest.h"

namespace {

OvTestGui::Options shellOptions()
{
    OvTestGui::Options options;
    options.program = QStringLiteral(OV1_SHELL_PROGRAM);
    options.modules = QStringList{QStringLiteral(OV1_TEST_MODULE)};
    options.driver = QStringLiteral(OV1_GUI_DRIVER);
    options.artifacts = QStringLiteral(OV1_TEST_ARTIFACTS_DIR);
    return options;
}

} // namespace

// The built program as a real process against ovserver, driven and read
// from outside through the test-only driver plug-in.
class QOvGuiProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void shellAloneAnswersSignsInAndIsGrabbed();
};

void QOvGuiProcessTest::shellAloneAnswersSignsInAndIsGrabbed()
{
    OvTestGui gui(shellOptions());
    QString error;
    QVERIFY2(gui.start(&error), qPrintable(error));

    QVERIFY2(gui.ok({"wait", "30000", "find", "name=mainWindow"}), gui.command({"windows"}).constData());
    QVERIFY(gui.values({"windows"}).join(QLatin1Char(' ')).contains(QStringLiteral("QOvMainWindow|mainWindow|")));
    // Signed in: the status bar reports the account's state.
    const QByteArray inSync = gui.command({"wait", "30000", "contains", "name=statusText", "in sync"});
    QVERIFY2(inSync == "ok", inSync.constData());
    QCOMPARE(gui.values({"text", "name=statusText"}).value(0), QStringLiteral("All files are backed up and in sync."));
    QVERIFY2(gui.server().waitForOutput(std::string("Login succeeded: ") + OvTestServer::kUserName,
                                        std::chrono::seconds(5)),
             gui.server().output().c_str());

    const QString window = gui.grab(QStringLiteral("name=mainWindow"), QStringLiteral("gui-process-main-window"));
    QVERIFY(!window.isEmpty());
    QVERIFY(!QImage(window).isNull());
    QVERIFY(!gui.grab(QStringLiteral("screen"), QStringLiteral("gui-process-screen")).isEmpty());

    QCOMPARE(gui.quit(), 0);
}

OV1_GUI_TEST(QOvGuiProcessTest)

#include "QOvGuiProcessTest.moc"
