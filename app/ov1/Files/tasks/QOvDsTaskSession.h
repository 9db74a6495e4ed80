#pragma once

#include <QObject>

#include <QString>

class QOvFilesDsTask;

namespace OV {
class OvRecord;
class OvSession;
class OvThreadNotificationPolicy;
} // namespace OV

// A datastore task's own notification policy (with its bridge) and core
// session, made on the task's worker thread so that the core's callbacks
// for the task's views are drained there and nowhere else. It ends the
// task: sig_finishLater reaches it queued, it cleans the task up, frees
// itself with the policy and session, and finishes the task.
class QOvDsTaskSession : public QObject
{
    Q_OBJECT
public:
    explicit QOvDsTaskSession(QOvFilesDsTask* task);
    // The session first, then the policy (which deletes its bridge).
    ~QOvDsTaskSession() override;

    OV::OvThreadNotificationPolicy* policy = nullptr;
    OV::OvSession* session = nullptr;
    // Not owned.
    QOvFilesDsTask* task = nullptr;

    // Changes through this session; false when it refused (or there is
    // none), which the task must report rather than count as done.
    bool saveRecord(OV::OvRecord* record);
    bool removeRecord(const QString& id);

public slots:
    void slot_proceedLater();

private slots:
    void slot_finishLater();
    void slot_taskCancelled();
};
