#include "QOvTask.h"

#include <QMutexLocker>

#include "QOvLoggerInterface.h"

namespace
{
// Logger levels of the state lines: info for a failure a user will hear
// about, debug2 for the routine ones.
constexpr int kTaskLogInfo = 6;
constexpr int kTaskLogDebug2 = 8;
}

QOvTask::QOvTask(const QString& name, const QString& title, const QString& errorTitle, int kind)
    : m_errorTitle(errorTitle), m_name(name), m_title(title), m_kind(kind)
{
}

QOvTask::~QOvTask() = default;

void QOvTask::execute()
{
    if (checkCancelled()) {
        finish();
        return;
    }
    setState(Started, QString());
    run();
}

void QOvTask::cancel()
{
    bool wasRequested;
    {
        QMutexLocker lock(&m_cancelMutex);
        wasRequested = m_cancelRequested;
        m_cancelRequested = true;
    }
    if (wasRequested)
        return;
    // The cancel mutex is released first: cancelling the sub-task takes
    // its own, and two cancel mutexes are never held together.
    const int state = statusSnapshot().state;
    if (state != New && state != Started)
        return;
    if (currentSubTask)
        currentSubTask->cancel();
    emit sig_taskCancelled();
}

bool QOvTask::checkCancelled()
{
    bool requested;
    {
        QMutexLocker lock(&m_cancelMutex);
        requested = m_cancelRequested;
    }
    if (requested)
        setState(Cancelled, tr("User cancelled the task"));
    return requested;
}

void QOvTask::finish()
{
    if (statusSnapshot().state == Started)
        setState(Completed, QString());
    emit sig_taskCompleted();
    emit sig_taskDelete();
}

void QOvTask::fail(const QString& reason)
{
    setState(Failed, reason);
}

void QOvTask::setState(int state, const QString& reason)
{
    {
        QMutexLocker lock(&m_statusMutex);
        m_status.state = state;
        if (!reason.isEmpty())
            m_status.errorText = reason;
    }
    logState(state, reason);
}

void QOvTask::logState(int state, const QString& reason)
{
    if (!logger)
        return;
    int level;
    switch (state) {
    case Started:
    case Completed:
    case Cancelled:
        level = kTaskLogDebug2;
        break;
    case Failed:
        level = kTaskLogInfo;
        break;
    default:
        return;
    }
    // Lines are built only when they will be written: tasks change state
    // often and most loggers run below debug level.
    if (logger->logLevel() < level)
        return;
    QString line;
    switch (state) {
    case Started:
        line = QStringLiteral("Starting UiTask: %1").arg(m_name);
        break;
    case Completed:
        line = QStringLiteral("Completed UiTask: %1").arg(m_name);
        break;
    case Cancelled:
        line = QStringLiteral("Cancelled UiTask: %1.  %2").arg(m_name, reason);
        break;
    default:
        line = QStringLiteral("Failed UiTask: %1.  Reason: %2").arg(m_name, reason);
        break;
    }
    logger->log(level, line);
}

void QOvTask::setStatusText(const QString& text)
{
    const bool set = !text.isEmpty();
    {
        QMutexLocker lock(&m_statusMutex);
        m_status.textSet = set;
        if (set)
            m_status.text = text;
    }
    if (set)
        emit sig_taskUpdateStatus();
}

void QOvTask::setProgress(const QString& text, const QString& text2, int value)
{
    {
        QMutexLocker lock(&m_statusMutex);
        m_status.text = text;
        m_status.text2 = text2;
        m_status.progress = value;
        m_status.total = ProgressScale;
        m_status.textSet = false;
    }
    emit sig_taskUpdateStatus();
}

void QOvTask::setProgressItem(const QString& text, const QString& text2)
{
    {
        QMutexLocker lock(&m_statusMutex);
        m_status.text = text;
        m_status.text2 = text2;
        ++m_status.progress;
    }
    emit sig_taskUpdateStatus();
}

void QOvTask::incrementProgress()
{
    {
        QMutexLocker lock(&m_statusMutex);
        ++m_status.progress;
    }
    emit sig_taskUpdateStatus();
}

void QOvTask::setProgressTotal(int total)
{
    QMutexLocker lock(&m_statusMutex);
    m_status.total = total;
}

QOvTaskStatus QOvTask::statusSnapshot() const
{
    QMutexLocker lock(&m_statusMutex);
    return m_status;
}

QString QOvTask::name() const
{
    return m_name;
}

QString QOvTask::title() const
{
    return m_title;
}

QString QOvTask::errorTitle() const
{
    return m_errorTitle;
}

QOvTask* QOvTask::asTask(QObject* object)
{
    if (object && object->inherits("QOvTask"))
        return static_cast<QOvTask*>(object);
    return nullptr;
}

void QOvTask::subTaskCompleted(QOvTask*, bool)
{
}

void QOvTask::slot_subTaskCompleted()
{
    QOvTask* subTask = asTask(sender());
    if (!subTask)
        return;
    // Both forms: a task base outside this class can only connect these
    // private slots by signature, and a disconnect by member pointer does
    // not undo such a connection (nor the other way round).
    disconnect(subTask, SIGNAL(sig_taskCompleted()), this, SLOT(slot_subTaskCompleted()));
    disconnect(subTask, SIGNAL(sig_taskUpdateStatus()), this, SLOT(slot_subTaskUpdateStatus()));
    disconnect(subTask, &QOvTask::sig_taskCompleted, this, &QOvTask::slot_subTaskCompleted);
    disconnect(subTask, &QOvTask::sig_taskUpdateStatus, this, &QOvTask::slot_subTaskUpdateStatus);
    currentSubTask = nullptr;
    bool succeeded = false;
    if (!checkCancelled()) {
        const QOvTaskStatus sub = subTask->statusSnapshot();
        if (sub.state == Completed) {
            succeeded = true;
        } else {
            // The sub-task's end in any other state is this task's end, with
            // its reason; the sub-task logged the change already.
            QMutexLocker lock(&m_statusMutex);
            m_status.state = sub.state;
            m_status.errorText = sub.errorText;
        }
    }
    subTaskCompleted(subTask, succeeded);
}

void QOvTask::slot_subTaskUpdateStatus()
{
    // Null when the sub-task was disconnected (it completed) or deleted
    // before this queued call arrived.
    QOvTask* subTask = asTask(sender());
    if (!subTask)
        return;
    bool updateDue = false;
    {
        // Parent before sub-task: the one lock order of status mutexes.
        QMutexLocker lock(&m_statusMutex);
        if (m_status.state == Completed)
            return;
        const QOvTaskStatus sub = subTask->statusSnapshot();
        if (sub.state == Failed) {
            m_status.state = Failed;
            m_status.errorText = sub.errorText;
        } else if (!m_status.textSet) {
            m_status.progress = sub.progress;
            m_status.total = sub.total;
            m_status.text2 = sub.text2;
            m_status.text = sub.text;
            updateDue = true;
        }
    }
    if (updateDue)
        emit sig_taskUpdateStatus();
}
