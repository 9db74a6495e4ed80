// Told when the upload-throttle parameters change, so that a connection's
// throttle reloads them through the source's accessors.
#pragma once

class OvThrottleConfigSource;

class OvConnectionThrottleConfigListener {
public:
    virtual ~OvConnectionThrottleConfigListener() = default;
    virtual void throttleConfigChanged(OvThrottleConfigSource& source) = 0;
};
