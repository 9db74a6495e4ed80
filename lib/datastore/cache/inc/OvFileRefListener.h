// Receives, on its own serial task group, what the file cache manager has for
// a requested file version: a reference to its cached content, or the group
// back with the key of the version that could not be provided. Posting may
// happen on any thread; the owner cancels and deletes the listener on its
// own thread, never from one of its callbacks.
#pragma once

#include <cstdint>
#include <memory>

#include "OvResponseListener.h"
#include "OvString.h"

class OvFileGroup;
class OvFileReference;
class OvTaskManagerProvider;

class OvFileRefListener : public OvResponseListener {
public:
    // On the session's task manager, started; priority 0.
    explicit OvFileRefListener(OvTaskManagerProvider* session);
    ~OvFileRefListener() override;

    // The reference passes to the listener.
    virtual void handleFileRef(std::unique_ptr<OvFileReference> reference) = 0;
    // The group passes to the listener; by default it is deleted.
    virtual void handleError(std::unique_ptr<OvFileGroup> group, const OvString& key);

    // Queue a callback at the listener's priority, due at once. An
    // undelivered reference is deleted with its task, which releases it.
    void postFileRef(std::unique_ptr<OvFileReference> reference);
    // Nothing is posted for a null group.
    void postError(std::unique_ptr<OvFileGroup> group, const OvString& key);

    // The priority of the callback tasks; set by the cache manager from the
    // request's priority class.
    int32_t getPriority() const { return m_priority; }
    void setPriority(int32_t priority) { m_priority = priority; }

private:
    int32_t m_priority = 0;
};
