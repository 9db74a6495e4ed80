// Told when the upload-throttle parameters change, so that a connection's
// throttle reloads them (through the connection manager's accessors).
#pragma once

class OvConnectionManager;

class OvConnectionThrottleConfigListener {
public:
    virtual ~OvConnectionThrottleConfigListener() = default;
    virtual void throttleConfigChanged(OvConnectionManager& manager) = 0;
};
