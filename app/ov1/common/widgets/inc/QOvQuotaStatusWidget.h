#pragma once

#include <QColor>
#include <QtGlobal>

#include "QOvFrame.h"

class QEvent;
class QLabel;
class QProgressBar;

// One line of storage status: "Storage:", a thin bar and "%1 used | %2
// free", coloured by how close the account is to its quota. Sits in the
// shell's status bar and the quota management widget; its level signal
// drives the tray icon and the upgrade widget. GUI thread.
class QOvQuotaStatusWidget : public QOvFrame
{
    Q_OBJECT
public:
    enum QuotaLevel { Normal = 0, NearLimit = 1, OverLimit = 2 };
    Q_ENUM(QuotaLevel)

    explicit QOvQuotaStatusWidget(QWidget* parent);

    // (limit, used): the limit, 1 for 0; usage plus the pending delta, 0
    // when that is negative.
    void values(qint64* limit, qint64* used) const;
    QuotaLevel quotaLevel() const;
    static QColor levelColour(QuotaLevel level);

    QLabel* textLabel() const { return m_textLabel; }
    QProgressBar* bar() const { return m_bar; }

signals:
    void sig_quotaStatusUpdated(qint64 limit, qint64 usage, QOvQuotaStatusWidget::QuotaLevel level);

public slots:
    void slot_sizeDeltaChanged(qint64 sizeDelta);
    void slot_updateQuotaStatus(qint64 limit, qint64 usage);

protected:
    bool event(QEvent* event) override;

private:
    void refresh();
    void setBarColour(const QColor& colour);

    qint64 m_limit = 0;
    qint64 m_usage = 0;
    qint64 m_sizeDelta = 0;
    QLabel* m_textLabel;
    QProgressBar* m_bar;
};
