#include "OvFsSyncMigrationProgressAdapter.h"

#include <ace/Guard_T.h>

#include "OvFsDbMigrationProgressEvent.h"
#include "OvFsSyncMigrationProgressListener.h"

namespace OVIMPL {

// No group: delivery never queues a task, so the listener needs no thread,
// and it can listen before the core's task managers run.
OvFsSyncMigrationProgressAdapter::EventListener::EventListener(OvFsSyncMigrationProgressAdapter& adapter)
    : OvPlatformEventListener(static_cast<OvTaskGroup*>(nullptr)), m_adapter(adapter)
{
    attach();
}

OvFsSyncMigrationProgressAdapter::EventListener::~EventListener()
{
    detach();
}

bool OvFsSyncMigrationProgressAdapter::EventListener::acceptsEvent(OvPlatformEvent* event)
{
    m_adapter.deliver(event);
    return false;
}

OvFsSyncMigrationProgressAdapter::OvFsSyncMigrationProgressAdapter() = default;

OvFsSyncMigrationProgressAdapter::~OvFsSyncMigrationProgressAdapter()
{
    m_eventListener.reset();
}

void OvFsSyncMigrationProgressAdapter::setListener(OV::OvFsSyncMigrationProgressListener* listener)
{
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
        m_listener = listener;
    }
    // Outside the call lock: attaching takes the event manager's lock,
    // which comes first.
    attach();
}

void OvFsSyncMigrationProgressAdapter::clearListener()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
    m_listener = nullptr;
}

void OvFsSyncMigrationProgressAdapter::attach()
{
    if (!m_eventListener)
        m_eventListener = std::make_unique<EventListener>(*this);
}

void OvFsSyncMigrationProgressAdapter::deliver(OvPlatformEvent* event)
{
    auto* progress = dynamic_cast<OvFsDbMigrationProgressEvent*>(event);
    if (!progress)
        return;
    ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
    if (!m_listener)
        return;
    m_listener->progressUpdate(static_cast<OV::OvFsSyncMigrationProgressListener::Progress>(progress->getState()),
                               progress->getText().c_str(), progress->getValue());
}

} // namespace OVIMPL
