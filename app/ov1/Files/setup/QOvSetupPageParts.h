#pragma once

#include <QList>
#include <QString>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QWidget;

// Parts the set-up wizard's information pages share: the frame that holds
// a page's turning pictures, and the page's own row of buttons.

// At most 215 pixels wide, its layout without margin or spacing.
QFrame* newFlipBookFrame(const QString& objectName, QWidget* page);
QPushButton* newPageButton(const QString& objectName, const QString& text, QWidget* page);
// The buttons in order at the right end of a row.
QHBoxLayout* newButtonRow(const QList<QPushButton*>& buttons);
