#pragma once

#include <QString>

// The logging contract shared by the shell, its plug-ins and the shared UI
// library. A caller tests logLevel() before it builds a line, so that lines
// above the level cost nothing. Tasks call both from worker threads.
class QOvLoggerInterface
{
public:
    virtual int logLevel() = 0;
    virtual void log(int level, const QString& text) = 0;

protected:
    // Implementations are owned by their side of the plug-in boundary;
    // nobody deletes one through this table.
    virtual ~QOvLoggerInterface() = default;
};
