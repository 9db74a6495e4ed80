// The outcome of a login attempt. One code space serves the authentication
// handlers, the protocol channel (both sides) and the login handlers, and the
// codes travel in hello and authentication replies, so their values are
// fixed.
#pragma once

#include <cstdint>

enum OvLoginResult : int32_t {
    LOGIN_SUCCESS = 0,
    // Unknown user, at authentication or at the hello's lookup; also an
    // authentication request before a successful hello.
    LOGIN_UNKNOWN_USER = 1,
    LOGIN_WRONG_HASH = 2,
    // A disabled user, or a superuser on a proxy server.
    LOGIN_REFUSED = 3,
    // A failed user lookup, a hash of the wrong length, no handler for the
    // domain; on the initiating side also an error reply to the hello or the
    // authentication.
    LOGIN_ERROR = 4,
    // The connection was closed after too many failed attempts.
    LOGIN_TOO_MANY_FAILURES = 5,
    // This agent's version must be updated first.
    LOGIN_UPDATE_REQUIRED = 6,
    // An unregistered user or an unverified address.
    LOGIN_UNVERIFIED = 7,
    // The connection was lost after the hello reply, before the login ended.
    LOGIN_CONNECTION_LOST = 8,
    // The connection through the proxy was lost before the hello reply.
    LOGIN_PROXY_CONNECTION_LOST = 9,
    // Proxy authentication failed; the proxy asked for Basic.
    LOGIN_PROXY_AUTH_BASIC = 10,
    // Proxy authentication failed; the proxy asked for NTLM.
    LOGIN_PROXY_AUTH_NTLM = 11,
};
