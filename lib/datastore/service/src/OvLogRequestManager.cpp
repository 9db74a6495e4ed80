/*
 * Creates, on first use, one process-wide manager whose constructor opens a superuser datastore
 * session and whose destructor closes it.
 */
#include "OvLogRequestManager.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvDatastoreSession.h"

namespace {
ACE_Thread_Mutex s_logRequestManagerCreationLock;
}

OvLogRequestManager* OvLogRequestManager::instance()
{
    // The pointer is tested and set only under the creation lock below, so two threads making the
    // first call together cannot construct two managers and open two sessions.
    static OvLogRequestManager* s_instance = nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(s_logRequestManagerCreationLock);
    if (!s_instance)
        s_instance = new OvLogRequestManager(); // kept until process exit
    return s_instance;
}

OvLogRequestManager::OvLogRequestManager()
    : OvConfigListener(L"OvLogRequestManager"), OvLifecycleListener(L"OvLogRequestManager"),
      m_session(std::make_unique<OvDatastoreSession>(nullptr))
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"datastoreLogRequestManager");
    m_session->open(token);
}

OvLogRequestManager::~OvLogRequestManager()
{
    if (m_session)
        m_session->close();
}
