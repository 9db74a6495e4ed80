#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QLabel;
class QOvStatusManager;
class QProgressBar;
class QTimerEvent;

// The file being transferred in one direction, on one line: a caption, a
// progress bar, "done / total" and the file's name. It follows the shell's
// status manager: it shows with the first change of a transfer and hides
// 5 seconds after the last change, or at once when the sync completes.
// Without a status manager it stays hidden. GUI thread only.
class QOvCurrentTransferWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHideDelayMs = 5000;

    QSize sizeHint() const override { return m_preferredSize; }
    QSize minimumSizeHint() const override { return m_preferredSize; }

    // The running hide timer's id, -1 when none runs.
    int hideTimerId() const { return m_hideTimer; }
    QProgressBar* progressBar() const { return m_progress; }
    QString shownName() const { return m_name; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* countsLabel() const { return m_countsLabel; }

    // The bar's maximum and value for a transfer: both halved until the
    // larger fits in 31 bits, so that any size keeps its proportion.
    static void progressRange(quint64 done, quint64 total, int* maximum, int* value);

protected:
    QOvCurrentTransferWidget(QWidget* parent, QOvStatusManager* statusManager);
    // Builds the line with the direction's caption; called by the
    // direction's constructor.
    void build(const QString& caption);
    // The direction's current transfer: empty name and zeros when none.
    virtual void currentTransfer(QOvStatusManager* statusManager, QString* name, quint64* done,
                                 quint64* total) const = 0;
    void timerEvent(QTimerEvent* event) override;

private slots:
    void slot_syncStatusChange();
    void slot_syncComplete();

private:
    void stopHideTimer();

    QOvStatusManager* m_statusManager;
    QString m_name;
    quint64 m_done = 0;
    quint64 m_total = 0;
    QLabel* m_caption = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_countsLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QSize m_preferredSize;
    int m_hideTimer = -1;
};

class QOvCurrentUploadWidget : public QOvCurrentTransferWidget
{
    Q_OBJECT
public:
    QOvCurrentUploadWidget(QWidget* parent, QOvStatusManager* statusManager);

protected:
    void currentTransfer(QOvStatusManager* statusManager, QString* name, quint64* done,
                         quint64* total) const override;
};

class QOvCurrentDownloadWidget : public QOvCurrentTransferWidget
{
    Q_OBJECT
public:
    QOvCurrentDownloadWidget(QWidget* parent, QOvStatusManager* statusManager);

protected:
    void currentTransfer(QOvStatusManager* statusManager, QString* name, quint64* done,
                         quint64* total) const override;
};
