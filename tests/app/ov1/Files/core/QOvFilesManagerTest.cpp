#include <memory>

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWidget>

#include "OvLogRequestListener.h"
#include "QOvFilesAdaptors.h"
#include "QOvFsUiMessagePublisher.h"
#include "QOvFilesSdkUtil.h"
#include "QOvFilesTestBed.h"
#include "QOvFolderTreeManager.h"
#include "QOvFolderTreeWidget.h"
#include "QOvGuiTest.h"
#include "QOvMigrationProgressListener.h"
#include "QOvScriptedBoxSeam.h"
#include "QOvStrings.h"

namespace {

// Answers once, with the text of the button chosen, and counts how often.
class QOvCountingAnswer : public OV::OvFsUiMessagePublisher::Listener
{
public:
    void handleResponse(const wchar_t* clickedButtonText) override
    {
        ++answers;
        answer = ovQString(clickedButtonText);
    }
    int answers = 0;
    QString answer;
};

} // namespace

class QOvFilesManagerTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    void cleanup() { QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live); }

    // The shell gets the file, folder, fs-sync and log-request modules, in
    // that order, set up with its folders and the plug-in's listeners.
    void sdkModulesInOrderWithTheShellsFolders()
    {
        QOvFilesTestBed bed;
        const QList<OV::OvModule*> modules = bed.module.sdkModules();
        QCOMPARE(modules, (QList<OV::OvModule*>{bed.core.file, bed.core.folders, bed.core.fsSync, bed.core.logRequest}));
        QCOMPARE(bed.core.log.calls(),
                 (QStringList{QStringLiteral("setTransferListener()"), QStringLiteral("folder.setDataDirPath(/data)"),
                              QStringLiteral("fssync.setDataDirPath(/data)"), QStringLiteral("fssync.setBinPath(/app)"),
                              QStringLiteral("registerMigrationProgressListener()"),
                              QStringLiteral("registerUiMessagePublisher()"),
                              QStringLiteral("setLogRequestListener()")}));
        QOvFilesSdkManager* sdk = bed.manager()->sdkManager();
        QCOMPARE(bed.core.file->transferListener(), sdk->transferListener());
        QCOMPARE(bed.core.fsSync->migrationListener(), sdk->migrationListener());
        QCOMPARE(bed.core.fsSync->messagePublisher(), sdk->messagePublisher());
        QCOMPARE(bed.core.logRequest->listener(), static_cast<OV::OvLogRequestListener*>(sdk));
        QCOMPARE(sdk->session(), static_cast<OV::OvSession*>(&bed.session));
    }

    // At the shell's initialize: the shared library logs through this
    // shell, the window gets the product's title, and the account's
    // computers are watched from then on.
    void initializeNamesTheWindowAndWatchesTheComputers()
    {
        QOvFilesTestBed bed;
        bed.start();
        QCOMPARE(uiLogger, static_cast<QOvLoggerInterface*>(&bed.shell));
        QCOMPARE(bed.shell.title, QStringLiteral("Brimwater Manager"));
        QVERIFY(bed.shell.calls.contains(QStringLiteral("setWindowIcon()")));
        QVERIFY(bed.workspacesView());
        QCOMPARE(bed.core.log.callsTo(QStringLiteral("createWorkspacesView")).size(), 1);
        QCOMPARE(bed.core.folders->liveViews(), std::vector<OV::OvView*>{bed.workspacesView()});
    }

    // The tree follows the computers through the manager's workspaces view,
    // sits in the navigation widget and answers the utility's ancestry
    // questions. The shell's window (and with it the tree widget) goes
    // before the plug-in, as at the program's end, with the tree's folders
    // view still open: the core's objects are all freed (cleanup).
    void theTreeFollowsTheComputersInTheNavigationWidget()
    {
        QOvFilesTestBed bed;
        bed.core.prepareFolders = [](QOvFakeFolderModule& folders) {
            folders.addWorkspace(L"/ws/1", L"Desk", true).members.push_back(L"/f/docs");
            QOvFakeRecord& root = folders.addFolder(L"/f/docs", L"Docs");
            root.root = true;
            root.mappings.emplace_back(L"/ws/1", L"/home/u/Docs");
            folders.addFolder(L"/f/docs/a", L"A", L"/f/docs");
        };
        bed.start();
        QOvFolderTreeManager* tree = bed.manager()->treeManager();
        QCOMPARE(bed.manager()->workspacesListener(), tree->folderListener());
        QCOMPARE(tree->workspacesView(), bed.workspacesView());
        std::unique_ptr<QWidget> navigation(bed.module.createNavigationWidget());
        QCOMPARE(navigation->findChild<QOvFolderTreeWidget*>(), tree->treeWidget());

        bed.core.folders->announceWorkspace(bed.workspacesView(), L"/ws/1", OV::OvFolderListener::ADDED);
        bed.core.folders->drain();
        QVERIFY(tree->foldersView());
        bed.core.folders->announceFolder(tree->foldersView(), L"/f/docs", OV::OvFolderListener::ADDED);
        bed.core.folders->announceFolder(tree->foldersView(), L"/f/docs/a", OV::OvFolderListener::ADDED);
        bed.core.folders->announceMembership(tree->foldersView(), L"/f/docs", L"/f/docs/a",
                                             OV::OvFolderListener::MEMBER_ADDED);
        bed.core.folders->drain();
        QTreeWidgetItem* computer = tree->treeWidget()->topLevelItem(0);
        QVERIFY(computer);
        QCOMPARE(computer->text(0), QStringLiteral("Desk (this computer)"));
        QOvFilesSdkUtil* util = bed.manager()->sdkUtil();
        QVERIFY(util->isUnder(QStringLiteral("/f/docs"), QStringLiteral("/f/docs/a")));
        QVERIFY(!util->isUnder(QStringLiteral("/f/docs/a"), QStringLiteral("/f/docs")));
        navigation.reset();
    }

    // A log request goes on to the sender only when the core said requests
    // are ready, the request is pending, and this computer has its
    // workspace; then with the ids and the workspace's path.
    void logRequestNeedsAllThree_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("local");
        for (int bits = 0; bits < 8; ++bits) {
            const bool ready = bits & 1, pending = bits & 2, local = bits & 4;
            QTest::addRow("ready %d pending %d local %d", ready, pending, local) << ready << pending << local;
        }
    }
    void logRequestNeedsAllThree()
    {
        QFETCH(bool, ready);
        QFETCH(bool, pending);
        QFETCH(bool, local);
        QOvFilesTestBed bed;
        bed.core.prepareFolders = [local](QOvFakeFolderModule& folders) {
            folders.addWorkspace(L"/ws/other", L"Other");
            folders.addWorkspace(L"/ws/here", L"Here", local);
        };
        bed.start();
        QOvFilesSdkManager* sdk = bed.manager()->sdkManager();
        QSignalSpy requests(sdk, &QOvFilesSdkManager::sig_serverLogRequest);
        OV::OvLogRequestListener* listener = bed.core.logRequest->listener();
        if (ready)
            listener->logRequestsReady();
        listener->handleLogRequest(L"/logreq/1", L"/ws/other", pending, true);
        QVERIFY(bed.shell.logLines.contains(QStringLiteral("QOvSdkManager::logRequestUpdated")));
        QCOMPARE(requests.count(), ready && pending && local ? 1 : 0);
        if (!requests.isEmpty()) {
            QCOMPARE(requests.first(), (QList<QVariant>{QStringLiteral("/logreq/1"), QStringLiteral("/ws/other"),
                                                        QStringLiteral("/ws/here"), true, true}));
        }
    }

    void sentLogIsReportedToTheCore()
    {
        QOvFilesTestBed bed;
        bed.start();
        bed.core.log.clear();
        bed.manager()->sdkManager()->slot_logSent(QStringLiteral("/logreq/1"), QStringLiteral("/ws/here"));
        QCOMPARE(bed.core.log.calls(), QStringList{QStringLiteral("logSent(/logreq/1,/ws/here)")});
    }

    // The engine's reports (its texts in UTF-16 units, one per wchar_t)
    // become QStrings; its question is shown as a box of its own buttons and
    // answered exactly once with the chosen button's text.
    void engineReportsBecomeSignals()
    {
        QOvFilesTestBed bed;
        bed.start();
        OV::OvFsSyncMigrationProgressListener* migration = bed.core.fsSync->migrationListener();
        QSignalSpy progress(bed.manager()->sdkManager()->migrationListener(),
                            &QOvMigrationProgressListener::sig_progressUpdate);
        migration->progressUpdate(OV::OvFsSyncMigrationProgressListener::OV_MIGRATION_PROGRESS,
                                  L"row \xD834\xDD1E", 12);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first(), (QList<QVariant>{1, QStringLiteral("row 𝄞"), qint64(12)}));

        OV::OvFsUiMessagePublisher* publisher = bed.core.fsSync->messagePublisher();
        QOvScriptedBoxSeam boxes;
        boxes.answerText(1);
        QSignalSpy shown(bed.manager()->sdkManager()->messagePublisher(), &QOvFsUiMessagePublisher::sig_showMessage);
        QOvCountingAnswer heard;
        publisher->showMessage(L"Title", L"Body", L"Ok;Retry later", &heard);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().mid(0, 3),
                 (QList<QVariant>{QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral("Ok;Retry later")}));
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().first().textButtons, (QStringList{"Ok", "Retry later"}));
        QCOMPARE(heard.answers, 1);
        QCOMPARE(heard.answer, QStringLiteral("Retry later"));
    }

private:
    int m_live = 0;
};

OV1_GUI_TEST(QOvFilesManagerTest)
#include "QOvFilesManagerTest.moc"
