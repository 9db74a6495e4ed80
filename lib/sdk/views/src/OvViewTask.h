// A task that runs one function: the views' work on their task groups
// (one-time queries, clean-ups, deferred deletions, answers posted back to
// the program's notification thread). Owned by the group it is added to.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "OvTask.h"
#include "OvTaskGroup.h"

namespace OVIMPL {

class OvViewTask : public OvTask {
public:
    // Runs on the manager of the group it will be added to (null: the shared
    // thread task manager).
    OvViewTask(std::function<void()> work, OvTaskManager* manager = nullptr)
        : OvTask(0, manager), m_work(std::move(work))
    {
    }

    void execute() override { m_work(); }

private:
    std::function<void()> m_work;
};

// A started group on manager (null: the shared thread task manager), owning
// its tasks unless told otherwise.
inline std::unique_ptr<OvTaskGroup> newStartedGroup(OvTaskManager* manager, bool serial, bool ownsTasks = true)
{
    auto group = std::make_unique<OvTaskGroup>(manager, ownsTasks, serial);
    group->start();
    return group;
}

} // namespace OVIMPL
