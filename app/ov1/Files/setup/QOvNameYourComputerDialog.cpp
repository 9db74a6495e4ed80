/*
 * Creates the name widget as the dialog's child and leaves accepting to QDialog's own accept().
 */
#include "QOvNameYourComputerDialog.h"

#include "QOvNameYourComputerWidget.h"

QOvNameYourComputerDialog::QOvNameYourComputerDialog(QWidget* parent, QOvFilesManager* manager)
    : QDialog(parent)
    , m_widget(new QOvNameYourComputerWidget(this, manager))
{
}

void QOvNameYourComputerDialog::accept() { QDialog::accept(); }
