#include "OvPlatformEventManager.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvFileEventAppender.h"
#include "OvLog.h"
#include "OvPlatformEvent.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformEventTypes.h"
#include "OvProcessInstance.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

OvLogger* OvPlatformEventManager::s_plog = ovGetLogger(L"framework.event_manager");

namespace {

ACE_Recursive_Thread_Mutex s_platformEventManagerInstanceLock;

// Delivers one event to one listener; holds one reference on the event until
// it has run or, when cancelled before running, until it is deleted.
class OvPlatformEventTask : public OvTask {
public:
    OvPlatformEventTask(OvPlatformEventListener* listener, OvPlatformEvent* event, int32_t priority,
                        OvTaskManager* manager)
        : OvTask(priority, manager), m_listener(listener), m_event(event)
    {
        m_event->addRef();
    }
    ~OvPlatformEventTask() override { dropEvent(); }

    void execute() override
    {
        struct Drop {
            OvPlatformEventTask* task;
            ~Drop() { task->dropEvent(); }
        } drop{this};
        m_listener->handleEvent(m_event);
    }

private:
    void dropEvent()
    {
        if (OvPlatformEvent* e = m_event) {
            m_event = nullptr;
            e->release();
        }
    }

    OvPlatformEventListener* m_listener;
    OvPlatformEvent* m_event;
};

} // namespace

OvPlatformEventManager* OvPlatformEventManager::instance()
{
    static std::atomic<OvPlatformEventManager*> s_instance{nullptr};
    // Kept until process exit.
    return ovProcessInstance(s_instance, s_platformEventManagerInstanceLock, [] { return new OvPlatformEventManager(); });
}

OvPlatformEventManager::OvPlatformEventManager()
    : OvLifecycleListener(L"OvPlatformEventManager"), OvConfigListener(L"OvPlatformEventManager", true)
{
}

OvPlatformEventManager::~OvPlatformEventManager() = default;

void OvPlatformEventManager::addListener(OvPlatformEventListener* listener)
{
    // Listeners choose by the event's kind (its type or name), so samples of
    // both directions tell whether this one takes network events; attach()
    // runs last in the most-derived constructor, so the listener can answer.
    // The answer is kept for the removal, which must undo exactly what was
    // counted here.
    OvNetworkEvent in(OvAuthToken(), 0, true);
    OvNetworkEvent out(OvAuthToken(), 0, false);
    in.addRef(); // held here: a listener that takes and drops a reference must not delete a sample
    out.addRef();
    const bool network = listener->acceptsEvent(&in) || listener->acceptsEvent(&out);
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_listeners.push_back({listener, network});
    if (network)
        m_networkListeners.fetch_add(1, std::memory_order_relaxed);
}

void OvPlatformEventManager::removeListener(OvPlatformEventListener* listener)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [listener](const Entry& entry) { return entry.listener == listener; });
    if (it == m_listeners.end()) {
        OV_LOG(s_plog, 8, L"removeListener: listener not found");
        return;
    }
    if (it->network)
        m_networkListeners.fetch_sub(1, std::memory_order_relaxed);
    m_listeners.erase(it);
}

void OvPlatformEventManager::publish(OvPlatformEvent* event, int32_t priority)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    event->addRef(); // the publisher's hold
    try {
        for (const Entry& entry : m_listeners) {
            OvPlatformEventListener* listener = entry.listener;
            if (!listener->acceptsEvent(event))
                continue;
            OvTaskGroup* group = listener->getGroup();
            group->addTask(new OvPlatformEventTask(listener, event, priority, group->getManager()));
        }
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"unhandled exception " << e);
        event->release();
        throw;
    } catch (const std::exception& e) {
        OV_LOG(s_plog, 5, L"unhandled exception " << ovWiden(e.what()));
        event->release();
        throw;
    }
    event->release();
}

void OvPlatformEventManager::configure(const OvConfigElement& root)
{
    const OvConfigElement* logger = root.getChild(L"events/logger", false);
    if (!logger)
        return;
    auto appender = std::make_unique<OvFileEventAppender>(logger->getAttribute(L"filename", true));
    std::vector<const OvConfigElement*> events;
    logger->getChildren(L"event", events, false);
    for (const OvConfigElement* e : events)
        appender->addEventName(e->getAttribute(L"name", true));
    m_appender = std::move(appender);
}

void OvPlatformEventManager::start()
{
    if (m_appender)
        m_appender->open();
}

void OvPlatformEventManager::stop()
{
    if (m_appender)
        m_appender->close();
}
