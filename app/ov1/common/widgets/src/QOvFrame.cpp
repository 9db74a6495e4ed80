/*
 * Gives each frame a box layout with no gaps, set in the shared base constructor, so that users
 * can add widgets through layout() at once. The derived classes only choose the direction, which
 * is always vertical for the bordered frame.
 */
#include "QOvFrame.h"

#include <QBoxLayout>

QOvAbstractFrame::QOvAbstractFrame(QWidget* parent, Qt::Orientation orientation, const QString& objectName)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel);
    auto* box = new QBoxLayout(orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    setLayout(box);
    if (!objectName.isEmpty())
        setObjectName(objectName);
}

QOvFrame::QOvFrame(QWidget* parent, Qt::Orientation orientation, const QString& objectName)
    : QOvAbstractFrame(parent, orientation, objectName)
{
}

QOvBorderedFrame::QOvBorderedFrame(QWidget* parent, const QString& objectName)
    : QOvAbstractFrame(parent, Qt::Vertical, objectName)
{
}
