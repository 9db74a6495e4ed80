#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>

#include "QOvFrame.h"
#include "QOvQuotaStatusWidget.h"

class QPushButton;
class QTimerEvent;
class QOvShellInterface;
class QOvWordWrapLabel;

// The warning beside the storage status when the account nears or passes
// its quota: it asks the site for a price offer and shows a sentence with an
// upgrade button, which opens the account's upgrade page or, for a buy-now
// offer, confirms the charge and shows the site's purchase page. Hidden
// while the quota is normal. GUI thread.
class QOvQuotaUpgradeWidget : public QOvFrame
{
    Q_OBJECT
public:
    // An offer is a handful of lines; anything much longer is not one.
    static constexpr int kMaxOfferLines = 100;
    static constexpr int kShowDelayMs = 5000;

    QOvQuotaUpgradeWidget(QWidget* parent, QOvShellInterface* shell);

    QOvWordWrapLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

public slots:
    void slot_quotaStatusUpdated(qint64 limit, qint64 usage, QOvQuotaStatusWidget::QuotaLevel level);

private slots:
    void slot_buttonClicked();
    void slot_seedRequestFinished(bool bError, QString strSeed);
    void slot_upgradeInfoRequestFinished(bool bError, QString strResult);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void priceQuery(qint64 limit, qint64 proposed);
    bool parseOffer(const QString& text);
    void updateTexts();

    bool m_isBuyNow = false;
    bool m_active = false;
    bool m_priceInfoReceived = false;
    bool m_atPlanMaximum = false;
    qint64 m_queriedLimit = 0;
    qint64 m_lowerEnd = 0;
    qint64 m_upperEnd = 0;
    int m_timerId = -1;
    QPushButton* m_button;
    QOvWordWrapLabel* m_label;
    QOvShellInterface* m_shell;
    QString m_browserCommand;
    QString m_browserParams;
    QString m_period;
    QString m_price;
    QString m_planName;
    QString m_upgradeFromFreeText;
    QSize m_browserSize{-1, -1};
    qint64 m_usage = 0;
    int m_level = 0;
};
