/*
 * An event that carries a name through record exchange and counts its references under its own
 * lock, deleting itself when release brings the count to zero.
 */
#include "OvPlatformEvent.h"

#include <ace/Guard_T.h>

#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

OvLogger* OvPlatformEvent::s_plog = ovGetLogger(L"framework.event");

namespace {
OvObjectFactoryT<OvPlatformEvent> s_platformEventFactory(L"OvPlatformEvent", L"OvObject");
} // namespace

OvPlatformEvent::OvPlatformEvent() = default;

OvPlatformEvent::OvPlatformEvent(const OvString& name) : m_name(name) {}

OvPlatformEvent::~OvPlatformEvent() = default;

void OvPlatformEvent::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_name, "name", context);
}

void OvPlatformEvent::addRef()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    ++m_refs;
    OV_LOG(s_plog, 8, L"increment refs to " << m_refs << L": " << static_cast<const void*>(this));
}

void OvPlatformEvent::release()
{
    // Decided under the lock and acted on after it: m_lock is a member, so deleting inside the
    // scope would destroy a held mutex, and reading m_refs after the scope could touch an event
    // another thread has already deleted.
    bool last = false;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        --m_refs;
        OV_LOG(s_plog, 8, L"decrement refs to " << m_refs << L": " << static_cast<const void*>(this));
        last = m_refs == 0;
    }
    if (last)
        delete this;
}

int32_t OvPlatformEvent::getRefs()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_refs;
}
