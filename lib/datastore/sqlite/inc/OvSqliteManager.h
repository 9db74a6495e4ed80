// The process-wide companion of the SQLite databases: remembers the directory
// of the database constructed last. Created on first use, kept until process
// exit; any thread.
#pragma once

#include <ace/Recursive_Thread_Mutex.h>

#include "OvPath.h"

class OvSqliteManager {
public:
    static OvSqliteManager& instance();

    void setDirectory(const OvPath& directory);
    OvPath getDirectory();

private:
    OvSqliteManager();

    ACE_Recursive_Thread_Mutex m_lock;
    OvPath m_directory;
};
