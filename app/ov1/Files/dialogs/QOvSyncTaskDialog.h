#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QOvFilesTaskManager;
class QOvTask;
class QProgressBar;

// The small modal window one foreground operation runs under: the task's
// title, its current item and a second line, a progress bar, and Cancel
// when the task can be cancelled. It hands the task to the task manager,
// follows its status and closes when it ends: Accepted exactly when the
// task completed. GUI thread only; the task outlives it.
class QOvSyncTaskDialog : public QDialog
{
    Q_OBJECT
public:
    QOvSyncTaskDialog(QWidget* parent, QOvTask* task, QOvFilesTaskManager* taskManager);

    // Cancel button, close box, Escape: a cancellable task is cancelled;
    // the dialog lets go of the task either way.
    void reject() override;

    QLabel* objectLabel() const { return m_pLabelObject; }
    QLabel* contextLabel() const { return m_pLabelContext; }
    QProgressBar* progressBar() const { return m_pProgressBar; }
    QDialogButtonBox* buttonBox() const { return m_pButtonBox; }

private slots:
    void slot_taskCompleted();
    void slot_taskUpdateStatus();

private:
    void releaseTask();

    QLabel* m_pLabelObject = nullptr;
    QLabel* m_pLabelContext = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    QDialogButtonBox* m_pButtonBox = nullptr;
    QOvTask* m_task = nullptr;
    QOvFilesTaskManager* m_taskManager = nullptr;
};
