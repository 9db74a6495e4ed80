#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QOvQuotaManagementWidget;
class QOvShellInterface;
class QPushButton;

// "Add/Edit Sync Folders": the manage list with its storage bar and an
// "Add Folders…" button. Nothing the user chose reaches the core before Ok,
// which applies every change and then closes the dialog; Cancel changes
// nothing. Run with exec() on the GUI thread.
class QOvRootFolderDialog : public QDialog
{
    Q_OBJECT

public:
    QOvRootFolderDialog(QWidget* parent, QOvShellInterface* shell);
    ~QOvRootFolderDialog() override;

    QOvQuotaManagementWidget* quotaManagementWidget() const { return m_quotaManagementWidget; }
    QPushButton* addButton() const { return m_addButton; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

private slots:
    void slot_openHelpURL(QString strLink);

private:
    QOvShellInterface* m_shell;
    QLabel* m_introLabel = nullptr;
    QLabel* m_helpLabel = nullptr;
    QPushButton* m_addButton = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QOvQuotaManagementWidget* m_quotaManagementWidget = nullptr;
};
