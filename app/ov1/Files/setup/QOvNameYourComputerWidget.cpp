/*
 * Hands the parent to QWidget and keeps the manager pointer; computerName() returns an empty
 * string, validate() returns false, and showEvent() passes the event on to the base class.
 */
#include "QOvNameYourComputerWidget.h"

#include <QLineEdit>

QOvNameYourComputerWidget::QOvNameYourComputerWidget(QWidget* parent, QOvFilesManager* manager)
    : QWidget(parent)
    , m_filesManager(manager)
{
}

QString QOvNameYourComputerWidget::computerName() const { return QString(); }
void QOvNameYourComputerWidget::setComputerName(const QString&) {}
void QOvNameYourComputerWidget::selectIcon(int) {}
bool QOvNameYourComputerWidget::validate() { return false; }
void QOvNameYourComputerWidget::apply() {}
void QOvNameYourComputerWidget::slot_nameChanged(QString) {}
void QOvNameYourComputerWidget::slot_selectionChanged(QModelIndex, QModelIndex) {}
void QOvNameYourComputerWidget::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
