#pragma once

#include <QString>

#include <sys/types.h>

// A private X server for one test program: Xvfb on the first free display
// (it picks it and reports it through -displayfd), no TCP listener, and
// private XDG runtime, config, data and cache folders, so that test programs
// running side by side share no display, no settings and no single-instance
// socket. The server is told to die with this process, so a crashed test
// leaves none behind.
class QOvTestXvfb
{
public:
    QOvTestXvfb() = default;
    ~QOvTestXvfb();
    QOvTestXvfb(const QOvTestXvfb&) = delete;
    QOvTestXvfb& operator=(const QOvTestXvfb&) = delete;

    // Starts the server and points DISPLAY, QT_QPA_PLATFORM and the XDG
    // variables of this process (and so of its children) at it; the reason
    // on failure.
    bool start(QString* error);
    // Stops the server and removes the temp folders.
    void stop();

    QString display() const { return m_display; }
    QString tempRoot() const { return m_tempRoot; }

private:
    pid_t m_pid = -1;
    QString m_display;
    QString m_tempRoot;
};

// Makes the shell's core, started later with this process's data folder
// (XDG data home + "/Brimwater"), open a session at once without a server:
// a configuration override there that describes the storage itself. False
// when it could not be written.
bool ov1WriteServerlessCoreConf();
