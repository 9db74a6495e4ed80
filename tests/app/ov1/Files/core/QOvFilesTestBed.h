#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvFakeCore.h"
#include "QOvFakeFolders.h"
#include "QOvFakeShell.h"
#include "QOvFilesCoreFactory.h"
#include "QOvFilesManager.h"
#include "QOvFilesModule.h"
#include "QOvFilesSdkManager.h"
#include "QOvUiUtil.h"

// The Files module over the fake core and a fake shell: the fake modules
// the plug-in creates are reached through the pointers kept here (the
// plug-in owns and deletes them), every core call lands in one call log.
class QOvFakeFilesCore : public QOvFilesCoreFactory
{
public:
    QOvFakeFilesCore() { QOvFilesCoreFactory::install(this); }
    ~QOvFakeFilesCore() override { QOvFilesCoreFactory::install(nullptr); }

    OV::OvFileModule* createFileModule() override { return file = new QOvFakeFileModule(&log); }
    OV::OvFolderModule* createFolderModule() override
    {
        folders = new QOvFakeFolderModule(&log);
        if (prepareFolders)
            prepareFolders(*folders);
        return folders;
    }
    OV::OvFsSyncModule* createFsSyncModule() override { return fsSync = new QOvFakeFsSyncModule(&log); }
    OV::OvLogRequestModule* createLogRequestModule() override
    {
        return logRequest = new QOvFakeLogRequestModule(&log);
    }

    // A datastore task's own policy and session, when a test makes them.
    OV::OvThreadNotificationPolicy* createNotificationPolicy(OV::OvThreadNotificationHelper* helper) override
    {
        return makePolicy ? makePolicy(helper) : QOvFilesCoreFactory::createNotificationPolicy(helper);
    }
    OV::OvSession* createSession(OV::OvThreadNotificationPolicy* policy) override
    {
        return makeSession ? makeSession(policy) : QOvFilesCoreFactory::createSession(policy);
    }

    QOvFakeCallLog log;
    std::function<void(QOvFakeFolderModule&)> prepareFolders;
    std::function<OV::OvThreadNotificationPolicy*(OV::OvThreadNotificationHelper*)> makePolicy;
    std::function<OV::OvSession*(OV::OvThreadNotificationPolicy*)> makeSession;
    QOvFakeFileModule* file = nullptr;
    QOvFakeFolderModule* folders = nullptr;
    QOvFakeFsSyncModule* fsSync = nullptr;
    QOvFakeLogRequestModule* logRequest = nullptr;
};

// A module started as the shell starts it: its core modules made, then
// initialize. Members go in reverse order, the module (and with it the
// core modules) first.
struct QOvFilesTestBed {
    QOvFakeFilesCore core;
    QOvFakeShell shell;
    QOvFakeSession session{&core.log, L"user@example.com", L"Dana", 42};
    QOvFilesModule module;

    QOvFilesTestBed()
    {
        shell.dataDir = QStringLiteral("/data");
        shell.appDir = QStringLiteral("/app");
        shell.fakeSession = &session;
        module.shell = &shell;
    }
    // The module goes only once every task it set running has ended, so
    // that no task's last steps reach a module that is gone.
    ~QOvFilesTestBed()
    {
        if (!shell.waitForRunningTasks())
            QTest::qFail("a task still ran as the Files module went", __FILE__, __LINE__);
    }
    QOvFilesTestBed(const QOvFilesTestBed&) = delete;
    QOvFilesTestBed& operator=(const QOvFilesTestBed&) = delete;
    QList<OV::OvModule*> start()
    {
        const QList<OV::OvModule*> modules = module.sdkModules();
        module.initialize();
        return modules;
    }
    QOvFilesManager* manager() { return module.filesManager(); }
    OV::OvWorkspacesView* workspacesView() { return manager()->workspacesView(); }
};

// Runs act once a modal widget of type T is the active one: the code under
// test opens it with exec, so the test acts from inside that loop. Polls
// the loop until the returned watch goes (keep it for the test's scope, so
// that act never outlives what it refers to); a widget that never comes
// acts nothing and the test's own checks fail.
template <typename T>
std::unique_ptr<QTimer> onActiveModal(std::function<void(T*)> act)
{
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act]() {
        if (T* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            act(widget);
        }
    });
    timer->start(10);
    return poll;
}
