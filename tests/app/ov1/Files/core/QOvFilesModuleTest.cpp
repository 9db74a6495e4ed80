#include <QAction>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "QOvFilesSetup.h"
#include "QOvFilesSetupWizard.h"
#include "QOvFilesTestBed.h"
#include "QOvGuiTest.h"
#include "QOvModuleInterface.h"
#include "QOvScriptedBoxSeam.h"

class QOvFilesModuleTest : public QObject
{
    Q_OBJECT
private slots:
    // The built library as the shell loads it: the module id in its metadata,
    // one root object that is the Files module and answers the module
    // interface, named "Files".
    void pluginLoadsAsTheFilesModule()
    {
        QPluginLoader loader(QStringLiteral(OV1_FILES_PLUGIN));
        QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(QOvModuleInterface_iid));
        QObject* root = loader.instance();
        QVERIFY2(root, qPrintable(loader.errorString()));
        QCOMPARE(root->metaObject()->className(), "QOvFilesModule");
        auto* module = qobject_cast<QOvModuleInterface*>(root);
        QVERIFY(module);
        QCOMPARE(module->name(), QStringLiteral("Files"));
        // One object for the whole run, however often the shell asks.
        QCOMPARE(QPluginLoader(QStringLiteral(OV1_FILES_PLUGIN)).instance(), root);
        // Unloading deletes the module and all it made.
        QVERIFY(loader.unload());
    }

    void switchActionNamesTheFileManager()
    {
        QOvFilesTestBed bed;
        QAction action;
        bed.module.initSwitchAction(&action);
        QCOMPARE(action.text(), QStringLiteral("&File Manager"));
        QCOMPARE(action.toolTip(), QStringLiteral("Launch the File Manager"));
    }

    // Which core events the module takes, and what it does with them: while
    // the wizard is open it takes every event, even with no sign-in
    // outstanding, so that the shell never shows its own sign-in dialog or
    // boxes over the wizard; without it only sign-in, with credentials to
    // give.
    void handleSdkEvent_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("calls");
        for (int event = 0; event <= 7; ++event)
            QTest::addRow("wizard open, nothing outstanding, event %d", event)
                << true << true << event << true << QStringList();
        QTest::newRow("no wizard, sign-in with credentials")
            << false << true << 7 << true << QStringList{QStringLiteral("submitCredentials(dana@example.com)")};
        QTest::newRow("no wizard, connection error") << false << true << 2 << false << QStringList();
        QTest::newRow("no wizard, connected") << false << true << 0 << false << QStringList();
    }
    void handleSdkEvent()
    {
        QFETCH(bool, wizard);
        QFETCH(bool, credentials);
        QFETCH(int, event);
        QFETCH(bool, taken);
        QFETCH(QStringList, calls);
        QOvFilesTestBed bed;
        if (credentials) {
            bed.shell.arguments.insert(QStringLiteral("user"), QStringLiteral("dana@example.com"));
            bed.shell.arguments.insert(QStringLiteral("password"), QStringLiteral("secret"));
        }
        bed.start();
        bed.shell.calls.clear();
        QOvFilesSetupWizard wizardWindow(nullptr, bed.manager(), 0, false);
        if (wizard)
            bed.manager()->setup()->setSetupWizard(&wizardWindow);
        QCOMPARE(bed.module.handleSdkEvent(event), taken);
        QCOMPARE(bed.shell.calls, calls);
    }

    // Sign-in without credentials: the wizard asks for them, and the events
    // of its sign-in are its own; once it closed (and went) it takes none.
    void wizardTakesItsSignInEvents()
    {
        QOvFilesTestBed bed;
        QOvScriptedBoxSeam boxes;
        bed.start();
        bed.shell.calls.clear();
        bool tookWhileOpen = false;
        const auto watch = onActiveModal<QOvFilesSetupWizard>([&](QOvFilesSetupWizard* wizard) {
            wizard->findChild<QLineEdit*>(QStringLiteral("loginLineEditEmail"))->setText(QStringLiteral("a@b.c"));
            wizard->findChild<QLineEdit*>(QStringLiteral("loginLineEditPassword"))->setText(QStringLiteral("pw"));
            wizard->findChild<QDialogButtonBox*>(QStringLiteral("loginButtonBox"))->button(QDialogButtonBox::Ok)->click();
            tookWhileOpen = bed.module.handleSdkEvent(6);
            wizard->reject();
        });
        QVERIFY(bed.module.handleSdkEvent(7));
        QVERIFY(tookWhileOpen);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("Disabled Account"));
        QCOMPARE(bed.shell.calls, (QStringList{QStringLiteral("submitCredentials(a@b.c)"), QStringLiteral("quit()")}));
        QVERIFY(!bed.manager()->setup()->setupWizard());
        QVERIFY(!bed.module.handleSdkEvent(2));
    }

    // A standard action first ends an edit in progress; only About is
    // always enabled.
    void standardActionEndsTheEdit()
    {
        QOvFilesTestBed bed;
        QWidget window;
        auto* edit = new QLineEdit(&window);
        window.show();
        window.activateWindow();
        edit->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(edit->hasFocus());
        bed.module.triggerStandardAction(3);
        QVERIFY(!edit->hasFocus());
        QVERIFY(bed.module.isStandardActionEnabled(3));
        for (int type : {0, 1, 2, 4, 9})
            QVERIFY(!bed.module.isStandardActionEnabled(type));
    }
};

OV1_GUI_TEST(QOvFilesModuleTest)
#include "QOvFilesModuleTest.moc"
