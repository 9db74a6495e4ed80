// The Files module on a client of the real core in the benchmark's process,
// logged in to a server as the test account: the module's core modules added
// as the shell adds them, the client's callbacks drained on the GUI thread's
// loop through a manual policy, as in the shell. Members go in reverse: the
// client first, then the module (and with it the core modules), the handler
// and the policy last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QTest>

#include "OvAuthInfo.h"
#include "OvBenchQtApp.h"
#include "OvClient.h"
#include "OvFactory.h"
#include "OvManualAuthHandler.h"
#include "OvSessionListener.h"
#include "OvTestServer.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvFakeShell.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvFilesTaskManager.h"
#include "QOvSdkThreadNotifHelper.h"
#include "QOvStrings.h"
#include "QOvTask.h"

// A count other threads raise; the GUI thread waits for it while keeping
// its loop turning (the client's own callbacks run there), woken at once
// by a raise rather than on a polling period, so both sides pay the same
// short wait.
class OvBenchLatch {
public:
    void raise()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    bool waitFor(int target, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            QCoreApplication::processEvents();
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_count >= target)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return m_count >= target; });
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

class OvBenchSessionListener : public OV::OvSessionListener {
public:
    void sessionCreated(OV::OvSession* created) override { session = created; }
    void sessionEnded(OV::OvSession*) override { session = nullptr; }
    std::atomic<OV::OvSession*> session{nullptr};
};

struct OvBenchFilesClient {
    ~OvBenchFilesClient()
    {
        client.reset();
        shell.fakeSession = nullptr;
    }

    // Connects as the server's test account and initializes the module once
    // the session is there; false when any step failed or timed out.
    bool login(const OvTestServer& server, const QString& dataDirectory, const QString& appDirectory,
               const wchar_t* clientName)
    {
        module.shell = &shell;
        shell.level = 3;
        shell.dataDir = dataDirectory;
        shell.appDir = appDirectory;
        policy.reset(OV::OvFactory::createManualNotificationPolicy(new QOvSdkThreadNotifHelper));
        client.reset(policy ? OV::OvFactory::createClient(policy.get()) : nullptr);
        auth.reset(OV::OvFactory::createManualAuthHandler());
        std::unique_ptr<OV::OvAuthInfo> info(OV::OvFactory::createAuthInfo());
        if (!client || !auth || !info)
            return false;
        info->setUserName(ovWString(QString::fromLatin1(OvTestServer::kUserName)).c_str());
        info->setPassword(ovWString(QString::fromLatin1(OvTestServer::kPassword)).c_str());
        auth->setCredentials(info.get());
        client->setAuthHandler(auth.get());
        client->setSessionListener(&sessions);
        for (OV::OvModule* core : module.sdkModules())
            client->addModule(core);
        client->setConnectionParams(ovWString(QString::fromLatin1(server.host())).c_str(), server.port(), false,
                                    clientName, 1, 0, L"linux");
        client->setDataDirectory(ovWString(dataDirectory).c_str());
        if (client->connect() != 0 || !QTest::qWaitFor([this] { return sessions.session.load() != nullptr; }, 60000))
            return false;
        shell.fakeSession = sessions.session;
        module.initialize();
        return true;
    }
    QOvFilesSdkManager* sdkManager() { return module.filesManager()->sdkManager(); }

    std::unique_ptr<OV::OvThreadNotificationPolicy> policy;
    std::unique_ptr<OV::OvManualAuthHandler> auth;
    QOvFakeShell shell;
    QOvFilesModule module;
    OvBenchSessionListener sessions;
    std::unique_ptr<OV::OvClient> client;
};

// Runs one task of the plug-in through its task manager to its end, waiting
// up to timeoutMs; false when it did not end or did not complete.
inline bool ovBenchRunTask(QOvFilesTaskManager* taskManager, QOvTask* task, int timeoutMs)
{
    auto state = std::make_shared<std::atomic<int>>(QOvTask::New);
    auto ended = std::make_shared<OvBenchLatch>();
    QObject::connect(
        task, &QOvTask::sig_taskCompleted, task,
        [task, state, ended] {
            *state = task->statusSnapshot().state;
            ended->raise();
        },
        Qt::DirectConnection);
    taskManager->addTask(task);
    return ended->waitFor(1, timeoutMs) && *state == QOvTask::Completed;
}

// The world of a Files benchmark, made on first use; the application comes
// before the world's Qt objects.
template <class World>
World& ovBenchFilesWorld(World*& world, const char* programName)
{
    ovBenchQtApplication(programName);
    if (!world)
        world = new World;
    return *world;
}

// A Files benchmark's main: the benchmarks, then the world the first one
// made is deleted, so the client and its threads end before the
// application, which ends before main returns.
template <class World>
int ovBenchFilesMain(int argc, char** argv, World*& world)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete world;
    world = nullptr;
    ovBenchQtApplicationEnd();
    return 0;
}
