#include "QOvSdkManager.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <QMutexLocker>

#include "QOvShellManager.h"

QOvSdkManager::QOvSdkManager(QOvShellManager* shellManager, const QString& dataDirectory)
    : QObject(shellManager), m_dataDirectory(dataDirectory)
{
    m_log.setFileName(QDir(dataDirectory).filePath(QStringLiteral("ov1.log")));
}

QOvSdkManager::~QOvSdkManager() = default;

void QOvSdkManager::start()
{
    {
        QMutexLocker lock(&m_logLock);
        m_log.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    // Queued, so that the session arrives from the event loop as a real
    // connection's would, after start has finished.
    QMetaObject::invokeMethod(this, &QOvSdkManager::sig_sessionCreated, Qt::QueuedConnection);
}

int QOvSdkManager::logLevel()
{
    return 6;
}

void QOvSdkManager::log(int level, const QString& text)
{
    if (level > logLevel())
        return;
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += QByteArray::number(level);
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    QMutexLocker lock(&m_logLock);
    if (m_log.isOpen())
        m_log.write(line);
}

void QOvSdkManager::closeLog()
{
    QMutexLocker lock(&m_logLock);
    if (!m_log.isOpen())
        return;
    m_log.flush();
    m_log.close();
}

void QOvSdkManager::checkpointDatabases()
{
    log(6, QStringLiteral("QOvSdkManager: databases checkpointed"));
}

bool QOvSdkManager::connected() const
{
    return false;
}

QString QOvSdkManager::userName() const
{
    return {};
}

QString QOvSdkManager::clientVersion() const
{
    return {};
}

QString QOvSdkManager::dataDirectory() const
{
    return m_dataDirectory;
}

OV::OvSession* QOvSdkManager::session() const
{
    return nullptr;
}

OV::OvQuotaModule* QOvSdkManager::quotaModule() const
{
    return nullptr;
}

void QOvSdkManager::submitCredentials(const QString&, const QString&)
{
}

void QOvSdkManager::stopSync()
{
}
