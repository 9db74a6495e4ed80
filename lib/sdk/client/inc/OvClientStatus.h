// The connection status codes the embedding program hears on its connection
// listener, and how the client's login handler derives them from login
// results and version verdicts.
#pragma once

#include <cstdint>

class OvCapability;

class OvClientStatus {
public:
    enum Code : int32_t {
        CONNECTED = 0,
        DISCONNECTED = 1,
        AUTHENTICATION_REQUIRED = 2,
        CONNECT_ERROR = 100,
        BAD_CREDENTIALS = 102,
        LOGIN_FAILURE = 103,
        CONFIGURATION_ERROR = 104,
        USER_UNVERIFIED = 105,
        PROTOCOL_VERSION = 106,
        NETWORK_UNAVAILABLE = 107,
        PROXY_INFORMATION_NEEDED = 108,
        CONNECTION_LOST = 109,
        LOCAL_DATABASE_ERROR = 110,
        USER_DISABLED = 111,
    };

    // The status to report for a login result; false when there is none to
    // report: after a success, and for a lost connection or another failure
    // of the connection itself while a user id is known (the client then
    // works offline with its saved login).
    static bool forLoginResult(int32_t loginResult, bool userIdKnown, int32_t& status);

    // 106 for a mandatory update of the message protocol itself; false for
    // any other verdict (the agent's own version has its login result).
    static bool forIncompatibleVersion(const OvCapability& capability, int32_t& status);
};
