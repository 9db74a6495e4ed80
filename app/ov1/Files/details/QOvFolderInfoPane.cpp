/*
 * Slides the banner open and shut by changing its fixed height, at once or a step at a time on a
 * timer. showPane and collapse set the direction and start the timer; each timer event then calls
 * tick, which moves the height towards full or 0 and stops the timer at the end. A running timer
 * is itself the mark of an animation, so updateHeight checks it to decide between applying a new
 * height and only changing the step.
 */
#include "QOvFolderInfoPane.h"

#include <QLabel>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {

constexpr int kInfoPaneTickMs = 5;
// Space left under the text, whose label has a top margin of 8 and none at the bottom.
constexpr int kInfoPaneExtraHeight = 8;
// Divides the full height into steps, rounding down: a height of 50 gives a step of 8, so opening
// takes seven ticks, the last one cut to 50.
constexpr int kInfoPaneSteps = 6;

} // namespace

QOvFolderInfoPane::QOvFolderInfoPane(QWidget* parent) : QFrame(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("OvInfoPane"));
    setVisible(false);
    setFixedHeight(0);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_label, 0, Qt::AlignTop);
    setStyleSheet(QStringLiteral("QOvFolderInfoPane { margin: 0px; padding: 0px; border: 1px solid silver; "
                                 "border-top: 0px none; background-color: #FFFFF5; }"));
    m_label->setObjectName(QStringLiteral("OvInfoPaneLabel"));
    m_label->setStyleSheet(QStringLiteral("#OvInfoPaneLabel { padding: 0px; }"));
    m_label->setContentsMargins(8, 8, 8, 0);
    m_label->setWordWrap(true);
    m_label->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // The banner's texts are the program's own, links included; the link is
    // handled here, never opened as an address.
    m_label->setTextFormat(Qt::RichText);
    m_label->setOpenExternalLinks(false);
    m_label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setContentsMargins(0, 0, 0, 0);
    connect(m_label, &QLabel::linkActivated, this, [this] { emit sig_linkActivated(); });
}

void QOvFolderInfoPane::updateHeight()
{
    // The label wraps, so the height depends on the width. The measure comes from the layout, not
    // from the fixed height the animation is changing.
    m_fullHeight = heightForWidth(width()) + kInfoPaneExtraHeight;
    if (!isAnimating()) {
        applyHeight(m_fullHeight);
        m_label->updateGeometry();
    } else {
        // At least one pixel a tick, so that a short banner still finishes.
        m_step = qMax(1, m_fullHeight / kInfoPaneSteps);
    }
}

void QOvFolderInfoPane::showPane(bool animated)
{
    if (!animated) {
        stopTimer();
        m_collapsing = false;
        m_fullHeight = heightForWidth(width()) + kInfoPaneExtraHeight;
        applyHeight(m_fullHeight);
        setVisible(true);
        return;
    }
    // A pane still visible, for example halfway through closing, keeps its height and turns back
    // from there instead of jumping to 0.
    if (isHidden())
        applyHeight(0);
    m_collapsing = false;
    // The timer has to run before updateHeight is called, or that would apply the full height at
    // once and nothing would slide.
    startTimer();
    setVisible(true);
    // Showing resizes the pane only when its width changes; the step is
    // wanted either way.
    updateHeight();
}

void QOvFolderInfoPane::collapse()
{
    m_collapsing = true;
    // A pane opened without animation has no step yet; without one it
    // would never close.
    m_step = qMax(1, m_fullHeight / kInfoPaneSteps);
    startTimer();
}

void QOvFolderInfoPane::hidePane()
{
    stopTimer();
    m_collapsing = false;
    applyHeight(0);
    setVisible(false);
}

void QOvFolderInfoPane::tick()
{
    int height = m_currentHeight;
    if (m_collapsing) {
        height -= m_step;
        if (height <= 0) {
            height = 0;
            stopTimer();
            applyHeight(height);
            setVisible(false);
            return;
        }
    } else {
        height += m_step;
        // Also catches a full height that shrank during the slide, as when the pane gets wider:
        // the height then drops to the new value.
        if (height >= m_fullHeight) {
            height = m_fullHeight;
            stopTimer();
        }
    }
    applyHeight(height);
}

void QOvFolderInfoPane::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // applyHeight causes resize events of its own; testing the width keeps those from measuring
    // again at every step.
    if (event->size().width() != event->oldSize().width())
        updateHeight();
}

void QOvFolderInfoPane::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer)
        tick();
    else
        QFrame::timerEvent(event);
}

void QOvFolderInfoPane::startTimer()
{
    // At most one timer runs, so reversing a slide keeps the same ticks and changes only the
    // direction.
    if (m_timer == -1)
        m_timer = QObject::startTimer(kInfoPaneTickMs);
}

void QOvFolderInfoPane::stopTimer()
{
    if (m_timer != -1) {
        killTimer(m_timer);
        m_timer = -1;
    }
}

void QOvFolderInfoPane::applyHeight(int height)
{
    m_currentHeight = height;
    setFixedHeight(height);
}
