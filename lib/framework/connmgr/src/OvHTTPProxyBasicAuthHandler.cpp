/*
 * Answers a proxy's Basic challenge with the user name and password in base64, once per handler:
 * being asked a second time means the first answer was refused.
 */
#include "OvHTTPProxyBasicAuthHandler.h"

#include "OvLog.h"
#include "OvProxyText.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");
} // namespace

bool OvHTTPProxyBasicAuthHandler::accept(const std::string& challenge)
{
    // A Basic challenge always names its realm.
    size_t i = 0;
    while (i < challenge.size() && !ovproxy::isHeaderSpace(challenge[i]))
        ++i;
    // "Basic realm=x" stops at i = 5 and matches; a bare "Basic" runs to the end and is turned
    // down.
    return i < challenge.size() && ovproxy::equalsIgnoreCase(challenge.substr(0, i), "basic");
}

bool OvHTTPProxyBasicAuthHandler::respond(const std::string&, std::string& value)
{
    if (m_sent) {
        OV_LOG(s_plog, 6, L"Credentials rejected");
        m_failed = true;
        return false;
    }
    // Set before the credentials are looked at, so a later call fails whichever way this one ends.
    m_sent = true;
    if (!m_credentials) {
        OV_LOG(s_plog, 6, L"No credentials available");
        m_failed = true;
        return false;
    }
    const std::string plain =
        ovproxy::narrowLowBytes(m_credentials->getUser() + L":" + m_credentials->getPassword());
    value = "Basic " + ovproxy::base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    // The value is the password in a reversible encoding: never logged.
    OV_LOG(s_plog, 9, L"Hashed basic credentials: (not shown)");
    return true;
}
