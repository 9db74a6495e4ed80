/*
 * Picks a proxy authentication handler from the challenge strings by collecting the recognised
 * schemes first and then choosing NTLM over basic, and lets a handler keep its own credentials
 * object.
 */
#include "OvHTTPProxyAuthHandler.h"

#include <cstring>

#include "OvConnectionManager.h"
#include "OvHTTPProxyBasicAuthHandler.h"
#include "OvHTTPProxyNTLMAuthHandler.h"
#include "OvLog.h"
#include "OvProxyText.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");
} // namespace

void OvHTTPProxyAuthHandler::setCredentials(const OvProxyCredentials& credentials)
{
    // A repeated call destroys the earlier copy, so pointers into it must not be kept.
    m_credentials = std::make_unique<OvProxyCredentials>(credentials);
}

bool matchScheme(const std::string& challenge, const char* scheme)
{
    const size_t n = std::strlen(scheme);
    if (challenge.size() < n || !ovproxy::equalsIgnoreCase(challenge.substr(0, n), scheme))
        return false;
    // The name must end the string or be followed by header space: "NTLM" alone matches "ntlm",
    // but "Basicfoo" does not match "basic".
    return challenge.size() == n || ovproxy::isHeaderSpace(challenge[n]);
}

std::unique_ptr<OvHTTPProxyAuthHandler> createAuthHandler(const std::vector<std::string>& challenges,
                                                          OvConnectionManager& manager)
{
    bool basic = false;
    bool ntlm = false;
    for (const std::string& challenge : challenges) {
        OV_LOG(s_plog, 9, L"Checking challenge: " << utf8ToWide(challenge));
        if (matchScheme(challenge, "basic"))
            basic = true;
        else if (matchScheme(challenge, "ntlm"))
            ntlm = true;
    }
    // Tested after the whole loop, so order is irrelevant: "Basic realm=x" followed by "NTLM"
    // yields NTLM.
    if (ntlm) {
        OV_LOG(s_plog, 8, L"Creating NTLM authentication handler");
        return std::make_unique<OvHTTPProxyNTLMAuthHandler>(manager);
    }
    if (basic) {
        OV_LOG(s_plog, 8, L"Creating basic authentication handler");
        return std::make_unique<OvHTTPProxyBasicAuthHandler>();
    }
    // Also reached for an empty list; callers must handle null.
    OV_LOG(s_plog, 6, L"No supported authentication scheme is available");
    return nullptr;
}
