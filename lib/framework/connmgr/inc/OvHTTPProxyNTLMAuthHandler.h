// The NTLM proxy scheme, version 1, with the configured account: the
// negotiate message, then the authenticate message answering the proxy's
// challenge. The fallback to the logged-on user's own credentials has no
// counterpart on this platform: that step fails cleanly, and the
// process-wide use-SSPI flag is cleared so that the next connection starts
// again with the configured account.
#pragma once

#include <cstdint>
#include <vector>

#include "OvHTTPProxyAuthHandler.h"
#include "OvString.h"

class OvHTTPProxyNTLMAuthHandler : public OvHTTPProxyAuthHandler {
public:
    enum State { NOTHING_SENT = 0, NEGOTIATE_SENT = 1, AUTHENTICATE_SENT = 2 };

    // Reads the manager's use-SSPI flag.
    explicit OvHTTPProxyNTLMAuthHandler(OvConnectionManager& manager);

    bool accept(const std::string& challenge) override;
    bool respond(const std::string& challenge, std::string& value) override;
    bool hasFailed() override { return m_failed; }
    bool isNtlm() const override { return true; }

    int getState() const { return m_state; }
    bool getUseSspi() const { return m_useSspi; }

    // "NTLM " and the negotiate message; the state becomes NEGOTIATE_SENT.
    std::string buildNegotiate();
    // "NTLM " and the authenticate message for the challenge "NTLM <token>";
    // false for a malformed token.
    bool buildAuthenticate(const std::string& challenge, std::string& value);

    // The version 1 LM and NT responses (24 bytes each) of a password (bytes
    // as narrowed) to an 8-byte server challenge. False when OpenSSL cannot
    // provide MD4 or DES.
    static bool computeResponses(const std::string& password, const uint8_t challenge[8], uint8_t lm[24],
                                 uint8_t nt[24]);
    // The authenticate message of the given fields.
    static std::vector<uint8_t> buildAuthenticateMessage(const OvString& domain, const OvString& user,
                                                         const OvString& workstation, const uint8_t lm[24],
                                                         const uint8_t nt[24]);
    // The machine's host name, upper-cased in ASCII; empty when unavailable.
    static OvString getHostName();

private:
    bool sspiNegotiate(std::string& value);
    bool sspiAuthenticate(const std::string& challenge, std::string& value);
    // Ends the SSPI path as failed and lets later handlers start with the
    // configured account again.
    void failSspi();

    OvConnectionManager& m_manager;
    int m_state = NOTHING_SENT;
    bool m_failed = false;
    bool m_useSspi;
};
