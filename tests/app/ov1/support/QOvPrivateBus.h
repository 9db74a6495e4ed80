#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A message bus of the test's own: a dbus-daemon with a minimal session
// configuration (no service files, so nothing is started on demand) that
// listens in a temporary folder. Stopped when this object goes.
class QOvPrivateBus
{
public:
    QOvPrivateBus();
    ~QOvPrivateBus();

    // Empty when the daemon could not be started (see error()).
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
