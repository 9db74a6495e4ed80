/*
 * Keeps the full text and derives the shown text from it whenever the text, the elide mode or the
 * width changes. Painting and the size hint use only the shown text.
 */
#include "QOvElidedLabel.h"

#include <QPainter>
#include <QTextOption>

#include "QOvUiUtil.h"

QOvElidedLabel::QOvElidedLabel(QWidget* parent)
    : QFrame(parent)
{
}

void QOvElidedLabel::setText(const QString& text)
{
    // The full text is kept so that a wider label can show again what a narrow one cut off.
    m_fullText = text;
    updateElidedText();
}

void QOvElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    updateElidedText();
}

void QOvElidedLabel::updateElidedText()
{
    const QMargins margins = contentsMargins();
    // Only the width inside the margins counts: 200 pixels with margins of 4 and 6 leave 190.
    m_shownText = elidedText(m_fullText, this, width() - margins.left() - margins.right(), m_elideMode);
    update();
}

void QOvElidedLabel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateElidedText();
}

QSize QOvElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    return QSize(metrics.horizontalAdvance(m_shownText) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

void QOvElidedLabel::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class paints the frame on the same
        // widget.
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(QPalette().color(foregroundRole()));
        const QFontMetrics metrics = fontMetrics();
        const QRectF box(contentsMargins().left(), (height() - metrics.height()) / 2,
                         metrics.horizontalAdvance(m_shownText), metrics.height());
        // One line: a box measured to the text's advance may still be a hair
        // too narrow for it, and a wrapped second line would be cut off.
        QTextOption oneLine;
        oneLine.setWrapMode(QTextOption::NoWrap);
        painter.drawText(box, m_shownText, oneLine);
    }
    QFrame::paintEvent(event);
}
