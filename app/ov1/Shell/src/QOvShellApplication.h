#pragma once

#include <QApplication>
#include <QString>

#include "QOvShellArguments.h"

class QOvShellManager;
class QOvSingleInstance;

// The values that travel through queued signal connections between the
// core's threads and the windows (dock widgets, notification policies, file
// groups and folders, migration progress, 64-bit counts), registered by name
// before anything connects them. Idempotent.
void ov1RegisterShellMetaTypes();

// The shell's application object, on main's stack for the whole run. Its
// construction keeps the program to one instance per user (a second start
// asks the first to show its window and ends), fills the argument table and
// creates the shell manager.
class QOvShellApplication : public QApplication
{
    Q_OBJECT
public:
    static const char* const kApplicationTitle; // "Brimwater Manager"
    static const char* const kProductName;      // "Brimwater"
    static const char* const kOrganizationName; // "Orvantide"
    static const char* const kActivateMessage;  // "ActivateMainWidget"
    static const char* const kCloseMessage;     // "CloseMainWidget"
    // How long a second start waits for the first to acknowledge.
    static const int kActivateTimeoutMs = 5000;

    QOvShellApplication(int& argc, char** argv);
    ~QOvShellApplication() override;

    // The running application object.
    static QOvShellApplication* instance();

    QString argument(const QString& key) const { return m_arguments.argument(key); }
    bool hasArgument(const QString& key) const { return m_arguments.hasArgument(key); }
    // The user's data folder of the product: XDG data home + "/Brimwater".
    static QString shellDataDirectory();

    QOvShellManager* shellManager() const { return m_shellManager; }

public slots:
    void slot_handleSingleAppMessages(const QString& message);

private:
    void parseCommandLine(int argc, char** argv);

    QOvSingleInstance* m_singleInstance = nullptr;
    QOvShellArguments m_arguments;
    QOvShellManager* m_shellManager = nullptr;
};
