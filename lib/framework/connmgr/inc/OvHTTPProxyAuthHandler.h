// One proxy authentication scheme inside one CONNECT exchange: it accepts a
// "Proxy-Authenticate" challenge and answers it with the value of a
// "Proxy-Authorization" header. Used by the exchange's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OvProxyCredentials.h"

class OvConnectionManager;

class OvHTTPProxyAuthHandler {
public:
    virtual ~OvHTTPProxyAuthHandler() = default;

    virtual bool accept(const std::string& challenge) = 0;
    // False when there is no answer (refused credentials, none available, a
    // malformed challenge); hasFailed then tells a refusal from the rest.
    virtual bool respond(const std::string& challenge, std::string& value) = 0;
    virtual bool hasFailed() = 0;
    // A refusal of this scheme is reported apart from the others.
    virtual bool isNtlm() const { return false; }

    void setCredentials(const OvProxyCredentials& credentials);
    const OvProxyCredentials* getCredentials() const { return m_credentials.get(); }

protected:
    std::unique_ptr<OvProxyCredentials> m_credentials;
};

// The handler for the offered challenges: NTLM when offered (whatever the
// order), else Basic, else none. The NTLM handler starts with the manager's
// use-SSPI flag.
std::unique_ptr<OvHTTPProxyAuthHandler> createAuthHandler(const std::vector<std::string>& challenges,
                                                          OvConnectionManager& manager);

// The challenge begins with scheme (any case) followed by its end or white
// space.
bool matchScheme(const std::string& challenge, const char* scheme);
