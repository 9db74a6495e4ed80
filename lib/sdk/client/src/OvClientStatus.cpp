/*
 * Translates login results and version verdicts into the status codes reported to connection
 * listeners; each function writes status only when it returns true, so callers must check the
 * result first.
 */
#include "OvClientStatus.h"

#include "OvCapability.h"
#include "OvLoginResult.h"

bool OvClientStatus::forLoginResult(int32_t loginResult, bool userIdKnown, int32_t& status)
{
    switch (loginResult) {
    case LOGIN_SUCCESS:
        return false;
    case LOGIN_UNKNOWN_USER:
    case LOGIN_WRONG_HASH:
        status = BAD_CREDENTIALS;
        return true;
    case LOGIN_REFUSED:
        status = USER_DISABLED;
        return true;
    case LOGIN_UPDATE_REQUIRED:
        status = LOGIN_FAILURE;
        return true;
    case LOGIN_UNVERIFIED:
        status = USER_UNVERIFIED;
        return true;
    case LOGIN_PROXY_CONNECTION_LOST:
    case LOGIN_PROXY_AUTH_BASIC:
    case LOGIN_PROXY_AUTH_NTLM:
        status = PROXY_INFORMATION_NEEDED;
        return true;
    default:
        // With a user id known, LOGIN_CONNECTION_LOST or an unlisted result stays silent; without
        // one, nobody is signed in yet, so the failure is reported.
        if (userIdKnown)
            return false;
        status = loginResult == LOGIN_CONNECTION_LOST ? CONNECTION_LOST : CONNECT_ERROR;
        return true;
    }
}

bool OvClientStatus::forIncompatibleVersion(const OvCapability& capability, int32_t& status)
{
    // Only a mandatory update of the protocol capability counts; other keys or verdicts report
    // nothing.
    if (capability.getKey() != OvCapability::kProtocolKey || capability.getUpdateStatus() != OvCapability::MANDATORY)
        return false;
    status = PROTOCOL_VERSION;
    return true;
}
