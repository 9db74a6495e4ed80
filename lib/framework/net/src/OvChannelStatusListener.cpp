/*
 * Delivers channel states to a listener as tasks of a group, so that postStatus returns without
 * calling handleChannelStatus itself. The group is either owned and started here or shared and run
 * by someone else.
 */
#include "OvChannelStatusListener.h"

#include "OvTask.h"
#include "OvTaskGroup.h"

namespace {

// One state report for one listener.
class OvUpdateChannelStatusTask : public OvTask {
public:
    OvUpdateChannelStatusTask(OvChannelStatusListener& listener, int state, OvTaskManager* manager)
        : OvTask(0, manager), m_listener(listener), m_state(state)
    {
    }
    void execute() override { m_listener.handleChannelStatus(m_state); }

private:
    OvChannelStatusListener& m_listener;
    int m_state;
};

} // namespace

OvChannelStatusListener::OvChannelStatusListener(OvTaskManager* manager)
    : m_ownedGroup(std::make_unique<OvTaskGroup>(manager, true, true)), m_group(m_ownedGroup.get())
{
    m_group->start();
}

OvChannelStatusListener::OvChannelStatusListener(OvTaskGroup* sharedGroup) : m_group(sharedGroup) {}

OvChannelStatusListener::~OvChannelStatusListener() { stopStatusDelivery(); }

// Stops an owned group only. With a shared one, its owner has to end delivery before this listener
// goes, since queued tasks hold a reference to it.
void OvChannelStatusListener::stopStatusDelivery()
{
    if (m_ownedGroup)
        m_ownedGroup->stop();
}

void OvChannelStatusListener::postStatus(int state)
{
    m_group->addTask(new OvUpdateChannelStatusTask(*this, state, m_group->getManager())); // owned by the group
}
