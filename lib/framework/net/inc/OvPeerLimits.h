// What a peer may take of the accepting side before and after it logs in:
// how long an accepted connection may go without a successful login, the
// largest message body it may send until then, how failed logins are slowed
// down (OvLoginThrottle), how many channels it may have open on one
// connection, how many connections may be accepted in all and from one
// address, and how much output may wait for a peer that does not read it.
// Configured by the "peer_limits" element; every attribute is
// optional and a missing one keeps its default. Read on any thread without a
// lock.
//
// The connection defaults fit the usual limit of 1024 descriptors per process
// with room left for the databases, logs and the event loop's own.
#pragma once

#include <cstdint>

#include "OvConfigListener.h"

class OvPeerLimits : public OvConfigListener {
public:
    struct Values {
        // From accept to a successful login; 0: no deadline.
        uint32_t loginDeadlineSeconds = 30;
        // Body and file payload of one message until the login succeeded.
        uint32_t preLoginMaxBodyBytes = 64 * 1024;
        // Failed logins an account may have from one address before its
        // login steps from there are slowed.
        uint32_t freeLoginFailures = 5;
        // Account names that may fail from one address before the steps of
        // other names from there are slowed too.
        uint32_t freeLoginFailureNames = 20;
        // The wait before the first slowed step; it doubles with each
        // further failure up to the maximum, which is never above 30 s.
        uint32_t loginFailureDelayMs = 500;
        uint32_t loginFailureMaxDelayMs = 30000;
        // Failures (and successes) older than this are forgotten.
        uint32_t loginFailureForgetSeconds = 900;
        // Channels the peer may have open on one connection at once.
        uint32_t maxChannelsPerConnection = 32;
        // Accepted connections open at once, in all and from one address.
        uint32_t maxConnections = 800;
        uint32_t maxConnectionsPerAddress = 64;
        // Output a connection holds for a peer that does not take it (bytes
        // buffered and messages queued, file payloads not counted, as they
        // are read from their files as they go): past it the peer is
        // dropped. A peer that reads holds little; one that stopped reading
        // would otherwise make the replies to its requests, and a standing
        // query's changes, grow without bound until the write watchdog fires.
        uint32_t maxPendingOutputBytes = 64 * 1024 * 1024;
    };

    // Registers itself for configuration on first use.
    static OvPeerLimits& instance();

    static Values get();
    static void set(const Values& values);

    // Reads "peer_limits"; without it every value is back at its default.
    // A negative value throws OvInvalidConfigException and changes nothing.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override { configure(root); }

private:
    OvPeerLimits();
};
