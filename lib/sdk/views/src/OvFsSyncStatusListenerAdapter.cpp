#include "OvFsSyncStatusListenerAdapter.h"

#include <ace/Guard_T.h>

#include "OvFsSyncStatusEvent.h"
#include "OvFsSyncStatusListener.h"
#include "OvPath.h"
#include "OvSdkFsSyncStatusEvent.h"
#include "OvString.h"

namespace OVIMPL {

namespace {

// Built on the stack for one call: the program copies what it keeps.
class OvFsSyncStatusEventImpl : public OV::OvFsSyncStatusEvent {
public:
    OvFsSyncStatusEventImpl(const OvString& path, int32_t status) : m_path(path), m_status(status) {}
    const wchar_t* getPath() const override { return m_path.c_str(); }
    int getStatus() const override { return m_status; }

private:
    OvString m_path;
    int32_t m_status;
};

} // namespace

OvFsSyncStatusListenerAdapter::OvFsSyncStatusListenerAdapter(OvTaskManager* manager)
    : OvPlatformEventListener(manager)
{
    attach();
}

OvFsSyncStatusListenerAdapter::~OvFsSyncStatusListenerAdapter()
{
    detach();
}

void OvFsSyncStatusListenerAdapter::setListener(OV::OvFsSyncStatusListener* listener)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
    m_listener = listener;
    if (!listener)
        return;
    const wchar_t* root = listener->getRootPath();
    ACE_Guard<ACE_Thread_Mutex> filter(m_filterLock);
    m_filter = root ? OvDsId(OvPath(OvString(root))) : OvDsId();
}

void OvFsSyncStatusListenerAdapter::unregisterListener(OV::OvFsSyncStatusListener* listener)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
    if (m_listener == listener)
        m_listener = nullptr;
}

bool OvFsSyncStatusListenerAdapter::acceptsEvent(OvPlatformEvent* event)
{
    auto* status = dynamic_cast<::OvFsSyncStatusEvent*>(event);
    return status && ofFilteredRoot(*status);
}

bool OvFsSyncStatusListenerAdapter::ofFilteredRoot(const ::OvFsSyncStatusEvent& event)
{
    ACE_Guard<ACE_Thread_Mutex> filter(m_filterLock);
    // An empty filter names no root: before any stop nothing is delivered.
    return !m_filter.getPath().empty() && event.getRoot().getPath() == m_filter.getPath();
}

void OvFsSyncStatusListenerAdapter::handleEvent(OvPlatformEvent* event)
{
    auto* status = dynamic_cast<::OvFsSyncStatusEvent*>(event);
    if (!status)
        return;
    ACE_Guard<ACE_Recursive_Thread_Mutex> call(m_callLock);
    // A stop of another root begun since the event was accepted has
    // replaced the listener: the event is not its root's.
    if (!m_listener || !ofFilteredRoot(*status))
        return;
    const OvFsSyncStatusEventImpl shown(status->getPath(), status->getStatus());
    m_listener->statusChanged(&shown);
}

} // namespace OVIMPL
