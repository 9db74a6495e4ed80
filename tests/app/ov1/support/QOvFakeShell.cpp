/*
 * Stands in for the shell in tests by answering from plain fields, writing state-changing calls to
 * one ordered list and running tasks on real threads. A task passes from addTask into the kept
 * list, then past the holdTask hook, into the running set and onto an event loop. Its completion
 * signal takes it out of the running set, which waitForRunningTasks polls. The log lines and the
 * running set each have their own mutex, because worker threads reach both.
 */
#include "QOvFakeShell.h"

#include <QMetaObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "QOvTask.h"
#include "QOvUrlActivator.h"
#include "QOvWebUtil.h"

// Records each URL it is asked to run in its shell's calls, and runs none.
class QOvRecordingUrlActivator : public QOvUrlActivator
{
public:
    explicit QOvRecordingUrlActivator(QStringList* calls) : m_calls(calls) {}
    bool activate(const QUrl& url) override
    {
        *m_calls << QStringLiteral("activate(%1)").arg(url.toString());
        return true;
    }
    bool canActivate(const QUrl&) override { return true; }
    bool hasModule(const QString&) override { return false; }

private:
    QStringList* m_calls;
};

QOvFakeShell::QOvFakeShell() = default;

QOvFakeShell::~QOvFakeShell()
{
    // The index is the task kind itself, so the kinds that get a worker must stay below 3. The
    // foreground slot stays null.
    for (int kind = 0; kind < 3; ++kind) {
        if (!m_workers[kind])
            continue;
        // An execute in progress finishes before wait returns. Deleting the context then drops
        // calls still queued to it, and only after that may the tasks go, since those calls hold
        // bare task pointers.
        m_workers[kind]->quit();
        m_workers[kind]->wait();
        delete m_workerContexts[kind];
        delete m_workers[kind];
    }
    qDeleteAll(tasks);
}

void QOvFakeShell::log(int, const QString& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    logLines.append(text);
}

bool QOvFakeShell::waitForRunningTasks(int timeoutMs)
{
    // The wait processes events, so queued foreground tasks can run meanwhile. With nothing
    // running it returns true at once.
    return QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(m_runningMutex);
            return m_running.isEmpty();
        },
        timeoutMs);
}

QStringList QOvFakeShell::loggedLines()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return logLines;
}

QString QOvFakeShell::argument(const QString& key)
{
    if (key == QLatin1String("adminHostName"))
        return adminHost;
    const auto found = arguments.constFind(key);
    if (found == arguments.constEnd())
        return QString();
    // Present without a value: empty, not null.
    return found->isNull() ? QStringLiteral("") : *found;
}

bool QOvFakeShell::hasArgument(const QString& key)
{
    return key == QLatin1String("adminHostName") || arguments.contains(key);
}

void QOvFakeShell::setApplicationTitle(const QString& text)
{
    title = text;
    calls << QStringLiteral("setApplicationTitle(%1)").arg(text);
}

QOvUrlActivator* QOvFakeShell::urlActivator()
{
    // The activator writes into this shell's own list, so activations keep their place among the
    // other calls.
    if (!m_urlActivator)
        m_urlActivator = std::make_unique<QOvRecordingUrlActivator>(&calls);
    return m_urlActivator.get();
}

void QOvFakeShell::submitCredentials(const QString& user, const QString& password)
{
    calls << QStringLiteral("submitCredentials(%1)").arg(user);
    submittedPassword = password;
}

void QOvFakeShell::addTask(QOvTask* task)
{
    calls << QStringLiteral("addTask(%1)").arg(task->name());
    const int kind = task->kind();
    if (kind != QOvTask::Foreground && kind != QOvTask::Datastore && kind != QOvTask::Local) {
        delete task;
        return;
    }
    tasks << task;
    // A held task never enters the running set, so waitForRunningTasks does not wait for it.
    if (holdTask && holdTask(task))
        return;
    {
        std::lock_guard<std::mutex> lock(m_runningMutex);
        m_running.insert(task);
    }
    // Direct, so the removal happens on the emitting thread without needing the task's own thread
    // to turn its loop.
    QObject::connect(
        task, &QOvTask::sig_taskCompleted, task,
        [this, task] {
            std::lock_guard<std::mutex> lock(m_runningMutex);
            m_running.remove(task);
        },
        Qt::DirectConnection);
    if (kind == QOvTask::Foreground) {
        QMetaObject::invokeMethod(task, [task] { task->execute(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_workers[kind]) {
        m_workers[kind] = new QThread;
        m_workerContexts[kind] = new QObject;
        m_workerContexts[kind]->moveToThread(m_workers[kind]);
        m_workers[kind]->start();
    }
    // The context lives on the worker, so execute runs there although the task itself is not
    // moved. One loop per kind runs its tasks one at a time, in the order added.
    QMetaObject::invokeMethod(m_workerContexts[kind], [task] { task->execute(); }, Qt::QueuedConnection);
}

bool QOvFakeShell::endCancelled(QOvTask* task)
{
    QMetaObject::invokeMethod(
        task,
        [task] {
            task->cancel();
            task->execute();
        },
        Qt::QueuedConnection);
    return true;
}

QOvWebUtil* QOvFakeShell::webUtil()
{
    if (!m_webUtil)
        m_webUtil = std::make_unique<QOvWebUtil>(this);
    return m_webUtil.get();
}

QString QOvFakeShell::webPageUrl(const QString& seed, const QString& pageKey, const QString& extraQuery)
{
    return webUtil()->webPageUrl(seed, pageKey, extraQuery);
}

QString QOvFakeShell::redirectUrl(const QString& page)
{
    return webUtil()->redirectUrl(page);
}
