/*
 * Runs a set of named, registered steps on a user. Bootstrapping stops at the first failing step,
 * repairing carries on past failures, and a third pass collects the steps' record paths.
 */
#include "OvUserBootstrapManager.h"

#include <sstream>

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvLog.h"
#include "OvUser.h"
#include "OvUserBootstrap.h"

OvLogger* OvUserBootstrapManager::s_plog = ovGetLogger(L"datastore.user_bootstrap");

namespace {
ACE_Thread_Mutex s_userBootstrapManagerCreationLock;
using MutexGuard = ACE_Guard<ACE_Thread_Mutex>;
} // namespace

OvUserBootstrapManager& OvUserBootstrapManager::instance()
{
    static OvUserBootstrapManager* s_instance = nullptr;
    MutexGuard guard(s_userBootstrapManagerCreationLock);
    if (!s_instance)
        s_instance = new OvUserBootstrapManager(); // kept until process exit
    return *s_instance;
}

// Registering a name again replaces the earlier step. The map does not own the step, which must
// therefore be unregistered before it is destroyed.
void OvUserBootstrapManager::registerBootstrap(const OvString& name, OvUserBootstrap* step)
{
    MutexGuard guard(m_lock);
    m_steps[name] = step;
}

void OvUserBootstrapManager::unregisterBootstrap(const OvString& name, OvUserBootstrap* step)
{
    MutexGuard guard(m_lock);
    const auto it = m_steps.find(name);
    // If B has replaced A under the same name, a late unregister by A leaves B in place.
    if (it != m_steps.end() && it->second == step)
        m_steps.erase(it);
}

void OvUserBootstrapManager::bootstrapUser(OvUser& user)
{
    // Held while the steps run, so none can be unregistered midway. The mutex is not recursive: a
    // step that calls back into this manager would deadlock.
    MutexGuard guard(m_lock);
    OV_LOG(s_plog, 6, L"Bootstrapping user " << &user);
    for (const auto& step : m_steps) {
        OV_LOG(s_plog, 6, L"Bootstrapping process " << step.first);
        try {
            step.second->bootstrap(user);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"bootstrap " << step.first << L" failed: " << e);
            // The caller learns of the failure and the remaining steps are not run; repairUser()
            // only logs it and continues.
            throw;
        }
    }
}

void OvUserBootstrapManager::repairUser(OvUser& user)
{
    MutexGuard guard(m_lock);
    for (const auto& step : m_steps) {
        try {
            step.second->repair(user);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"repair " << step.first << L" of user " << user.getUserId() << L" failed: " << e);
        }
    }
}

std::vector<OvDsId> OvUserBootstrapManager::recordPaths(int32_t userId)
{
    MutexGuard guard(m_lock);
    std::vector<OvDsId> paths;
    for (const auto& step : m_steps)
        step.second->addRecordPaths(userId, paths);
    return paths;
}
