#pragma once

#include <QLabel>
#include <QString>

#include "QOvFrame.h"

class QOvLabel : public QLabel
{
    Q_OBJECT
public:
    QOvLabel(const QString& text, QWidget* parent, const QString& objectName = QString());
};

// A horizontal frame holding one label of the same object name, so that one
// style-sheet rule by name reaches both.
class QOvLabelFrame : public QOvFrame
{
    Q_OBJECT
public:
    QOvLabelFrame(const QString& objectName, const QString& text, QWidget* parent);

    QOvLabel* label() const { return m_label; }

private:
    QOvLabel* m_label; // child
};
