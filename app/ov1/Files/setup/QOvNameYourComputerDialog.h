#pragma once

#include <QDialog>

class QOvFilesManager;
class QOvNameYourComputerWidget;

// "Name Your Computer": renames this computer and changes its icon. Filled
// from this computer's workspace when made; Ok checks the name and saves,
// an unusable name keeps it open. Run with exec().
class QOvNameYourComputerDialog : public QDialog
{
    Q_OBJECT
public:
    QOvNameYourComputerDialog(QWidget* parent, QOvFilesManager* manager);

    QOvNameYourComputerWidget* nameWidget() const { return m_widget; }

public slots:
    void accept() override;

private:
    QOvNameYourComputerWidget* m_widget;
};
