#pragma once

#include <QDialog>

class QLabel;
class QOvShellManager;
class QProgressBar;

// The busy notice while the core prepares and starts an installer: modal
// over the main window, but shown without blocking the event loop.
class QOvInstallationProgressDialog : public QDialog
{
    Q_OBJECT
public:
    // shellManager: the main window (parent) and the window icon; may be null.
    explicit QOvInstallationProgressDialog(QOvShellManager* shellManager);

private:
    QLabel* m_label;
    QProgressBar* m_progressBar;
};
