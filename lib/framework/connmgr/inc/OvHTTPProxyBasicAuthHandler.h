// The Basic proxy scheme: sends the account once; a second challenge means
// the proxy refused it.
#pragma once

#include "OvHTTPProxyAuthHandler.h"

class OvHTTPProxyBasicAuthHandler : public OvHTTPProxyAuthHandler {
public:
    bool accept(const std::string& challenge) override;
    bool respond(const std::string& challenge, std::string& value) override;
    bool hasFailed() override { return m_failed; }

private:
    bool m_sent = false;
    bool m_failed = false;
};
