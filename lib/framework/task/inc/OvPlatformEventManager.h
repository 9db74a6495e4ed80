// The process's publish-and-subscribe hub for platform events. Publishing
// queues one delivery task per accepting listener on that listener's group,
// so publishers never wait for listeners. First in the lifecycle order, so
// its events file is open before any other service starts.
#pragma once

#include <atomic>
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

    // Whether a network event published now would reach a listener. Every
    // read and write of a connection may publish one; this lets it skip
    // building the event (a copy of the login token, an allocation and this
    // manager's lock) when nobody would take it. Without the lock: a listener
    // that attaches meanwhile sees the connections' next events, as it would
    // had it attached a moment later.
    bool hasNetworkListeners() const { return m_networkListeners.load(std::memory_order_relaxed) != 0; }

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

    struct Entry {
        OvPlatformEventListener* listener;
        bool network; // accepted a network event when it registered
    };

    ACE_Thread_Mutex m_lock; // publishing and list changes
    std::vector<Entry> m_listeners;
    std::atomic<uint32_t> m_networkListeners{0}; // entries with network set; changed under m_lock
    std::unique_ptr<OvFileEventAppender> m_appender;
};
