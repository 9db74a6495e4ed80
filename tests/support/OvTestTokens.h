// Authentication tokens for tests that need a session of a given user and
// nothing else of a login.
#pragma once

#include <cstdint>

#include "OvAuthToken.h"

inline OvAuthToken ovTestUserToken(uint32_t userId)
{
    OvAuthToken token;
    token.setUserId(userId);
    return token;
}
