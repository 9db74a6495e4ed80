#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QOvFilesSdkUtil;
class QTimerEvent;

// Shown instead of the manage dialog while the core still stops syncing a
// folder the user removed earlier: names that folder, checks once a second
// and closes by itself (Accepted) once nothing is pending; Cancel (Rejected)
// also cancels opening the manage dialog. GUI thread.
class QOvWaitStopSyncDialog : public QDialog
{
    Q_OBJECT

public:
    QOvWaitStopSyncDialog(QWidget* parent, QOvFilesSdkUtil* util);
    ~QOvWaitStopSyncDialog() override;

    // True (the label naming the folder, the poll running) while a sync
    // folder is still being stopped; false when none is.
    bool update();
    QLabel* label() const { return m_label; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }
    bool polling() const { return m_timerId != -1; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void stopTimer();

    QLabel* m_label;
    QDialogButtonBox* m_buttonBox;
    QOvFilesSdkUtil* m_sdkUtil;
    int m_timerId = -1;
};
