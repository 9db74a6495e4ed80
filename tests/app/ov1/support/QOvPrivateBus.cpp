/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it and reads the bus
 * address from the daemon's output. The constructor does all of this and blocks until it has an
 * address or a reason for failure; a failed step leaves the address empty and fills the error. The
 * destructor stops the daemon.
 */
#include "QOvPrivateBus.h"

#include <QFile>
#include <QStandardPaths>

namespace {
constexpr int kBusStartTimeoutMs = 10000;
}

QOvPrivateBus::QOvPrivateBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty() || !m_dir.isValid()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(config);
        return;
    }
    // The listen entry names only a folder; the daemon picks the socket's name in it, so the
    // address has to be read back.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    // Closing flushes the text, so the daemon reads a complete file.
    file.close();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // With --nofork the daemon stays this QProcess's own child, which the destructor can then
    // stop.
    m_daemon.start(program, {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                             QStringLiteral("--config-file=%1").arg(config)});
    if (!m_daemon.waitForStarted(kBusStartTimeoutMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.errorString());
        return;
    }
    // Output may come in pieces, so wait for a whole line; a timeout or the daemon's exit ends the
    // loop.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kBusStartTimeoutMs)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon gave no address: %1").arg(QString::fromUtf8(m_daemon.readAllStandardError()));
}

QOvPrivateBus::~QOvPrivateBus()
{
    // Asks politely first and kills only after the timeout.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kBusStartTimeoutMs)) {
            m_daemon.kill();
            m_daemon.waitForFinished(kBusStartTimeoutMs);
        }
    }
}
