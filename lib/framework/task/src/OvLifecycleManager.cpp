/*
 * Drives the registered listeners through initialize, start, stop and cleanup, and keeps the state
 * that says which step may come next. A public step checks that state where it has a rule, hands
 * the walk over the listeners to runListeners, and advances the state only if the walk succeeded.
 * Start is allowed again after stop; a listener that throws leaves the state at FAILED, from which
 * only stop is accepted.
 */
#include "OvLifecycleManager.h"

#include <exception>

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvLifecycleListener.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"

OvLogger* OvLifecycleManager::s_plog = ovGetLogger(L"framework.lifecycle");
OvLogger* OvLifecycleManager::s_pperf = ovGetLogger(L"perf.framework.lifecycle");

namespace {

struct OpTexts {
    const wchar_t* ovException;
    const wchar_t* other;
};

// Indexed by the Op value, so the rows must stay in the enum's numeric order.
const OpTexts kOpTexts[] = {
    {L"initialize(): OvException exception thrown: ", L"initialize(): non-OvException exception thrown"},
    {L"start(): OvException exception thrown: ", L"start(): non-OvException exception thrown"},
    {L"stop(): OvException exception thrown: ", L"stop(): non-OvException exception thrown"},
    {L"cleanup(): OvException exception thrown: ", L"cleanup(): non-OvException exception thrown"},
};

ACE_Thread_Mutex s_lifecycleManagerInstanceLock;

} // namespace

OvLifecycleManager* OvLifecycleManager::instance()
{
    static OvLifecycleManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_lifecycleManagerInstanceLock);
    if (!s_instance)
        s_instance = new OvLifecycleManager(); // kept until process exit
    return s_instance;
}

void OvLifecycleManager::addListener(OvLifecycleListener* listener)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_listeners.push_back(listener);
}

size_t OvLifecycleManager::getListenerCount()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_listeners.size();
}

OvLifecycleListener* OvLifecycleManager::getListener(size_t index)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // The list may shrink between getListenerCount and this call, so an index past the end gives
    // null.
    return index < m_listeners.size() ? m_listeners[index] : nullptr;
}

// Walks a copy of the list with the lock released, so a listener may call addListener from its
// callback without deadlock; one added that way is not visited in this pass. With reverse set,
// three listeners are visited as 2, 1, 0. The first exception ends the walk, and the listeners
// after it are not called.
bool OvLifecycleManager::runListeners(Op op, bool reverse)
{
    std::vector<OvLifecycleListener*> listeners;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        listeners = m_listeners;
    }
    const size_t n = listeners.size();
    for (size_t i = 0; i < n; ++i) {
        OvLifecycleListener* l = listeners[reverse ? n - 1 - i : i];
        try {
            switch (op) {
            case OP_INITIALIZE:
                OV_LOG(s_pperf, 9, L"initialize " << l->getName());
                l->initialize();
                break;
            case OP_START:
                OV_LOG(s_pperf, 8, L"start " << l->getName());
                l->start();
                break;
            case OP_STOP:
                l->stop();
                break;
            case OP_CLEANUP:
                l->cleanup();
                break;
            }
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, kOpTexts[op].ovException << e);
            m_state = FAILED;
            return false;
        } catch (...) {
            OV_LOG(s_plog, 5, kOpTexts[op].other);
            m_state = FAILED;
            return false;
        }
    }
    return true;
}

int OvLifecycleManager::initialize()
{
    OV_LOG(s_pperf, 9, L"initialize");
    OV_LOG(s_plog, 6, L"initializing...");
    if (m_state != UNINITIALIZED) {
        OV_LOG(s_plog, 5, L"initialize() called when not in UNINITIALIZED state");
        return WRONG_STATE;
    }
    ovplatform::setEnglishLocale();
    if (!runListeners(OP_INITIALIZE, false))
        return LISTENER_THREW;
    m_state = INITIALIZED;
    OV_LOG(s_pperf, 9, L"initialized");
    OV_LOG(s_plog, 6, L"initializing... done.");
    return DONE;
}

int OvLifecycleManager::start()
{
    OV_LOG(s_pperf, 7, L"start");
    OV_LOG(s_plog, 6, L"starting...");
    // STOPPED is accepted so that the listeners can be started again without a second initialize.
    if (m_state != INITIALIZED && m_state != STOPPED) {
        OV_LOG(s_plog, 5, L"start() called when not in INITIALIZED or STOPPED state");
        return WRONG_STATE;
    }
    if (!runListeners(OP_START, false))
        return LISTENER_THREW;
    OV_LOG(s_pperf, 7, L"started");
    m_state = STARTED;
    OV_LOG(s_plog, 6, L"starting... done.");
    return DONE;
}

int OvLifecycleManager::stop()
{
    OV_LOG(s_plog, 6, L"stopping...");
    // No state is checked, so after a failed start listeners that were never started get stop() as
    // well and must tolerate it. Reverse order stops a listener before those registered ahead of
    // it.
    if (!runListeners(OP_STOP, true))
        return LISTENER_THREW;
    m_state = STOPPED;
    OV_LOG(s_plog, 6, L"stopping... done.");
    return DONE;
}

int OvLifecycleManager::cleanup()
{
    OV_LOG(s_plog, 6, L"cleaning up...");
    if (m_state != STOPPED) {
        OV_LOG(s_plog, 5, L"cleanup() called when not in STOPPED state");
        return WRONG_STATE;
    }
    if (!runListeners(OP_CLEANUP, false))
        return LISTENER_THREW;
    {
        // Only the pointers are dropped; the listeners are not deleted here.
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        m_listeners.clear();
    }
    m_state = CLEANED_UP;
    OV_LOG(s_plog, 6, L"cleaning up... done.");
    return DONE;
}
