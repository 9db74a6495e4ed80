/*
 * Keeps a map from path to open environment, so databases with the same path share one. open
 * reuses a registered environment or creates one, which then registers itself through
 * notifyEnvOpened and leaves through notifyEnvClosed. The map owns nothing: an environment deletes
 * itself when its open count falls to zero. The lock must be recursive, because opening an
 * environment calls back into notifyEnvOpened while open still holds it.
 */
#include "OvBdbEnvManager.h"

#include <ace/Guard_T.h>
#include <db_cxx.h>

#include "OvBdbDatabase.h"
#include "OvBdbEnv.h"
#include "OvBdbError.h"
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

// Pair each call with one close on the result: after two opens of a path, the second close deletes
// the environment.
OvBdbEnv* OvBdbEnvManager::open(const OvBdbDatabase& database, bool fatalRecovery)
{
    Guard guard(m_lock);
    const std::string& path = database.getEnvPath();
    OV_LOG(s_plog, 8, this << L".open: envPath = " << ovFromOsString(path));
    auto it = m_environments.find(path);
    if (it != m_environments.end()) {
        OV_LOG(s_plog, 8, this << L".open: reopening");
        // An environment already open keeps the options it was built with, and fatalRecovery has
        // no effect on it.
        it->second->reopen();
        return it->second;
    }
    auto env = std::make_unique<OvBdbEnv>(database);
    // If this throws, the environment is not yet registered and env destroys it.
    env->open(fatalRecovery);
    OV_LOG(s_plog, 8, this << L".open: opened.");
    return env.release();
}

DbEnv* OvBdbEnvManager::getDbEnv(const OvBdbEnv* env)
{
    Guard guard(m_lock);
    return env ? env->getHandle() : nullptr;
}

// Does not raise the open count, so the pointer is good only while another open keeps the
// environment alive.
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

void OvBdbEnvManager::resetLogPositions(const std::string& directory, const std::vector<std::string>& files)
{
    Guard guard(m_lock);
    // Resetting rewrites the files on disk, so no environment may be using them; the lock held
    // throughout keeps open from starting one meanwhile.
    if (m_environments.count(directory) != 0)
        OV_THROW(OvBdbException(L"environment still open at " + ovFromOsString(directory)));
    // A private cache of this call's own: no region file is left behind.
    DbEnv env(DB_CXX_NO_EXCEPTIONS);
    int rc = env.open(directory.c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, 0600);
    // Stops at the first failure; files before it stay reset.
    for (size_t i = 0; rc == 0 && i < files.size(); ++i) {
        rc = env.lsn_reset(files[i].c_str(), 0);
        if (rc != 0)
            OV_LOG(s_plog, 3, this << L".resetLogPositions: " << ovFromOsString(files[i]) << OvBdbErrorSuffix{rc});
    }
    // The handle must be closed even after a failed open, and an earlier error outranks the one
    // from close.
    const int closed = env.close(0);
    if (rc == 0)
        rc = closed;
    if (rc != 0)
        OV_THROW(ovBdbError(rc));
    OV_LOG(s_plog, 7, this << L".resetLogPositions: " << files.size() << L" files at " << ovFromOsString(directory));
}
