/*
 * Ties an event listener to a task group, either its own or one lent by the caller, and keeps it
 * registered with the event manager between attach and detach.
 */
#include "OvPlatformEventListener.h"

#include "OvPlatformEventManager.h"
#include "OvTaskGroup.h"

OvPlatformEventListener::OvPlatformEventListener(OvTaskManager* manager)
    : m_group(new OvTaskGroup(manager, true, true)), m_ownsGroup(true)
{
}

OvPlatformEventListener::OvPlatformEventListener(OvTaskGroup* group) : m_group(group), m_ownsGroup(false) {}

void OvPlatformEventListener::attach()
{
    if (m_attached)
        return;
    if (m_ownsGroup)
        m_group->start();
    m_attached = true;
    OvPlatformEventManager::instance()->addListener(this);
}

OvPlatformEventListener::~OvPlatformEventListener()
{
    detach();
}

bool OvPlatformEventListener::acceptsEvent(OvPlatformEvent*)
{
    return false;
}

void OvPlatformEventListener::detach()
{
    // Unregistered first, so no publish can add a task to the group once it is stopped and
    // deleted; a second call finds nothing to do.
    if (m_attached) {
        m_attached = false;
        OvPlatformEventManager::instance()->removeListener(this);
    }
    if (m_ownsGroup && m_group) {
        m_group->stop();
        delete m_group;
        m_group = nullptr;
    }
}
