#include "OvPlatformEventListener.h"

#include "OvPlatformEventManager.h"
#include "OvTaskGroup.h"

OvPlatformEventListener::OvPlatformEventListener(OvTaskManager* manager)
    : m_group(new OvTaskGroup(manager, true, true)), m_ownsGroup(true)
{
    OvPlatformEventManager::instance()->addListener(this);
    m_group->start();
}

OvPlatformEventListener::OvPlatformEventListener(OvTaskGroup* group) : m_group(group), m_ownsGroup(false)
{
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
    if (!m_attached)
        return;
    m_attached = false;
    OvPlatformEventManager::instance()->removeListener(this);
    if (m_ownsGroup) {
        m_group->stop();
        delete m_group;
        m_group = nullptr;
    }
}
