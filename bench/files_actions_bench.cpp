// The Files plug-in's actions on a client of the real core in this process,
// logged in to ovserver on loopback, with the Files module's core modules as
// the shell adds them; its task manager runs the tasks as the plug-in does
// (foreground steps on the GUI thread, datastore tasks on their worker).
//
// Copy: a folder of 2,000 files of 1 KiB inside the account copied into a
// fresh folder through the task manager's copyFiles: the modal progress
// dialog, the copy chain's name-conflict step and the datastore copy task,
// which loads the folder with everything below it into its own view and
// replicates each file there. Beside it, the same work from a plain thread
// with a policy and session of its own that it drains itself: a files view
// loaded with the folder's members, a new folder saved, then
// replicateFileGroup of each file, the copy saved and its source saved
// after it. The folder is made once, untimed, by the
// import task from local files; every pass copies into a folder of its own,
// made untimed once the client has no upload left (so neither side pays for
// the uploads of earlier copies), and the last copy is checked to hold all
// 2,000 files.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "OvBenchFilesClient.h"
#include "OvBenchQtApp.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFolder.h"
#include "OvFileFolderIterator.h"
#include "OvFactory.h"
#include "OvFileModule.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvSession.h"
#include "OvTestServer.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvFilesTaskManager.h"
#include "QOvImportFilesDsTask.h"
#include "QOvSdkTypedRecord.h"
#include "QOvStrings.h"
#include "QOvTask.h"

namespace {

constexpr int kCopyFiles = 2000;
constexpr int kCopyFileBytes = 1024;
constexpr int kCopyTimeoutMs = 600000;

// Raises its latch at each view's updatesComplete.
class ActionsViewListener : public OV::OvFolderListener {
public:
    void updatesComplete(OV::OvView*) override { loaded.raise(); }
    OvBenchLatch loaded;
};

// ovserver and this process's client with the Files module on it, logged
// in, holding the folder to copy; made on first use.
struct ActionsWorld {
    ActionsWorld()
    {
        if (!dir.isValid() || !QDir().mkpath(dataDirectory()) || !writeLocalFiles() || !server.start())
            return;
        if (!files.login(server, dataDirectory(), dir.path(), L"files_actions_bench"))
            return;
        session = files.sessions.session;
        view = folderModule()->createFilesView(&viewListener, session);
        if (!view)
            return;
        rootId = makeFolder(QStringLiteral("Actions bench"), QString());
        sourceId = rootId.isEmpty() ? QString() : makeFolder(QStringLiteral("Copied"), rootId);
        ready = !sourceId.isEmpty() && importFiles() && countFiles(sourceId) == kCopyFiles;
    }
    ~ActionsWorld()
    {
        if (view && folderModule())
            folderModule()->removeFilesView(view);
    }

    QString dataDirectory() const { return dir.path() + QStringLiteral("/data"); }
    QString localDirectory() const { return dir.path() + QStringLiteral("/local"); }
    OV::OvFolderModule* folderModule() { return files.sdkManager()->folderModule(); }
    QOvFilesTaskManager* taskManager() { return files.module.filesManager()->taskManager(); }

