#include "OvCheckpointThread.h"

#include <cerrno>
#include <utility>

#include <ace/OS_NS_sys_time.h>

#include "OvException.h"
#include "OvLog.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.database_manager");
}

OvCheckpointThread::OvCheckpointThread(const ACE_Time_Value& interval, Pass pass)
    : m_interval(interval), m_pass(std::move(pass))
{
    if (ACE_Thread::spawn(&OvCheckpointThread::threadEntry, this, THR_NEW_LWP | THR_JOINABLE, &m_threadId,
                          &m_handle) == -1) {
        const int err = errno;
        OV_THROW(OvSysException(err));
    }
}

OvCheckpointThread::~OvCheckpointThread()
{
    m_latch.countDown();
    ACE_Thread::join(m_handle, nullptr);
}

ACE_THR_FUNC_RETURN OvCheckpointThread::threadEntry(void* arg)
{
    static_cast<OvCheckpointThread*>(arg)->run();
    return 0;
}

void OvCheckpointThread::run()
{
    // The deadline is recomputed after every pass, so a slow pass delays the
    // next one instead of making passes run back to back.
    for (;;) {
        const ACE_Time_Value deadline = ACE_OS::gettimeofday() + m_interval;
        if (m_latch.timedWait(deadline))
            return;
        // An exception leaving a thread ends the process; one failed pass
        // must not, the next pass tries again.
        try {
            m_pass();
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"checkpoint pass failed: " << e);
        }
    }
}
