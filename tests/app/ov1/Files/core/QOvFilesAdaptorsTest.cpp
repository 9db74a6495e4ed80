/*
 * Checks that the listeners handed to the core's views and requests turn plain callbacks into the
 * right Qt signals. A fake folder module plays the core: the announce calls queue callbacks for a
 * view, drain() delivers them, and the listener's signals are recorded and compared. Later tests
 * call the listeners from a std::thread and check that the signals arrive on the thread that owns
 * the listener. Around each test, init() and cleanup() compare the count of live core objects, so
 * a wrapper left undeleted fails the test that made it.
 */
#include <memory>
#include <thread>

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "QOvFakeFolders.h"
#include "QOvFilesAdaptors.h"
#include "QOvGuiTest.h"
#include "QOvStrings.h"

namespace {

// Every signal an adaptor emits, by name, in order.
class QOvSignalRecorder : public QObject
{
public:
    explicit QOvSignalRecorder(QObject* source)
    {
        // Starting at methodOffset() leaves out what is inherited, such as QObject's destroyed(),
        // so only signals declared by the listener's own class are recorded.
        const QMetaObject* meta = source->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            const QString name = QString::fromLatin1(method.methodSignature());
            // The leading 2 is the code the SIGNAL macro puts before a signature; a spy made from
            // a string expects it. The spies are held by pointer because a QSignalSpy can't be
            // copied or moved when the vector grows.
            m_spies.emplace_back(name, std::make_unique<QSignalSpy>(source, QByteArray("2") + method.methodSignature()));
        }
    }
    // "sig_x(args)" for each emission, grouped by signal.
    QStringList fired() const
    {
        QStringList names;
        // The order is that of the signals' declaration, not of their emission. Three emissions of
        // one signal give three equal entries, so a repeated signal shows up in a comparison.
        for (const auto& spy : m_spies) {
            for (int i = 0; i < spy.second->count(); ++i)
                names << spy.first;
        }
        return names;
    }
    QSignalSpy* spy(const QString& name) const
    {
        // The bracket is part of the match, so sig_x can't find a longer name that begins the same
        // way. The pointer stays owned by the recorder and is null for an unknown name.
        for (const auto& entry : m_spies) {
            if (entry.first.startsWith(name + QLatin1Char('(')))
                return entry.second.get();
        }
        return nullptr;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

// One account: a computer with a root folder holding a folder and a file.
struct QOvAdaptorAccount {
    // Declared before folders, whose initializer takes its address; members are built in this
    // order and destroyed in reverse.
    QOvFakeCallLog log;
    QOvFakeFolderModule folders{&log};
    QOvAdaptorAccount()
    {
        folders.addWorkspace(L"/ws", L"Lab");
        folders.addFolder(L"/ws/root", L"Documents", L"/ws").root = true;
        folders.addFolder(L"/ws/root/sub", L"Sub", L"/ws/root");
        QOvFakeRecord& file = folders.addFile(L"/ws/root/a.txt", L"a.txt", L"/ws/root");
        file.versions.push_back({L"k1", 10, 100, true, L"/cache/k1", L"/ws"});
        file.versions.push_back({L"k2", 20, 200, false, {}, L"/ws"});
    }
};

} // namespace

class QOvFilesAdaptorsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A spy stores arguments as QVariants and a queued signal copies them by type, and both
        // need these pointer types registered. Without that the view couldn't be read back from
        // the recorded arguments.
        qRegisterMetaType<OV::OvFileGroup*>();
        qRegisterMetaType<OV::OvFolder*>();
        qRegisterMetaType<OV::OvView*>();
        qRegisterMetaType<OV::OvWorkspace*>();
    }
    // Taken before each test, so only objects a test leaves behind count. cleanup() runs after the
    // test function's locals are gone, the account and the listeners among them.
    void init() { m_live = ov1FakeCoreLiveObjects().load(); }
    // Every wrapper the fake handed out in a test was deleted by then.
    void cleanup() { QCOMPARE(ov1FakeCoreLiveObjects().load(), m_live); }

    // Each callback of a view, with each change kind, gives the one signal
    // the table names, or none.
    void folderListenerSignals_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("expected");
        // The change numbers read as follows in the table: 0 adds, 1 updates and 2 removes the
        // item itself, 3 adds and 4 removes it as a member of a parent. Kinds that don't fit the
        // callback expect nothing, such as 3 for a workspace. A file entering with 0 gives nothing
        // either: its added signal comes from the membership, where the folder is known. A root
        // membership yields the same signal from a roots view and from a folders view.
        const struct {
            const char* view;
            const char* callback;
            int change;
            const char* expected;
        } rows[] = {
            {"workspaces", "workspace", 0, "sig_workspaceAdded(OV::OvWorkspace*,OV::OvView*)"},
            {"workspaces", "workspace", 1, "sig_workspaceUpdated(OV::OvWorkspace*,OV::OvView*)"},
            {"workspaces", "workspace", 2, "sig_workspaceRemoved(OV::OvWorkspace*,OV::OvView*)"},
            {"workspaces", "workspace", 3, ""},
            {"folders", "folder", 0, "sig_folderAdded(OV::OvFolder*,OV::OvFolder*,OV::OvView*)"},
            {"folders", "folder", 1, "sig_folderUpdated(OV::OvFolder*,OV::OvView*)"},
            {"folders", "folder", 2, "sig_folderRemoved(OV::OvFolder*,OV::OvFolder*,OV::OvView*)"},
            {"folders", "folder", 4, ""},
            {"files", "file", 0, ""},
            {"files", "file", 1, "sig_fileUpdated(OV::OvFileGroup*,OV::OvView*)"},
            {"files", "file", 2, ""},
            {"roots", "root member", 3, "sig_rootFolderAdded(OV::OvWorkspace*,OV::OvFolder*,OV::OvView*)"},
            {"roots", "root member", 4, "sig_rootFolderRemoved(OV::OvWorkspace*,OV::OvFolder*,OV::OvView*)"},
            {"roots", "root member", 1, ""},
            {"folders", "root member", 3, "sig_rootFolderAdded(OV::OvWorkspace*,OV::OvFolder*,OV::OvView*)"},
            {"folders", "root member", 4, "sig_rootFolderRemoved(OV::OvWorkspace*,OV::OvFolder*,OV::OvView*)"},
            {"files", "file member", 3, "sig_fileAdded(OV::OvFolder*,OV::OvFileGroup*,OV::OvView*)"},
            {"files", "file member", 4, "sig_fileRemoved(OV::OvFolder*,OV::OvFileGroup*,OV::OvView*)"},
            {"files", "file member", 0, ""},
            {"folders", "folder member", 3, "sig_folderAdded(OV::OvFolder*,OV::OvFolder*,OV::OvView*)"},
            {"folders", "folder member", 4, "sig_folderRemoved(OV::OvFolder*,OV::OvFolder*,OV::OvView*)"},
            {"folders", "folder member", 2, ""},
            {"files", "complete", 0, "sig_updatesComplete(OV::OvView*)"},
            {"workspaces", "needed", 1, "sig_localWorkspaceNeeded(bool)"},
        };
        for (const auto& row : rows) {
            // The number means nothing for complete, and for needed it is a flag, true when not 0.
            QTest::addRow("%s %s %d", row.view, row.callback, row.change)
                << row.view << row.callback << row.change << row.expected;
        }
    }
    void folderListenerSignals()
    {
        QFETCH(QString, view);
        QFETCH(QString, callback);
        QFETCH(int, change);
        QFETCH(QString, expected);
        QOvAdaptorAccount account;
        QOvFolderListener listener;
        QOvSignalRecorder recorder(&listener);
        OV::OvView* target = openView(account.folders, view, &listener);
        if (callback == QLatin1String("workspace"))
            account.folders.announceWorkspace(target, L"/ws", change);
        else if (callback == QLatin1String("folder"))
            account.folders.announceFolder(target, L"/ws/root/sub", change);
        else if (callback == QLatin1String("file"))
            account.folders.announceFile(target, L"/ws/root/a.txt", change);
        else if (callback == QLatin1String("root member"))
            account.folders.announceMembership(target, L"/ws", L"/ws/root", change);
        else if (callback == QLatin1String("file member"))
            account.folders.announceMembership(target, L"/ws/root", L"/ws/root/a.txt", change);
        else if (callback == QLatin1String("folder member"))
            account.folders.announceMembership(target, L"/ws/root", L"/ws/root/sub", change);
        else if (callback == QLatin1String("complete"))
            account.folders.announceComplete(target);
        else
            account.folders.announceLocalWorkspaceNeeded(target, change != 0);
        // One delivered callback is required even where no signal is expected, so an empty result
        // means that the listener ignored it and not that it never came.
        QCOMPARE(account.folders.drain(), 1);
        QCOMPARE(recorder.fired(), expected.isEmpty() ? QStringList() : QStringList{expected});
        // The view passed along is the one that called.
        if (!expected.isEmpty() && callback != QLatin1String("needed")) {
            // expected is cut at its bracket to find the spy, which gives sig_fileUpdated for a
            // file update. The view is the last argument of these signals whatever comes before
            // it; sig_localWorkspaceNeeded carries only a bool and is left out.
            const QList<QVariant> arguments = recorder.fired().isEmpty() ? QList<QVariant>()
                                                                         : recorder.spy(expected.section('(', 0, 0))->first();
            QCOMPARE(arguments.last().value<OV::OvView*>(), target);
        }
    }

    // A folder that enters a view on its own has no parent yet; one that
    // enters through a membership comes with its parent.
    void folderAddedCarriesItsParent()
    {
        QOvAdaptorAccount account;
        QOvFolderListener listener;
        QStringList seen;
        connect(&listener, &QOvFolderListener::sig_folderAdded, this,
                [&seen](OV::OvFolder* parent, OV::OvFolder* folder, OV::OvView*) {
                    seen << (parent ? ovQString(parent->getPath()) : QStringLiteral("none")) + QLatin1Char('>') +
                                ovQString(folder->getPath());
                });
        OV::OvView* view = openView(account.folders, QStringLiteral("folders"), &listener);
        // Change 0 comes with no parent and is seen as none>/ws/root/sub, while change 3 names
        // /ws/root as the parent. Receivers of the signal therefore have to expect a null parent.
        account.folders.announceFolder(view, L"/ws/root/sub", 0);
        account.folders.announceMembership(view, L"/ws/root", L"/ws/root/sub", 3);
        account.folders.drain();
        QCOMPARE(seen, (QStringList{QStringLiteral("none>/ws/root/sub"), QStringLiteral("/ws/root>/ws/root/sub")}));
    }

    void deletedFilesListenerSignals()
    {
        QOvAdaptorAccount account;
        QOvDeletedFilesListener listener;
        QOvSignalRecorder recorder(&listener);
        OV::OvView* view = account.folders.createDeletedFilesView(&listener, nullptr, L"/ws/root", true);
        // Five change kinds for a file and a folder make ten callbacks, of which only 0 and 2 have
        // a signal, four in all. They are announced alternately, but the recorder groups by
        // signal, so both file signals come first in the expected list.
        for (int change : {0, 1, 2, 3, 4}) {
            account.folders.announceFile(view, L"/ws/root/a.txt", change);
            account.folders.announceFolder(view, L"/ws/root/sub", change);
        }
        account.folders.announceComplete(view);
        account.folders.drain();
        QCOMPARE(recorder.fired(), (QStringList{QStringLiteral("sig_deletedFileAdded(OV::OvFileGroup*,OV::OvView*)"),
                                                QStringLiteral("sig_deletedFileRemoved(OV::OvFileGroup*,OV::OvView*)"),
                                                QStringLiteral("sig_deletedFolderAdded(OV::OvFolder*,OV::OvView*)"),
                                                QStringLiteral("sig_deletedFolderRemoved(OV::OvFolder*,OV::OvView*)")}));
        account.folders.removeDeletedFilesView(static_cast<OV::OvDeletedFilesView*>(view));
    }

    // Whether a deleted-files view holds anything: told on the first item
    // and when the last leaves, whatever the order of files and folders.
    void hasDeletedFilesCounts_data()
    {
        // Each step is f for the file or d for the folder, followed by the change kind. With f0 d0
        // f2 d2 the count goes 1, 2, 1, 0, and only the first step and the last are told. With f2
        // d2 f0 the removals at zero must not take the count below it: from -2 the add would reach
        // -1 and true would not be told.
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("told");
        QTest::newRow("add add remove remove") << "f0 d0 f2 d2" << "true false";
        QTest::newRow("two adds one removal") << "f0 f0 f2" << "true";
        QTest::newRow("updates count nothing") << "f1 d1 f0 f1 f2" << "true false";
        QTest::newRow("removal before any add") << "f2 d2 f0" << "true";
        QTest::newRow("emptied and filled again") << "d0 d2 d0" << "true false true";
    }
    void hasDeletedFilesCounts()
    {
        QFETCH(QString, changes);
        QFETCH(QString, told);
        QOvAdaptorAccount account;
        QOvHasDeletedFilesListener listener;
        QStringList heard;
        connect(&listener, &QOvHasDeletedFilesListener::sig_deletedItemsChanged, this,
                [&heard](bool has) { heard << (has ? QStringLiteral("true") : QStringLiteral("false")); });
        QSignalSpy complete(&listener, &QOvHasDeletedFilesListener::sig_updatesComplete);
        OV::OvView* view = account.folders.createDeletedFilesView(&listener, nullptr, L"/ws/root", false);
        for (const QString& change : changes.split(QLatin1Char(' '))) {
            if (change.startsWith(QLatin1Char('f')))
                account.folders.announceFile(view, L"/ws/root/a.txt", change.mid(1).toInt());
            else
                account.folders.announceFolder(view, L"/ws/root/sub", change.mid(1).toInt());
        }
        account.folders.announceComplete(view);
        account.folders.drain();
        QCOMPARE(heard.join(QLatin1Char(' ')), told);
        QCOMPARE(complete.count(), 1);
        QVERIFY(listener.deletedCount() >= 0);
    }

    // The request's outcome, told on a core thread, reaches the listener's
    // own thread with its signal; the listener's own copies of the file and
    // version go with it.
    void fileRequestOutcome_data()
    {
        // Error 0 stands for a completed request. Error 1 has an outcome of its own, 3, while 2
        // and 7 both end as 4; the path stays empty for all three.
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("path");
        QTest::newRow("completed") << 0 << 1 << "/tmp/a.txt";
        QTest::newRow("error 1") << 1 << 3 << "";
        QTest::newRow("error 2") << 2 << 4 << "";
        QTest::newRow("error 7") << 7 << 4 << "";
    }
    void fileRequestOutcome()
    {
        QFETCH(int, error);
        QFETCH(int, outcome);
        QFETCH(QString, path);
        QOvAdaptorAccount account;
        OV::OvFilesView* view = account.folders.createFilesView(nullptr, nullptr);
        std::unique_ptr<OV::OvFileGroup> file(view->getFileGroup(L"/ws/root/a.txt"));
        std::unique_ptr<OV::OvFileInfo> version(file->getFileInfo(L"k1"));
        auto listener = std::make_unique<QOvFilesFileRequestListener>(file.get(), version.get(), view);
        // The caller's objects may go as soon as the request is made.
        file.reset();
        version.reset();
        QVERIFY(listener->fileGroup());
        QCOMPARE(ovQString(listener->fileInfo()->getKey()), QStringLiteral("k1"));
        QCOMPARE(listener->outcome(), 0);

        QThread* signalThread = nullptr;
        // A direct connection runs the lambda on whichever thread emits, so the pointer shows the
        // emitting thread. The default connection would queue the lambda to this thread and hide
        // an emit from the core thread.
        connect(listener.get(), &QOvFilesFileRequestListener::sig_requestCompleted, this,
                [&signalThread] { signalThread = QThread::currentThread(); }, Qt::DirectConnection);
        QSignalSpy completed(listener.get(), &QOvFilesFileRequestListener::sig_requestCompleted);
        std::thread core([&] {
            if (error == 0)
                listener->requestComplete(nullptr, nullptr, L"/tmp/a.txt");
            else
                listener->handleError(error);
        });
        core.join();
        // wait() needs a new emission, and runs the event loop that carries the outcome over to
        // this thread. A signal already emitted on the core thread before join() would let it time
        // out.
        QVERIFY(completed.wait(5000));
        QCOMPARE(signalThread, QThread::currentThread());
        QCOMPARE(listener->outcome(), outcome);
        QCOMPARE(listener->localPath(), path);
        // The listener was made with this view, so it is destroyed first, while the view still
        // exists.
        listener.reset();
        account.folders.removeFilesView(view);
    }

    // Without a view or a file the listener holds nothing of its own.
    void fileRequestWithoutView()
    {
        QOvAdaptorAccount account;
        OV::OvFilesView* view = account.folders.createFilesView(nullptr, nullptr);
        std::unique_ptr<OV::OvFileGroup> file(view->getFileGroup(L"/ws/root/a.txt"));
        std::unique_ptr<OV::OvFileInfo> unknown(file->getFileInfo(L"k2"));
        // Without a view neither the file nor the version is held, though both are given. With a
        // view but no version, the file alone is held.
        QOvFilesFileRequestListener noView(file.get(), unknown.get(), nullptr);
        QVERIFY(!noView.fileGroup());
        QVERIFY(!noView.fileInfo());
        QOvFilesFileRequestListener noVersion(file.get(), nullptr, view);
        QVERIFY(noVersion.fileGroup());
        QVERIFY(!noVersion.fileInfo());
    }

    // The status and completion callbacks come from core threads too.
    void coreThreadCallbacksArriveOnTheOwnersThread()
    {
        QOvFilesFileTransferListener transfers;
        QOvRootFolderSyncCompleteListener completion;
        QList<QThread*> threads;
        QList<bool> told;
        connect(&transfers, &QOvFilesFileTransferListener::sig_transferStatusChanged, this,
                [&threads] { threads << QThread::currentThread(); }, Qt::DirectConnection);
        connect(&completion, &QOvRootFolderSyncCompleteListener::sig_rootFolderSyncComplete, this,
                [&threads, &told](bool got) {
                    threads << QThread::currentThread();
                    told << got;
                },
                Qt::DirectConnection);
        // Only the second signal is waited for. By then threads has to hold the first as well,
        // which relies on Qt handling events posted from one thread to another in the order they
        // were posted.
        QSignalSpy done(&completion, &QOvRootFolderSyncCompleteListener::sig_rootFolderSyncComplete);
        std::thread core([&] {
            transfers.transferStatusChanged();
            completion.rootFolderSyncComplete(true);
        });
        core.join();
        QVERIFY(done.wait(5000));
        QCOMPARE(threads, (QList<QThread*>{QThread::currentThread(), QThread::currentThread()}));
        QCOMPARE(told, QList<bool>{true});
    }

private:
    static OV::OvView* openView(QOvFakeFolderModule& folders, const QString& kind, OV::OvFolderListener* listener)
    {
        if (kind == QLatin1String("workspaces"))
            return folders.createWorkspacesView(listener, nullptr);
        if (kind == QLatin1String("roots"))
            return folders.createRootFoldersView(listener, nullptr);
        if (kind == QLatin1String("files"))
            return folders.createFilesView(listener, nullptr);
        // A kind that isn't one of the three above ends up here. This view comes back through a
        // reference parameter and not as a return value.
        OV::OvFoldersView* view = nullptr;
        folders.createFoldersView(listener, nullptr, view);
        return view;
    }

    int m_live = 0;
};

OV1_GUI_TEST(QOvFilesAdaptorsTest)
#include "QOvFilesAdaptorsTest.moc"
