#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>

#include "QOvLoggerInterface.h"

class QOvShellManager;

namespace OV {
class OvQuotaModule;
class OvSession;
}

// Stands in for the shell's SDK manager until the core client is wired in:
// it reports a session as soon as it starts, and logs to "ov1.log" in the
// data directory, as the core's log appender named by sdk.conf would.
// Owned by the shell manager; GUI thread (log also from workers).
class QOvSdkManager : public QObject, public QOvLoggerInterface
{
    Q_OBJECT
public:
    QOvSdkManager(QOvShellManager* shellManager, const QString& dataDirectory);
    ~QOvSdkManager() override;

    void start();

    int logLevel() override;
    void log(int level, const QString& text) override;
    // Makes every line written so far reach the disk and closes the log;
    // the quit handler calls it just before the process ends.
    void closeLog();

    void checkpointDatabases();
    bool connected() const;
    QString userName() const;
    QString clientVersion() const;
    QString dataDirectory() const;
    OV::OvSession* session() const;
    OV::OvQuotaModule* quotaModule() const;
    void submitCredentials(const QString& user, const QString& password);
    void stopSync();

signals:
    void sig_sessionCreated();
    void sig_connected();
    void sig_disconnected();
    void sig_quotaUpdated(qint64 limit, qint64 usage);

private:
    QString m_dataDirectory;
    // Tasks log from their worker threads.
    QMutex m_logLock;
    QFile m_log;
};
