#include "OvResponseListener.h"

#include <exception>

#include "OvException.h"
#include "OvLog.h"
#include "OvTaskGroup.h"
#include "OvTaskManagerProvider.h"

OvLogger* OvResponseListener::s_plog = ovGetLogger(L"datastore.response_listener");

OvResponseListener::OvResponseListener(OvTaskManager* manager)
    : m_ownedGroup(std::make_unique<OvTaskGroup>(manager, true, true)), m_group(m_ownedGroup.get()),
      m_ownsGroup(true)
{
    m_group->start();
}

OvResponseListener::OvResponseListener(OvTaskManagerProvider* owner, bool start)
    : m_ownedGroup(std::make_unique<OvTaskGroup>(owner ? owner->getTaskManager() : nullptr, true, true)),
      m_group(m_ownedGroup.get()), m_ownsGroup(true)
{
    if (start)
        m_group->start();
}

OvResponseListener::OvResponseListener(OvTaskGroup* sharedGroup) : m_group(sharedGroup), m_ownsGroup(false) {}

void OvResponseListener::cancel()
{
    if (!m_ownsGroup)
        return;
    if (m_group->isCallerSoleWorker()) {
        // Only this thread runs the callbacks still queued, and it would be
        // the one waiting for them (a view closing its finished query from a
        // task of the same drain, or the program's thread closing one
        // outside a drain): they are dropped, as disable does, instead of
        // hanging the thread for good.
        disable();
        return;
    }
    m_group->waitForAllTasks(); // returns at once when the group is not started
    if (m_group->isStarted())
        m_group->stop();
    else
        m_group->cancelPendingTasks(false); // never started: nothing may run later
}

void OvResponseListener::disable()
{
    if (!m_ownsGroup)
        return;
    if (m_group->isStarted())
        m_group->stop();
    else
        m_group->cancelPendingTasks(false);
}

OvResponseListener::~OvResponseListener()
{
    try {
        OvResponseListener::cancel();
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception cancelling listener: " << e);
    } catch (const std::exception&) {
        OV_LOG(s_plog, 5, L"exception cancelling listener");
    } catch (...) {
        OV_LOG(s_plog, 5, L"unknown exception cancelling listener");
    }
    m_ownedGroup.reset();
}
