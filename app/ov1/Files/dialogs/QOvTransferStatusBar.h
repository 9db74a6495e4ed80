#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QOvCurrentTransferWidget;
class QOvStatusManager;

// The bottom line of a transfer tab: the current transfer on the left and
// how many transfers remain on the right. GUI thread only.
class QOvTransferStatusBar : public QWidget
{
    Q_OBJECT
public:
    // "N  Uploads Remaining" (two blanks), the singular for one.
    virtual QString statusText(int count) const = 0;

    QLabel* countLabel() const { return m_countLabel; }
    QOvCurrentTransferWidget* currentTransferWidget() const { return m_current; }

public slots:
    void slot_numTransfersChanged(int numTransfers);

protected:
    explicit QOvTransferStatusBar(QWidget* parent);
    // Lays out the direction's current-transfer widget and the count;
    // called by the direction's constructor.
    void build(QOvCurrentTransferWidget* current);

private:
    QLabel* m_countLabel = nullptr;
    QOvCurrentTransferWidget* m_current = nullptr;
};

class QOvUploadStatusBar : public QOvTransferStatusBar
{
    Q_OBJECT
public:
    QOvUploadStatusBar(QWidget* parent, QOvStatusManager* statusManager);
    QString statusText(int count) const override;
};

class QOvDownloadStatusBar : public QOvTransferStatusBar
{
    Q_OBJECT
public:
    QOvDownloadStatusBar(QWidget* parent, QOvStatusManager* statusManager);
    QString statusText(int count) const override;
};
