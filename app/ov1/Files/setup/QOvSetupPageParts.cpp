/*
 * Creates the picture frame, buttons and button row for wizard pages, setting the object names
 * that a page's connectSlotsByName() relies on.
 */
#include "QOvSetupPageParts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPushButton>

namespace {
constexpr int kFlipBookMaxWidth = 215;
}

QFrame* newFlipBookFrame(const QString& objectName, QWidget* page)
{
    auto* frame = new QFrame(page);
    frame->setObjectName(objectName);
    frame->setMaximumWidth(kFlipBookMaxWidth);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return frame;
}

QPushButton* newPageButton(const QString& objectName, const QString& text, QWidget* page)
{
    auto* button = new QPushButton(text, page);
    button->setObjectName(objectName);
    return button;
}

QHBoxLayout* newButtonRow(const QList<QPushButton*>& buttons)
{
    auto* row = new QHBoxLayout;
    // The stretch goes in first and takes the spare width, which pushes the buttons right.
    row->addStretch();
    for (QPushButton* button : buttons)
        row->addWidget(button);
    return row;
}
