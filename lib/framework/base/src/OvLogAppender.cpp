/*
 * Sends finished log lines to a stream, to stdout or stderr, or to the debugger, flushing the
 * first two after each line so that little is lost in a crash.
 */
#include "OvLogAppender.h"

#include <cstdio>

#include "OvPlatformSystem.h"

void OvStreamAppender::append(const OvString& line)
{
    if (!m_stream)
        return;
    *m_stream << line;
    m_stream->flush();
}

void OvStreamAppender::flush()
{
    if (m_stream)
        m_stream->flush();
}

void OvStdStreamAppender::append(const OvString& line)
{
    std::string bytes = ovToOsString(line);
    FILE* f = m_which == StdErr ? stderr : stdout;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

void OvWin32DebugAppender::append(const OvString& line)
{
    ovplatform::debuggerOutput(line);
}
