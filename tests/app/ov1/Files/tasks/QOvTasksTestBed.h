#pragma once

#include <atomic>
#include <memory>

#include <QDesktopServices>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "../core/QOvFilesTestBed.h"
#include "OvThreadNotificationHelper.h"
#include "OvThreadNotificationPolicy.h"
#include "QOvFilesTaskManager.h"
#include "QOvStrings.h"
#include "QOvTask.h"

// A datastore task's policy for the tests: draining it runs the fake folder
// module's scripted callbacks, on the thread that drains it, which is the
// task's own worker when woken through the task's bridge (wake), just as
// the core's manual policy runs the core's. Counted while alive.
class QOvTaskTestPolicy : public OV::OvThreadNotificationPolicy
{
public:
    QOvTaskTestPolicy(OV::OvThreadNotificationHelper* helper, QOvFakeFolderModule* folders, std::atomic<int>* live,
                      std::atomic<QOvTaskTestPolicy*>* newest)
        : m_helper(helper), m_folders(folders), m_live(live), m_newest(newest)
    {
        ++*m_live;
        *m_newest = this;
    }
    ~QOvTaskTestPolicy() override
    {
        QOvTaskTestPolicy* self = this;
        m_newest->compare_exchange_strong(self, nullptr);
        delete m_helper;
        --*m_live;
    }
    int processNotifications() override
    {
        m_folders->drain();
        return 0;
    }
    bool isEnabled() override { return true; }
    void setEnabled(bool) override {}
    // As the core does when it queued a callback: from any thread.
    void wake() { m_helper->notificationsPending(this); }

private:
    OV::OvThreadNotificationHelper* m_helper;
    QOvFakeFolderModule* m_folders;
    std::atomic<int>* m_live;
    std::atomic<QOvTaskTestPolicy*>* m_newest;
};

// A task's core session, counted while alive.
class QOvTaskTestSession : public QOvFakeSession
{
public:
    QOvTaskTestSession(QOvFakeCallLog* log, std::atomic<int>* live)
        : QOvFakeSession(log, L"user@example.com", L"Dana", 42), m_live(live)
    {
        ++*m_live;
    }
    ~QOvTaskTestSession() override { --*m_live; }

private:
    std::atomic<int>* m_live;
};

// The Files module over the fake core, started, with its task manager; the
// datastore tasks get counted policies and sessions. The tests end every
// task before the bed goes.
struct QOvTasksTestBed : QOvFilesTestBed {
    std::atomic<int> livePolicies{0};
    std::atomic<int> liveSessions{0};
    std::atomic<QOvTaskTestPolicy*> lastPolicy{nullptr};

    QOvTasksTestBed()
    {
        core.makePolicy = [this](OV::OvThreadNotificationHelper* helper) {
            return new QOvTaskTestPolicy(helper, core.folders, &livePolicies, &lastPolicy);
        };
        core.makeSession = [this](OV::OvThreadNotificationPolicy*) {
            return new QOvTaskTestSession(&core.log, &liveSessions);
        };
        start();
        m_baseViews = folders().liveViews().size();
    }
    // Views made since the bed started (the module keeps its own).
    int taskViews() { return int(folders().liveViews().size() - m_baseViews); }
    QOvFilesTaskManager* taskManager() { return manager()->taskManager(); }
    QOvFakeFolderModule& folders() { return *core.folders; }

    // The newest files view, once a task made it; null after the timeout.
    OV::OvView* waitForView()
    {
        OV::OvView* view = nullptr;
        const bool made = QTest::qWaitFor(
            [&] {
                const auto views = folders().liveViews();
                view = views.size() <= m_baseViews ? nullptr : views.back();
                return view != nullptr && lastPolicy.load() != nullptr;
            },
            10000);
        return made ? view : nullptr;
    }
    // The scripted callbacks run on the waiting task's thread.
    void deliver()
    {
        if (QOvTaskTestPolicy* policy = lastPolicy.load())
            policy->wake();
    }
    // Counts the task's ends (sig_taskCompleted, on whichever thread).
    static std::shared_ptr<std::atomic<int>> watchEnd(QOvTask* task)
    {
        auto ends = std::make_shared<std::atomic<int>>(0);
        QObject::connect(task, &QOvTask::sig_taskCompleted, task, [ends] { ++*ends; }, Qt::DirectConnection);
        return ends;
    }
    static bool waitFor(const std::shared_ptr<std::atomic<int>>& ends, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&ends] { return ends->load() > 0; }, timeoutMs);
    }

private:
    size_t m_baseViews = 0;
};
