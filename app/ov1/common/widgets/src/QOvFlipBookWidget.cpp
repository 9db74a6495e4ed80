/*
 * Shows pictures in turn, with one 30 ms timer driving both the fade and the automatic turn.
 * showImage only swaps the pixmaps, zeroes the opacity and restarts the clock; the following ticks
 * draw the blend into the label. Fade and automatic turn measure from the same start time, so each
 * turn restarts both.
 */
#include "QOvFlipBookWidget.h"

#include <algorithm>

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>

#include "QOvFrame.h"
#include "QOvImageButton.h"

namespace {

qint64 flipBookSteadyMs()
{
    // Started on first use and shared by all books; only differences between readings matter.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

QOvFrame* flipBookButtonFrame(QWidget* parent, QWidget* content)
{
    auto* frame = new QOvFrame(parent, Qt::Horizontal);
    frame->setFrameStyle(0);
    if (content)
        frame->layout()->addWidget(content);
    return frame;
}

} // namespace

QOvFlipBookWidget::QOvFlipBookWidget(const QStringList& images, QWidget* parent, Clock clock)
    : QWidget(parent)
    , m_images(images)
    , m_clock(clock ? std::move(clock) : Clock(flipBookSteadyMs))
{
    m_timerId = startTimer(30);
    m_imageLabel = new QLabel(this);
    // Without pictures no buttons are made, and nextButton() and previousButton() return null.
    if (m_images.isEmpty())
        return;
    m_currentPixmap = QPixmap(m_images.first());
    m_imageLabel->setPixmap(m_currentPixmap);
    m_imageLabel->resize(m_currentPixmap.size());
    // The first picture fixes the size of the whole book. Setting the limits also resizes the
    // widget, so width() below is already the picture's width.
    setMinimumSize(m_currentPixmap.size());
    setMaximumSize(m_currentPixmap.size());

    m_nextButton = new QOvImageButton(QStringLiteral(":/images/flipbook_next"), this);
    m_previousButton = new QOvImageButton(QStringLiteral(":/images/flipbook_prev"), this);
    connect(m_nextButton, &QPushButton::clicked, this, &QOvFlipBookWidget::slot_nextImage);
    connect(m_previousButton, &QPushButton::clicked, this, &QOvFlipBookWidget::slot_prevImage);
    m_nextButton->setFocusPolicy(Qt::ClickFocus);
    m_previousButton->setFocusPolicy(Qt::ClickFocus);

    QOvFrame* nextFrame = flipBookButtonFrame(this, m_nextButton);
    QOvFrame* previousFrame = flipBookButtonFrame(this, m_previousButton);
    // The bar is in no layout: it floats over the picture's top edge.
    QOvFrame* bar = flipBookButtonFrame(this, nullptr);
    // The cast holds because QOvAbstractFrame installs a QBoxLayout.
    auto* barLayout = static_cast<QBoxLayout*>(bar->layout());
    barLayout->addStretch(1);
    barLayout->addWidget(previousFrame, 1);
    barLayout->addWidget(nextFrame, 1);
    barLayout->addStretch(1);
    bar->move(0, 0);
    bar->setMinimumSize(width(), m_nextButton->height());
    bar->setMaximumSize(width(), m_nextButton->height());
    bar->raise();
}

QOvFlipBookWidget::~QOvFlipBookWidget() = default;

qint64 QOvFlipBookWidget::elapsed() const
{
    return m_clockStart < 0 ? 0 : m_clock() - m_clockStart;
}

int QOvFlipBookWidget::addImage(const QString& path)
{
    m_images.append(path);
    return m_images.size() - 1;
}

void QOvFlipBookWidget::removeImage(int index)
{
    // Turns away first, so that the removed picture is not the current one. With three pictures
    // and index 1 on show, removing 1 turns to 2, and the step at the end brings the index back to
    // 1. A sole picture has no successor and stays on show after its removal.
    if (index == m_currentIndex && m_images.size() > 1)
        nextImage();
    if (index < 0 || index >= m_images.size())
        return;
    m_images.removeAt(index);
    // The picture on show keeps its place in the turning order.
    if (index < m_currentIndex)
        --m_currentIndex;
}

void QOvFlipBookWidget::showImage(int index)
{
    if (index < 0 || index >= m_images.size())
        return;
    // Must be saved before the new picture is loaded, as the fade starts from it.
    m_previousPixmap = m_currentPixmap;
    m_currentIndex = index;
    m_currentPixmap = QPixmap(m_images.at(index));
    m_opacity = 0;
    m_clockStart = m_clock();
}

void QOvFlipBookWidget::nextImage()
{
    // An empty book has nothing to turn to.
    if (m_images.isEmpty())
        return;
    // The remainder wraps the last picture to the first: of three, index 2 goes to (2 + 1) % 3 =
    // 0.
    showImage((m_currentIndex + 1) % m_images.size());
}

void QOvFlipBookWidget::slot_nextImage()
{
    // A press ends the automatic turning for good, until an interval is set again.
    m_autoAdvanceInterval = 0;
    nextImage();
}

void QOvFlipBookWidget::slot_prevImage()
{
    m_autoAdvanceInterval = 0;
    if (m_images.isEmpty())
        return;
    showImage(m_currentIndex > 0 ? m_currentIndex - 1 : m_images.size() - 1);
}

void QOvFlipBookWidget::setAutoAdvanceInterval(int milliseconds)
{
    m_autoAdvanceInterval = milliseconds;
    if (milliseconds > 0)
        m_clockStart = m_clock();
}

void QOvFlipBookWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        tick();
    else
        QWidget::timerEvent(event);
}

void QOvFlipBookWidget::tick()
{
    // Checked before the fade, so an interval of 700 ms or less turns again before the fade is
    // complete.
    if (m_autoAdvanceInterval > 0 && elapsed() >= m_autoAdvanceInterval) {
        nextImage();
        return;
    }
    if (m_opacity >= 1)
        return;
    // Taken from elapsed time, not from a count of ticks, so late ticks do not lengthen the fade:
    // 350 ms gives 350 / 700 = 0.5.
    m_opacity = std::min<qreal>(1.0, static_cast<qreal>(elapsed()) / m_transitionMs);
    if (m_opacity < 1) {
        QPixmap blend = m_previousPixmap;
        // There is no previous picture when the book started empty; the new one then fades in from
        // transparent.
        if (blend.isNull()) {
            blend = QPixmap(m_currentPixmap.size());
            blend.fill(Qt::transparent);
        }
        {
            // The painter must be finished before the label takes the blend. Painting detaches the
            // copy, so m_previousPixmap stays whole for the next tick.
            QPainter painter(&blend);
            painter.setOpacity(m_opacity);
            painter.drawPixmap(0, 0, m_currentPixmap);
        }
        m_imageLabel->setPixmap(blend);
    } else {
        m_imageLabel->setPixmap(m_currentPixmap);
    }
    m_imageLabel->repaint();
}
