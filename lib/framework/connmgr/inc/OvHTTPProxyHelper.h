// The state of one CONNECT exchange with an HTTP proxy: builds and sends the
// request, reads the proxy's reply and answers its authentication challenges.
// Owned by the connecting thread for the length of one connect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ace/config-lite.h>

#include "OvHTTPProxyAuthHandler.h"
#include "OvProxyCredentials.h"
#include "OvString.h"

ACE_BEGIN_VERSIONED_NAMESPACE_DECL
class ACE_SOCK_Stream;
ACE_END_VERSIONED_NAMESPACE_DECL
class OvConnectionManager;

class OvHTTPProxyHelper {
public:
    // Results of reading a reply; a failed exchange reports kErrorBase plus
    // the result as its error number.
    enum Result { NEED_MORE = 1, ESTABLISHED = 2, REDIRECT = 3, AUTH_REFUSED = 4, NTLM_REFUSED = 5, FAILED = 6 };
    static constexpr int kErrorBase = 20000;

    OvHTTPProxyHelper(const OvString& targetHost, uint16_t targetPort, const OvProxyCredentials& credentials,
                      OvConnectionManager& manager);
    ~OvHTTPProxyHelper();

    // Sends the request, answering the last challenge when there is one.
    // False when the send failed.
    bool sendConnectRequest(ACE_SOCK_Stream& stream);
    // Reads the reply gathered so far in reply; removes what it consumed
    // (the header of a 200, header and body of a 401/407).
    int handleInput(std::string& reply, ACE_SOCK_Stream& stream);
    int processChallenge(const std::string& header, ACE_SOCK_Stream& stream);
    // The proxy closed the connection: completes a challenge whose page ran
    // to the close (NEED_MORE then calls for a reconnect), goes on with a
    // reconnect after an authorized request, and fails anything else.
    int handleClose(std::string& reply, ACE_SOCK_Stream& stream);

    // How many of n newly readable bytes belong to the reply gathered so far:
    // a reply is read no further than its end, so that what the server sends
    // through the tunnel stays in the socket for the connection.
    static size_t replyBytesWanted(const std::string& reply, const char* data, size_t n);

    // The request text; authorization may be empty.
    std::string buildConnectRequest(const std::string& authorization) const;
    // The values of the "Proxy-Authenticate" (or other) lines of a header,
    // in order.
    static std::vector<std::string> extractChallenges(const std::string& header,
                                                      const char* fieldName = "Proxy-Authenticate");
    // The value of the header line at the start of text, with the text of
    // its continuation lines appended.
    static std::string headerValue(const std::string& text);
    // The header's Content-Length, -1 when there is none.
    static int contentLength(const std::string& header);

    bool isDone() const { return m_done; }
    bool needsReconnect() const { return m_reconnectNeeded; }
    const OvHTTPProxyAuthHandler* getAuthHandler() const { return m_authHandler.get(); }

private:
    bool sendRequest(ACE_SOCK_Stream& stream, const std::string& authorization, const wchar_t* logPrefix);

    OvString m_targetHost;
    uint16_t m_targetPort;
    OvProxyCredentials m_credentials;
    OvConnectionManager& m_manager;
    bool m_done = false;
    std::unique_ptr<OvHTTPProxyAuthHandler> m_authHandler;
    bool m_reconnectNeeded = false;
    bool m_bodyEndsAtClose = false;
    std::string m_lastChallenge;
};