    bool writeLocalFiles()
    {
        if (!QDir().mkpath(localDirectory()))
            return false;
        const QByteArray content(kCopyFileBytes, 'c');
        for (int i = 0; i < kCopyFiles; ++i) {
            QFile file(localDirectory() + QStringLiteral("/f%1").arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return false;
            localPaths << file.fileName();
        }
        return true;
    }

    // Until the client has no upload left; false after the time-out.
    bool waitForUploads()
    {
        OV::OvFileModule* fileModule = files.sdkManager()->fileModule();
        return QTest::qWaitFor([fileModule] { return fileModule->getRemainingUploadCount() == 0; }, kCopyTimeoutMs);
    }

    // A new folder under the parent (top level without one), saved through
    // the client's session; its id, empty when it was not saved.
    QString makeFolder(const QString& name, const QString& parentId)
    {
        std::unique_ptr<OV::OvFolder> parent;
        if (!parentId.isEmpty()) {
            view->openFolder(ovWString(parentId).c_str(), 0);
            parent.reset(view->getFolder(ovWString(parentId).c_str()));
            if (!parent)
                return QString();
        }
        std::unique_ptr<OV::OvFolder> folder(view->newFolder());
        if (!folder)
            return QString();
        folder->setDisplayName(ovWString(name).c_str());
        if (parent)
            parent->moveFolder(folder.get(), nullptr);
        if (!session->saveRecord(folder.get()))
            return QString();
        return ovQString(folder->getPath());
    }

    // The plug-in's own import task fills the folder to copy.
    bool importFiles()
    {
        return ovBenchRunTask(taskManager(), new QOvImportFilesDsTask(localPaths, sourceId, false, taskManager()),
                              kCopyTimeoutMs);
    }

    // The files below the folder, in one view that loads the folder with
    // everything below it; -1 when the view did not load.
    int countFiles(const QString& folderId)
    {
        ActionsViewListener listener;
        OV::OvFilesView* counting = folderModule()->createFilesView(&listener, session);
        if (!counting)
            return -1;
        counting->openFolder(ovWString(folderId).c_str(), 2);
        counting->refresh();
        std::unique_ptr<OV::OvFolder> folder(
            listener.loaded.waitFor(1, kCopyTimeoutMs) ? counting->getFolder(ovWString(folderId).c_str()) : nullptr);
        const int count = folder ? filesBelow(*folder) : -1;
        folder.reset();
        folderModule()->removeFilesView(counting);
        return count;
    }
    static int filesBelow(OV::OvFolder& folder)
    {
        int count = 0;
        std::unique_ptr<OV::OvFileFolderIterator> children(folder.getChildren());
        while (children && children->hasNext()) {
            std::unique_ptr<OV::OvRecord> child(children->next());
            if (!child)
                break;
            if (auto* subFolder = dynamic_cast<OV::OvFolder*>(child.get()))
                count += filesBelow(*subFolder);
            else
                ++count;
        }
        return count;
    }

    QTemporaryDir dir;
    QStringList localPaths;
    OvTestServer server{OvTestServer::clientService()};
    OvBenchFilesClient files;
    OV::OvSession* session = nullptr;
    ActionsViewListener viewListener;
    OV::OvFilesView* view = nullptr;
    QString rootId;
    QString sourceId;
    bool ready = false;
};

ActionsWorld* g_actionsWorld = nullptr;

ActionsWorld& actionsWorld()
{
    return ovBenchFilesWorld(g_actionsWorld, "files_actions_bench");
}

// Wakes the baseline thread's own drain loop, as the plug-in's bridge wakes
// a task's worker.
class ThreadDrainHelper : public OV::OvThreadNotificationHelper {
public:
    void notificationsPending(OV::OvThreadNotificationPolicy*) override { pending = true; }
    bool isNotificationThread() override { return std::this_thread::get_id() == owner; }
    std::atomic<bool> pending{false};
    std::thread::id owner = std::this_thread::get_id();
};

class ThreadViewListener : public OV::OvFolderListener {
public:
    void updatesComplete(OV::OvView*) override { loaded = true; }
    bool loaded = false;
};

// The baseline, on a plain thread with a policy and session of its own that
// it drains itself (a view's records belong to the thread that drains it):
// a files view loaded with the folder's members and the target, a new
// folder saved in the target, then each file replicated into it, the copy
// saved and its source saved after it.
bool replicateFromThread(ActionsWorld& world, const QString& targetId)
{
    OV::OvFolderModule* folders = world.folderModule();
    OV::OvFileModule* fileModule = world.files.sdkManager()->fileModule();
    bool copied = false;
    OvBenchLatch done;
    std::thread copier([&] {
        auto* helper = new ThreadDrainHelper;
        std::unique_ptr<OV::OvThreadNotificationPolicy> policy(OV::OvFactory::createManualNotificationPolicy(helper));
        std::unique_ptr<OV::OvSession> session(policy ? OV::OvFactory::createSession(policy.get()) : nullptr);
        ThreadViewListener listener;
        OV::OvFilesView* copying = session ? folders->createFilesView(&listener, session.get()) : nullptr;
        if (copying) {
            copying->openFolder(ovWString(world.sourceId).c_str(), 1);
            copying->openFolder(ovWString(targetId).c_str(), 0);
            copying->refresh();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCopyTimeoutMs);
            while (!listener.loaded && std::chrono::steady_clock::now() < deadline) {
                if (helper->pending.exchange(false))
                    policy->processNotifications();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::unique_ptr<OV::OvFolder> source(copying->getFolder(ovWString(world.sourceId).c_str()));
            std::unique_ptr<OV::OvFolder> target(copying->getFolder(ovWString(targetId).c_str()));
            std::unique_ptr<OV::OvFolder> folder(listener.loaded && source && target ? copying->newFolder() : nullptr);
            if (folder) {
                folder->setDisplayName(source->getDisplayName());
                target->moveFolder(folder.get(), nullptr);
                copied = session->saveRecord(folder.get());
            }
            std::unique_ptr<OV::OvFileFolderIterator> children(copied ? source->getChildren() : nullptr);
            while (copied && children && children->hasNext()) {
                std::unique_ptr<OV::OvRecord> child(children->next());
                auto* file = dynamic_cast<OV::OvFileGroup*>(child.get());
                std::unique_ptr<OV::OvFileGroup> copy(
                    file ? fileModule->replicateFileGroup(file, folder.get(), false) : nullptr);
                copied = copy && session->saveRecord(copy.get()) && session->saveRecord(file);
            }
            children.reset();
            folder.reset();
            target.reset();
            source.reset();
            folders->removeFilesView(copying);
        }
        session.reset();
        policy.reset();
        done.raise();
    });
    // The GUI thread keeps draining the client's own callbacks meanwhile.
    done.waitFor(1, kCopyTimeoutMs);
    copier.join();
    return copied;
}

// Each pass copies the folder into a new folder of its own through
// copyInto; the copy is checked after the last pass.
template <class CopyInto>
void runCopyPasses(benchmark::State& state, const CopyInto& copyInto)
{
    ActionsWorld& world = actionsWorld();
    if (!world.ready) {
        state.SkipWithError("the core client did not log in or the folder was not imported");
        return;
    }
    QString targetId;
    for (auto _ : state) {
        state.PauseTiming();
        targetId = world.makeFolder(QStringLiteral("Target"), world.rootId);
        // Neither side pays for the uploads of what was copied before it.
        const bool idle = world.waitForUploads();
        state.ResumeTiming();
        if (!idle) {
            state.SkipWithError("the uploads did not end");
            return;
        }
        if (targetId.isEmpty() || !copyInto(world, targetId)) {
            state.SkipWithError("the copy failed");
            return;
        }
    }
    if (world.countFiles(targetId) != kCopyFiles)
        state.SkipWithError("the copy holds another number of files");
    state.SetItemsProcessed(state.iterations() * kCopyFiles);
}

void BM_CopyFolderThroughCopyFiles(benchmark::State& state)
{
    runCopyPasses(state, [](ActionsWorld& world, const QString& targetId) {
        return world.taskManager()->copyFiles({QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, world.sourceId)},
                                              world.rootId, targetId, QStringLiteral("Copy"));
    });
}
BENCHMARK(BM_CopyFolderThroughCopyFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReplicateFolderFromThread(benchmark::State& state)
{
    runCopyPasses(state, replicateFromThread);
}
BENCHMARK(BM_ReplicateFolderFromThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return ovBenchFilesMain(argc, argv, g_actionsWorld);
}
