/*
 * Passes results to a listener through its task group instead of calling it directly. postFileRef
 * and postError wrap the object in a task that owns it, and the task calls handleFileRef or
 * handleError when it executes. The tasks refer back to the listener, so its destructor cancels.
 */
#include "OvFileRefListener.h"

#include <utility>

#include "OvFileGroup.h"
#include "OvFileReference.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTaskManagerProvider.h"

namespace {

// Delivers a reference; one not delivered is deleted, and so released, with
// the task.
class OvHandleFileRefTask : public OvTask {
public:
    OvHandleFileRefTask(OvFileRefListener& listener, std::unique_ptr<OvFileReference> reference, int32_t priority,
                        OvTaskManager* manager)
        : OvTask(priority, manager), m_listener(listener), m_reference(std::move(reference))
    {
    }
    void execute() override
    {
        // The move leaves the task empty, and a task made with a null reference does nothing.
        if (m_reference)
            m_listener.handleFileRef(std::move(m_reference));
    }

private:
    OvFileRefListener& m_listener;
    std::unique_ptr<OvFileReference> m_reference;
};

// Delivers a group whose version could not be provided.
class OvHandleErrorTask : public OvTask {
public:
    OvHandleErrorTask(OvFileRefListener& listener, std::unique_ptr<OvFileGroup> group, const OvString& key,
                      int32_t priority, OvTaskManager* manager)
        : OvTask(priority, manager), m_listener(listener), m_group(std::move(group)), m_key(key)
    {
    }
    void execute() override
    {
        if (m_group)
            m_listener.handleError(std::move(m_group), m_key);
    }

private:
    OvFileRefListener& m_listener;
    std::unique_ptr<OvFileGroup> m_group;
    // A copy, because the task may run after the poster's string is gone.
    OvString m_key;
};

} // namespace

OvFileRefListener::OvFileRefListener(OvTaskManagerProvider* session) : OvResponseListener(session, true) {}

// Queued tasks hold a plain reference to this object, so they are cancelled before it goes away.
OvFileRefListener::~OvFileRefListener() { OvResponseListener::cancel(); }

// By default an error is dropped: the group is deleted when the unnamed parameter goes out of
// scope.
void OvFileRefListener::handleError(std::unique_ptr<OvFileGroup>, const OvString&) {}

void OvFileRefListener::postFileRef(std::unique_ptr<OvFileReference> reference)
{
    OvTaskGroup* group = getTaskGroup();
    group->addTask(new OvHandleFileRefTask(*this, std::move(reference), m_priority, group->getManager()));
}

void OvFileRefListener::postError(std::unique_ptr<OvFileGroup> fileGroup, const OvString& key)
{
    // Without a group there is nothing to deliver, so no task is queued.
    if (!fileGroup)
        return;
    OvTaskGroup* group = getTaskGroup();
    group->addTask(new OvHandleErrorTask(*this, std::move(fileGroup), key, m_priority, group->getManager()));
}
