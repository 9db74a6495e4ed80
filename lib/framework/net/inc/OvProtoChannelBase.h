// What a connection needs of its protocol channel (channel 0), which greets
// the peer, logs in and keeps the connection alive. The protocol channel
// lives in a module above the connections and implements this; a connection
// owns the one it is given or, when built by an acceptor or connector, the one
// the installed factory makes (OvConnection::setProtoChannelFactory).
#pragma once

#include <cstdint>

#include <ace/Time_Value.h>

#include "OvAuthToken.h"
#include "OvMessageChannel.h"

class OvLoginHandler;
class OvTaskGroup;

class OvProtoChannelBase : public OvMessageChannel {
public:
    // The socket is open; initiator: this side connected.
    virtual void connectionOpened(bool initiator, OvConnection& connection) = 0;
    // How long an accepted connection may stay silent before it is closed;
    // zero when this channel sets no such limit.
    virtual ACE_Time_Value getAcceptIdleTimeout() { return ACE_Time_Value::zero; }
    // Whether the peer has logged in on this connection (always, for a
    // channel without a login).
    virtual bool isAuthenticated() { return true; }
    // The largest body plus file payload one incoming message may announce
    // now; the connection refuses a larger one before reading it.
    virtual uint64_t getInputLimit() { return UINT64_MAX; }
    // The heartbeat timer fired: send a heartbeat request.
    virtual void sendHeartbeat(OvConnection& connection) = 0;
    // The identity the connection's traffic is counted for.
    virtual OvAuthToken getAuthToken() = 0;
    // The channel's own task group, stopped at teardown; may be null.
    virtual OvTaskGroup* getTaskGroup() = 0;
    // Asks the peer to create the channel under a fresh id, now or once the
    // login has completed; the channel opens when the peer confirms.
    virtual void connectChannel(OvMessageChannel& channel) {}
    // Drops a creation that still waits for the login.
    virtual void cancelChannelCreation(OvMessageChannel& channel) {}
    // Asks credentials and login results of this handler instead of the
    // login manager (not owned; null: the login manager).
    virtual void setLoginHandler(OvLoginHandler* handler) {}
    virtual OvLoginHandler* getLoginHandler() { return nullptr; }
};
