/*
 * Gathers style elements and puts them on a widget as its style sheet. A setter creates its
 * element on first use and changes that same element afterwards; text() joins what the elements
 * write, and applyTo wraps this in a selector.
 */
#include "QOvStyleElementSet.h"

#include <atomic>

#include <QWidget>

#include "QOvStyleElement.h"

namespace {

// Names invented for unnamed widgets, process-wide.
std::atomic<int> s_styleObjectCounter{1};

} // namespace

QOvStyleElementSet::QOvStyleElementSet() = default;
QOvStyleElementSet::~QOvStyleElementSet() = default;

void QOvStyleElementSet::setColor(const QColor& color)
{
    if (!m_colorElement) {
        // The map entry owns the element and the member is a plain pointer to it for later calls,
        // so the two must be set together.
        m_colorElement = new QOvStyleColorElement;
        m_elements[ColorKind].reset(m_colorElement);
    }
    m_colorElement->setColor(color);
}

void QOvStyleElementSet::setBold()
{
    if (!m_fontElement) {
        m_fontElement = new QOvStyleFontElement;
        m_elements[FontKind].reset(m_fontElement);
    }
    m_fontElement->setBold(true);
}

void QOvStyleElementSet::setPadding(int pixels)
{
    if (!m_paddingElement) {
        m_paddingElement = new QOvStylePaddingElement;
        m_elements[PaddingKind].reset(m_paddingElement);
    }
    m_paddingElement->setSides(QOvSideAll, pixels);
}

void QOvStyleElementSet::setMargins()
{
    if (!m_marginElement) {
        m_marginElement = new QOvStyleMarginElement;
        m_elements[MarginKind].reset(m_marginElement);
    }
    // Top and bottom stay unset and therefore write no declaration.
    m_marginElement->setSides(QOvSideLeft | QOvSideRight, 4);
}

void QOvStyleElementSet::setBorderNone()
{
    borderElement()->setBorder(QOvSideAll, QOvBorderNone, nullptr);
}

QOvStyleBorderElement* QOvStyleElementSet::borderElement()
{
    if (!m_borderElement) {
        m_borderElement = new QOvStyleBorderElement;
        m_elements[BorderKind].reset(m_borderElement);
    }
    return m_borderElement;
}

QString QOvStyleElementSet::text() const
{
    QString text;
    for (const auto& element : m_elements)
        text += element.second->text();
    return text;
}

void QOvStyleElementSet::applyTo(QWidget* widget) const
{
    // The rule selects by object name, which keeps it from reaching child widgets. An unnamed
    // widget is given a name and keeps it; the atomic counter makes each invented number distinct
    // across threads.
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("QOvStyleObject%1").arg(s_styleObjectCounter++));
    applyTo(widget, QLatin1Char('#') + widget->objectName());
}

void QOvStyleElementSet::applyTo(QWidget* widget, const QString& selector) const
{
    // Replaces any style sheet the widget had. Bold alone gives "#QOvStyleObject1 { font-weight:
    // bold; }".
    widget->setStyleSheet(QStringLiteral("%1 { %2}").arg(selector, text()));
}
