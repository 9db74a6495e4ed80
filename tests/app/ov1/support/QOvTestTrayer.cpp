/*
 * Runs trayer as a child process and reports success only once Qt sees a tray.
 */
#include "QOvTestTrayer.h"

#include <QProcess>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTest>

// Defined here because unique_ptr needs the complete QProcess, which the header only declares.
QOvTestTrayer::QOvTestTrayer() = default;

QOvTestTrayer::~QOvTestTrayer()
{
    // Null when start was never called.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool QOvTestTrayer::start(QString* error)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("32")});
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("trayer did not start (scripts/install-deps installs it)");
        return false;
    }
    // A started process has not necessarily claimed the tray yet, so poll while events are
    // processed.
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        *error = QStringLiteral("trayer runs, but the display has no tray");
        return false;
    }
    return true;
}
