#pragma once

#include <QFrame>
#include <QString>

// Frames with a box layout of no margin and no spacing, the building block
// of the windows' layouts. Style sheets address them by class name.
class QOvAbstractFrame : public QFrame
{
    Q_OBJECT
public:
    // The layout is vertical for Qt::Vertical, else horizontal; the object
    // name is set only when given.
    QOvAbstractFrame(QWidget* parent, Qt::Orientation orientation, const QString& objectName);
};

class QOvFrame : public QOvAbstractFrame
{
    Q_OBJECT
public:
    QOvFrame(QWidget* parent, Qt::Orientation orientation, const QString& objectName = QString());
};

class QOvBorderedFrame : public QOvAbstractFrame
{
    Q_OBJECT
public:
    explicit QOvBorderedFrame(QWidget* parent, const QString& objectName = QString());
};
