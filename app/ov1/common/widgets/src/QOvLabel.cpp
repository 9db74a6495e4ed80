/*
 * Sets up text labels, naming them only when a name is given, and a frame that puts such a label
 * in its layout.
 */
#include "QOvLabel.h"

#include <QLayout>

QOvLabel::QOvLabel(const QString& text, QWidget* parent, const QString& objectName)
    : QLabel(text, parent)
{
    if (!objectName.isEmpty())
        setObjectName(objectName);
}

QOvLabelFrame::QOvLabelFrame(const QString& objectName, const QString& text, QWidget* parent)
    : QOvFrame(parent, Qt::Horizontal, objectName)
    , m_label(new QOvLabel(text, this, objectName))
{
    layout()->addWidget(m_label);
}
