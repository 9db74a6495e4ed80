#pragma once

#include <functional>

#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QLabel;
class QOvImageButton;

// A picture carousel: one picture at a time, cross-faded into the next over
// 700 ms, turned by its previous/next buttons or every few seconds by its
// owner's choice. GUI thread.
class QOvFlipBookWidget : public QWidget
{
    Q_OBJECT
public:
    // Milliseconds on a steady clock; tests give one they move by hand.
    using Clock = std::function<qint64()>;

    QOvFlipBookWidget(const QStringList& images, QWidget* parent, Clock clock = Clock());
    ~QOvFlipBookWidget() override;

    int addImage(const QString& path);
    void removeImage(int index);
    void showImage(int index);
    // A positive interval turns to the next picture every that many
    // milliseconds until a button is pressed; 0 turns only by hand.
    void setAutoAdvanceInterval(int milliseconds);

    int currentIndex() const { return m_currentIndex; }
    qreal opacity() const { return m_opacity; }
    int autoAdvanceInterval() const { return m_autoAdvanceInterval; }
    int imageCount() const { return m_images.size(); }
    QLabel* imageLabel() const { return m_imageLabel; }
    QOvImageButton* nextButton() const { return m_nextButton; }
    QOvImageButton* previousButton() const { return m_previousButton; }

    // One step of the 30 ms timer: the automatic turn, or the fade.
    void tick();

public slots:
    void slot_nextImage();
    void slot_prevImage();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void nextImage();
    qint64 elapsed() const;

    qreal m_opacity = 1.0;
    int m_currentIndex = 0;
    int m_transitionMs = 700;
    int m_autoAdvanceInterval = 0;
    int m_timerId = 0;
    QStringList m_images;
    QPixmap m_currentPixmap;
    QPixmap m_previousPixmap;
    QLabel* m_imageLabel = nullptr;
    QOvImageButton* m_nextButton = nullptr;
    QOvImageButton* m_previousButton = nullptr;
    Clock m_clock;
    qint64 m_clockStart = -1; // -1 until the first turn
};
