#include "OvBdbEnvManager.h"

#include <ace/Guard_T.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvLog.h"
#include "OvUtf8.h"

OvLogger* OvBdbEnvManager::s_plog = ovGetLogger(L"datastore.bdb.env.manager");

namespace {
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
}

std::wostream& operator<<(std::wostream& os, const OvBdbEnvManager* manager)
{
    return os << L"*OvBdbEnvManager (this=" << static_cast<const void*>(manager) << L")";
}

OvBdbEnvManager& OvBdbEnvManager::instance()
{
    static OvBdbEnvManager* manager = new OvBdbEnvManager();
    // Never destroyed: databases closed by static destructors at exit still
    // find it.
    return *manager;
}

OvBdbEnv* OvBdbEnvManager::open(const OvBdbDatabase& database, bool fatalRecovery)
{
    Guard guard(m_lock);
    const std::string& path = database.getEnvPath();
    OV_LOG(s_plog, 8, this << L".open: envPath = " << ovFromOsString(path));
    auto it = m_environments.find(path);
    if (it != m_environments.end()) {
        OV_LOG(s_plog, 8, this << L".open: reopening");
        it->second->reopen();
        return it->second;
    }
    auto env = std::make_unique<OvBdbEnv>(database);
    env->open(fatalRecovery);
    OV_LOG(s_plog, 8, this << L".open: opened.");
    return env.release();
}

DbEnv* OvBdbEnvManager::getDbEnv(const OvBdbEnv* env)
{
    Guard guard(m_lock);
    return env ? env->getHandle() : nullptr;
}

OvBdbEnv* OvBdbEnvManager::find(const std::string& path)
{
    Guard guard(m_lock);
    auto it = m_environments.find(path);
    return it == m_environments.end() ? nullptr : it->second;
}

void OvBdbEnvManager::notifyEnvOpened(OvBdbEnv* env)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".notifyEnvOpened: pBdbEnv=" << env);
    m_environments[env->getPathUtf8()] = env;
}

void OvBdbEnvManager::notifyEnvClosed(OvBdbEnv* env, const std::string& path)
{
    Guard guard(m_lock);
    OV_LOG(s_plog, 8, this << L".notifyEnvClosed: pBdbEnv=" << env << L" fullPath=" << ovFromOsString(path));
    if (m_environments.erase(path) == 0)
        OV_LOG(s_plog, 8, this << L".notifyEnvClosed: couldn't find fullPath in map.");
}
