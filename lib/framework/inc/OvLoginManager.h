// The process-wide keeper of the identity logged in on this computer: the
// current login, the user id (which is also the user's bucket number) and the
// display name. Created on first use, kept until process exit; one recursive
// lock guards every member.
#pragma once

#include <cstdint>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvString.h"

class OvConfigElement;
class OvLogger;

class OvLoginManager : public OvConfigListener {
public:
    static OvLoginManager& instance();
    ~OvLoginManager() override;

    void configure(const OvConfigElement& root) override;

    // The logged-in user's bucket number, -1 (logging "working path
    // unavailable" at level 8) when nobody is logged in.
    int32_t getBucketId();
    // The user id, -1 (logging "user id not available") when unknown.
    int32_t getUserId();

    static OvLogger* s_plog;

private:
    OvLoginManager();

    ACE_Recursive_Thread_Mutex m_lock;
    int32_t m_userId;
};
