// Where connections' throttles read the upload-throttle parameters and
// register for their changes: the connection manager, which sits above the
// connections and installs itself as the process-wide source when it is
// created.
#pragma once

class OvConnectionThrottleConfigListener;

class OvThrottleConfigSource {
public:
    virtual ~OvThrottleConfigSource() = default;

    virtual bool isThrottleConfigured() = 0;
    virtual void getThrottleParams(unsigned& burst, unsigned& reset, unsigned& utilization) = 0;
    virtual void addThrottleListener(OvConnectionThrottleConfigListener* listener) = 0;
    virtual void removeThrottleListener(OvConnectionThrottleConfigListener* listener) = 0;

    // Null until the process-wide manager exists; connections made before
    // then are not throttled.
    static OvThrottleConfigSource* processWide();
    static void setProcessWide(OvThrottleConfigSource* source);
};
