// Implemented by the embedding program: told of every change of the core's
// connection state. Called on the core thread that raised the status, not
// through the notification policy. Not owned by the core.
#pragma once

namespace OV {

class OvConnectionListener {
public:
    virtual ~OvConnectionListener() = default;
    // 0 connected, 1 disconnected, 2 authentication required, 100 and 109
    // connection error, 102 transient, 103 login failure, 104 configuration
    // error, 105 user not verified, 106 protocol version mismatch, 107
    // network unavailable, 108 proxy information needed, 110 local file
    // database error, 111 user disabled.
    virtual void connectionStatusChanged(int code) = 0;
};

} // namespace OV
