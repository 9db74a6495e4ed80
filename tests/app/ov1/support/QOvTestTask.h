#pragma once

#include <atomic>
#include <functional>

#include <QList>
#include <QPair>
#include <QString>

#include "QOvTask.h"

class QThread;

// A task whose work is a function the test gives (by default it just
// finishes). Records how often and on which thread it ran, and what
// subTaskCompleted received; the counters may be read from any thread.
class QOvTestTask : public QOvTask
{
public:
    using Work = std::function<void(QOvTestTask&)>;

    QOvTestTask(const QString& name, int kind, Work work = {},
                const QString& errorTitle = QStringLiteral("Cannot Test"));

    std::atomic<int> runs{0};
    std::atomic<QThread*> ranOn{nullptr};
    // GUI thread.
    QList<QPair<QOvTask*, bool>> subTaskEnds;

    // Ends the work as a failing task does: the reason, then finish.
    void failWith(const QString& reason)
    {
        fail(reason);
        finish();
    }

protected:
    void run() override;
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

private:
    Work m_work;
};

// Starts sub as parent's sub-task the way a module's task base does: marked,
// its completion queued to the parent, its progress to the parent directly
// or queued by thread, and named as the parent's current sub-task. The
// caller then runs sub (or hands it to the shell).
void ov1StartSubTask(QOvTask* parent, QOvTask* sub);
