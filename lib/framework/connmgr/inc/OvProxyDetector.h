// Finds the HTTP proxy that the user's settings select for the service, so
// that the client can offer it when a direct connection fails. The system's
// proxy configuration library reads the proxy environment variables, the
// desktop's settings and automatic configuration (PAC/WPAD). Each detection
// builds its own detector on the calling thread; nothing is shared.
#pragma once

#include <string>

#include "OvString.h"

class OvProxyDetector {
public:
    // The URL whose proxy is asked for: the service's public web host.
    static const char* const kProbeUrl;

    // Throws a runtime-error exception when the proxy library cannot be
    // started.
    OvProxyDetector();
    ~OvProxyDetector();
    OvProxyDetector(const OvProxyDetector&) = delete;
    OvProxyDetector& operator=(const OvProxyDetector&) = delete;

    // "host:port" of the first proxy for url; false for a direct connection
    // or when nothing can be found.
    bool getProxyForUrl(OvString& proxy, const char* url = kProbeUrl);

private:
    struct Factory;
    Factory* m_factory; // owned
};

// Splits "host:port" at the first colon; false without one. The port is the
// decimal number after it (leading white space skipped); when none can be
// read the port keeps the value passed in.
bool parseHostPort(OvString& host, const OvString& proxy, int& port);
