#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "OvSdkUpdateHandler.h"

class QOvInstallationProgressDialog;
class QOvShellManager;

// The shell's side of the core's updates: the core tells it, from its own
// threads, that a checked installer is ready; the handler asks the user on
// the GUI thread and hands the answer back as sig_updatePromptResult, which
// the SDK manager passes to the core. Accepting only answers the core,
// which runs nothing it has not verified. Also shows the busy dialog while
// the installer is prepared and reports a failed update. Created by the SDK
// manager's start, lives on the GUI thread for the whole run.
class QOvUpdateHandler : public QObject, public OV::OvUpdateHandler
{
    Q_OBJECT
public:
    explicit QOvUpdateHandler(QOvShellManager* shellManager);
    ~QOvUpdateHandler() override;

    // Core callbacks, from any thread: each only emits a signal that the
    // automatic connection queues to the GUI thread. The version text goes
    // with the signal, so nothing is written here that the GUI thread reads.
    bool updateRequired(const wchar_t* version, bool forced) override;
    void handleUpdateError() override;
    void showInstallationDialog() override;
    void closeInstallationDialog() override;

    // The busy dialog shown now, or null.
    QOvInstallationProgressDialog* installationDialog() const;

signals:
    void sig_updateRequired(const QString& version, bool bForceUpdate);
    void sig_handleUpdateError();
    void sig_updatePromptResult(bool bAccepted);
    void sig_showInstallationDialog();
    void sig_closeInstallationDialog();

public slots:
    void slot_updateRequired(const QString& version, bool bForceUpdate);
    void slot_handleUpdateError();
    void slot_showInstallationDialog();
    void slot_closeInstallationDialog();

private:
    QOvShellManager* m_shellManager;
    QPointer<QOvInstallationProgressDialog> m_installationDialog;
};
