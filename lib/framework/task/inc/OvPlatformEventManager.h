// The process's publish-and-subscribe hub for platform events. Publishing
// queues one delivery task per accepting listener on that listener's group,
// so publishers never wait for listeners. First in the lifecycle order, so
// its events file is open before any other service starts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLifecycleListener.h"

class OvFileEventAppender;
class OvLogger;
class OvPlatformEvent;
class OvPlatformEventListener;

class OvPlatformEventManager : public OvLifecycleListener, public OvConfigListener {
public:
    static OvPlatformEventManager* instance();

    using OvLifecycleListener::getName;

    // Listeners are not owned; they register and unregister themselves.
    void addListener(OvPlatformEventListener* listener);
    void removeListener(OvPlatformEventListener* listener);

    // Hands the event over: the caller must not use it afterwards unless it
    // holds a reference of its own. An event nobody accepts is deleted here.
    void publish(OvPlatformEvent* event, int32_t priority = 0);

    // "events"/"logger" with "filename" and "event" children naming the kinds
    // to write: replaces the appender. Without them nothing changes.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement&) override {}

    void initialize() override {}
    // Opens the events file when there is an appender (throws when it cannot).
    void start() override;
    void stop() override;
    void cleanup() override {}

    OvFileEventAppender* getAppender() const { return m_appender.get(); }

private:
    OvPlatformEventManager();
    ~OvPlatformEventManager() override;

    static OvLogger* s_plog;

    ACE_Thread_Mutex m_lock; // publishing and list changes
    std::vector<OvPlatformEventListener*> m_listeners;
    std::unique_ptr<OvFileEventAppender> m_appender;
};
