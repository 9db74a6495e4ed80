#include "OvSqliteManager.h"

#include <ace/Guard_T.h>

OvSqliteManager& OvSqliteManager::instance()
{
    // A function-local static is created once, under the runtime's own lock.
    static OvSqliteManager* manager = new OvSqliteManager(); // never deleted: used until process exit
    return *manager;
}

OvSqliteManager::OvSqliteManager() : m_directory(L"/") {}

void OvSqliteManager::setDirectory(const OvPath& directory)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    m_directory = directory;
}

OvPath OvSqliteManager::getDirectory()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_directory;
}
