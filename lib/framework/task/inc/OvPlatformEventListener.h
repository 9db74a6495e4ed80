// A subscriber to platform events. Receives accepted events, one at a time
// and in order, as tasks on its own serial group (never on the publisher's
// thread), once attached: the most-derived class calls attach() last in its
// constructor, so that no event can reach a listener still being built (a
// publisher on another thread would otherwise call acceptsEvent on an object
// whose derived part does not exist yet).
#pragma once

class OvPlatformEvent;
class OvTaskGroup;
class OvTaskManager;

class OvPlatformEventListener {
public:
    // Delivers on a new owning serial group of its own on manager (the shared
    // thread task manager when null), started by attach().
    explicit OvPlatformEventListener(OvTaskManager* manager);
    // Delivers on the caller's group (not owned, not started here).
    explicit OvPlatformEventListener(OvTaskGroup* group);
    virtual ~OvPlatformEventListener();
    OvPlatformEventListener(const OvPlatformEventListener&) = delete;
    OvPlatformEventListener& operator=(const OvPlatformEventListener&) = delete;

    // Called under the event manager's lock while publishing: decide quickly.
    virtual bool acceptsEvent(OvPlatformEvent* event);
    // Called on the listener's group; must only read the event.
    virtual void handleEvent(OvPlatformEvent* event) = 0;

    // Registers with the event manager (and starts an owned group). Called
    // once, last in the most-derived constructor.
    void attach();

    // Unregisters and, when the group is its own, stops and frees it (waiting
    // for a delivery in progress). Safe to call more than once. A derived
    // class calls it in its own destructor, so that no delivery can run on a
    // half-destroyed listener.
    void detach();

    OvTaskGroup* getGroup() const { return m_group; }

private:
    OvTaskGroup* m_group;
    bool m_ownsGroup;
    bool m_attached = false;
};
