#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include "QOvLoggerInterface.h"

// Keeps the lines written at or below its level, each as "LEVEL text".
// Tasks log from worker threads, so the lines are guarded.
class QOvRecordingLogger : public QOvLoggerInterface
{
public:
    int logLevel() override { return level; }
    void log(int lineLevel, const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines << QStringLiteral("%1 %2").arg(lineLevel).arg(text);
    }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

    int level = 6;

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
