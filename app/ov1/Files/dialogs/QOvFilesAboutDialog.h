#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// The Files plug-in's about box: the product picture and the client's
// build text, which the user can select and copy but not change. The caller
// makes one on the stack and runs exec. GUI thread.
class QOvFilesAboutDialog : public QDialog
{
    Q_OBJECT
public:
    QOvFilesAboutDialog(QWidget* parent, const QString& buildText);

    QLineEdit* buildField() const { return m_build; }

private:
    QLineEdit* m_build;
};
