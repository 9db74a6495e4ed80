#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include "QOvFilesTask.h"
#include "QOvSdkTypedRecord.h"

class QOvFolderListener;

namespace OV {
class OvFilesView;
class OvView;
} // namespace OV

// The common part of the two name-conflict steps of a copy, move or import:
// the target folder's members are loaded, each incoming item whose name
// (ignoring case) is taken there is asked about, and the existing items the
// user agreed to replace are moved into 'Deleted Files' by a sub-task before
// the chain goes on. Subclasses say what the incoming items are. Lives on
// the GUI thread; its boxes are modal and hold the chain until answered.
class QOvNameConflictFgTask : public QOvFilesFgTask
{
    Q_OBJECT
public:
    ~QOvNameConflictFgTask() override;

    // The existing items moved into 'Deleted Files' (read by the parent
    // once this task ended).
    QList<QOvSdkTypedRecord> replaced() const { return m_replaced; }

protected:
    QOvNameConflictFgTask(const QString& targetId, int inputCount, QOvFilesTaskManager* manager,
                          const QString& name);

    void run() override;
    void subTaskCompleted(QOvTask* subTask, bool succeeded) override;

    // Made before the target is loaded, released when the task ends.
    virtual void openInputs() {}
    virtual void releaseInputs() {}
    // The name of incoming item i as the target would show it.
    virtual QString inputName(int index) = 0;
    // An item without a name is left out when this is true.
    virtual bool dropsNamelessInputs() const = 0;
    // Incoming item i goes ahead.
    virtual void keepInput(int index) = 0;
    // The question, with %1 the target's name, %2 the kind, %3 the name.
    virtual QString promptText() const = 0;
    // How long the chain waits after the replaced items were moved.
    virtual int pauseAfterReplaceMs() const = 0;

    QString targetId() const { return m_targetId; }

private slots:
    void slot_updatesComplete(OV::OvView* pView);

private:
    enum Answer { Keep, Drop, CancelAll };
    void resolveConflicts();
    QMessageBox::StandardButton ask(const QString& targetName, const QString& name, int existingType, bool last);
    void finishConflicts();
    void releaseTarget();

    QString m_targetId;
    int m_inputCount;
    QList<QOvSdkTypedRecord> m_replaced;
    // The details list's view when it shows the target (borrowed, never
    // removed here); else one made for this task.
    OV::OvFilesView* m_targetView = nullptr;
    QOvFolderListener* m_targetListener = nullptr;
    bool m_ownsTargetView = false;
    bool m_ended = false;
};
