#pragma once

#include <QDialog>

class QDialogButtonBox;
class QOvFilesManager;
class QOvStatusManager;
class QOvSyncStatusPanel;
class QTabWidget;

// The "File Transfer Status" window: the files waiting to be uploaded and
// to be downloaded on two tabs, each with the transfer under way and how
// many remain; the user raises or lowers a file's priority there. Made
// once and kept: closing only hides it, and the lists stay current
// meanwhile. GUI thread only.
class QOvSyncStatusDialog : public QDialog
{
    Q_OBJECT
public:
    // Its lists come from the manager's core modules and its current
    // transfers from the shell's status manager.
    QOvSyncStatusDialog(QOvFilesManager* manager, QWidget* parent = nullptr);

    // The Files command's entry: makes the one window on first use,
    // parented to the shell's main window, and shows it without blocking.
    static QOvSyncStatusDialog* showWindow(QOvFilesManager* manager);
    // The window made by showWindow, null before (or once it was deleted).
    static QOvSyncStatusDialog* existingWindow();

    QTabWidget* tabs() const { return m_tabs; }
    QOvSyncStatusPanel* uploadPanel() const { return m_uploads; }
    QOvSyncStatusPanel* downloadPanel() const { return m_downloads; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private slots:
    void slot_accept();

private:
    QDialogButtonBox* m_buttons;
    QTabWidget* m_tabs;
    QOvSyncStatusPanel* m_uploads;
    QOvSyncStatusPanel* m_downloads;
};
