/*
 * Answers a proxy's NTLM challenges in two steps: a bare "NTLM" gets the negotiate message, and
 * the proxy's type 2 message gets the authenticate message with responses computed from the
 * password. The step is picked in respond by the challenge's length and by m_state, which reveals
 * a refusal when a bare challenge follows the authenticate message. With no user name, or after
 * such a refusal, control passes to the SSPI methods, which here end in failure. The choice of
 * SSPI is read from and written back to the OvConnectionManager, so it outlives one handler.
 */
#include "OvHTTPProxyNTLMAuthHandler.h"

#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "OvConnectionManager.h"
#include "OvLog.h"
#include "OvPlatformSystem.h"
#include "OvProxyText.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");

// MD4 and single DES live in OpenSSL's legacy provider. They are loaded into
// a library context of our own so that the process-wide default context
// keeps only the algorithms it would have had anyway.
struct LegacyAlgorithms {
    OSSL_LIB_CTX* context = nullptr;
    EVP_MD* md4 = nullptr;
    EVP_CIPHER* des = nullptr;
};

const LegacyAlgorithms& legacyAlgorithms()
{
    static LegacyAlgorithms algorithms;
    static std::once_flag once;
    // An early return still counts as done, so a failed load is not tried again; md4 and des then
    // stay null, and callers must check them.
    std::call_once(once, [] {
        algorithms.context = OSSL_LIB_CTX_new();
        if (!algorithms.context)
            return;
        // Deliberately never unloaded: the context lives as long as the process.
        if (!OSSL_PROVIDER_load(algorithms.context, "legacy") || !OSSL_PROVIDER_load(algorithms.context, "default"))
            return;
        algorithms.md4 = EVP_MD_fetch(algorithms.context, "MD4", nullptr);
        algorithms.des = EVP_CIPHER_fetch(algorithms.context, "DES-ECB", nullptr);
    });
    return algorithms;
}

// Spreads 7 key bytes over 8, each with odd parity in its low bit.
void expandDesKey(const uint8_t in[7], uint8_t out[8])
{
    // Each output byte takes the next seven key bits in its top seven places. With in[0] = 0x03
    // and in[1] = 0, out[0] ends as 0x02 and the low bit it drops becomes the top of out[1], 0x80.
    out[0] = in[0];
    out[1] = static_cast<uint8_t>((in[0] << 7) | (in[1] >> 1));
    out[2] = static_cast<uint8_t>((in[1] << 6) | (in[2] >> 2));
    out[3] = static_cast<uint8_t>((in[2] << 5) | (in[3] >> 3));
    out[4] = static_cast<uint8_t>((in[3] << 4) | (in[4] >> 4));
    out[5] = static_cast<uint8_t>((in[4] << 3) | (in[5] >> 5));
    out[6] = static_cast<uint8_t>((in[5] << 2) | (in[6] >> 6));
    out[7] = static_cast<uint8_t>(in[6] << 1);
    for (int i = 0; i < 8; ++i) {
        // The low bit is chosen to make the count of ones odd: 0x02 has one and stays, 0x06 has
        // two and becomes 0x07.
        uint8_t b = out[i] & 0xFE;
        int ones = 0;
        for (int bit = 1; bit < 8; ++bit)
            ones += (b >> bit) & 1;
        out[i] = static_cast<uint8_t>(b | ((ones % 2) == 0 ? 1 : 0));
    }
}

bool desEncrypt(const uint8_t key7[7], const uint8_t in[8], uint8_t out[8])
{
    const LegacyAlgorithms& algorithms = legacyAlgorithms();
    if (!algorithms.des)
        return false;
    uint8_t key[8];
    expandDesKey(key7, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // With padding off and exactly one block given, the update call yields the whole result, so no
    // final call is needed; n confirms it.
    const bool ok = ctx && EVP_EncryptInit_ex2(ctx, algorithms.des, key, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 8) == 1 &&
                    n == 8;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof(key));
    return ok;
}

// The three-key step: a 16-byte hash padded to 21 bytes encrypts the
// challenge under each of its 7-byte thirds.
bool threeKeyResponse(const uint8_t hash[16], const uint8_t challenge[8], uint8_t out[24])
{
    uint8_t keys[21] = {};
    std::memcpy(keys, hash, 16);
    bool ok = true;
    // The third key is hash bytes 14 and 15 and five zeros. The call stands before "&& ok", so it
    // is made even after a failure.
    for (int i = 0; i < 3; ++i)
        ok = desEncrypt(keys + 7 * i, challenge, out + 8 * i) && ok;
    OPENSSL_cleanse(keys, sizeof(keys));
    return ok;
}

void putU16(std::vector<uint8_t>& m, size_t at, size_t v)
{
    m[at] = static_cast<uint8_t>(v & 0xFF);
    m[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// A security buffer: length, maximum length (the same) and offset.
void putField(std::vector<uint8_t>& m, size_t at, size_t length, size_t offset)
{
    putU16(m, at, length);
    putU16(m, at + 2, length);
    // This writes the low half of a four-byte offset; the upper two bytes keep the zeros the
    // message was filled with.
    putU16(m, at + 4, offset);
}

void appendUtf16Le(std::vector<uint8_t>& m, const OvString& text)
{
    for (wchar_t c : text) {
        m.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c) & 0xFF));
        m.push_back(static_cast<uint8_t>((static_cast<uint32_t>(c) >> 8) & 0xFF));
    }
}

const uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
} // namespace

OvHTTPProxyNTLMAuthHandler::OvHTTPProxyNTLMAuthHandler(OvConnectionManager& manager)
    : m_manager(manager), m_useSspi(manager.getNtlmUseSspi())
{
}

bool OvHTTPProxyNTLMAuthHandler::accept(const std::string& challenge)
{
    return ovproxy::equalsIgnoreCase(ovproxy::firstWord(challenge), "ntlm");
}

bool OvHTTPProxyNTLMAuthHandler::respond(const std::string& challenge, std::string& value)
{
    OV_LOG(s_plog, 8, L"Received NTLM challenge: " << utf8ToWide(challenge));
    // buildAuthenticate reads *m_credentials without a test and relies on this check to keep it
    // from being called when there are none.
    if (!m_credentials || m_credentials->getUser().empty())
        m_useSspi = true;
    if (!m_useSspi) {
        // "NTLM" alone is 4 characters, so anything longer carries the proxy's message; an empty
        // challenge, passed before the proxy has asked, counts as bare.
        if (challenge.size() > 4) {
            OV_LOG(s_plog, 8, L"Received type 2 challenge.");
            if (!buildAuthenticate(challenge, value))
                return false;
            // The message answers the proxy's challenge with the password's
            // hashes: never logged.
            OV_LOG(s_plog, 8, L"Sending NTLM response: (not shown)");
            return true;
        }
        if (m_state != AUTHENTICATE_SENT) {
            OV_LOG(s_plog, 8, L"Received initial challenge.");
            value = buildNegotiate();
            OV_LOG(s_plog, 8, L"Sending NTLM response: (not shown)");
            return true;
        }
        // A bare challenge after the authenticate message: refused.
        m_state = NOTHING_SENT;
        m_useSspi = true;
        m_manager.setNtlmUseSspi(true);
        OV_LOG(s_plog, 7, L"Authentication with application credentials failed; trying SSPI");
    }
    if (challenge.size() <= 4)
        return sspiNegotiate(value);
    return sspiAuthenticate(challenge, value);
}

std::string OvHTTPProxyNTLMAuthHandler::buildNegotiate()
{
    // The bytes start as zeros, so both buffers have length 0 and need only an offset; nothing
    // about the user is sent yet.
    std::vector<uint8_t> m(34, 0);
    std::memcpy(m.data(), kSignature, 8);
    m[8] = 1;
    m[12] = 0x03;
    m[13] = 0xB2;
    m[20] = 32; // domain offset
    m[28] = 32; // workstation offset
    m_state = NEGOTIATE_SENT;
    return "NTLM " + ovproxy::base64Encode(m);
}

bool OvHTTPProxyNTLMAuthHandler::buildAuthenticate(const std::string& challenge, std::string& value)
{
    // The failures in this method leave m_failed alone, so the helper reports FAILED and not
    // NTLM_REFUSED.
    if (challenge.size() <= 4) {
        OV_LOG(s_plog, 8, L"Invalid type 2 challenge");
        return false;
    }
    const size_t start = ovproxy::findNonWhitespace(challenge, 4);
    if (start == std::string::npos) {
        OV_LOG(s_plog, 8, L"Couldn't find encoded NTLM challenge");
        return false;
    }
    std::vector<uint8_t> decoded;
    // The proxy's 8-byte challenge is read from bytes 24 to 31 below, which the minimum of 40
    // covers.
    if (!ovproxy::base64Decode(ovproxy::firstWord(challenge.substr(start)), decoded) || decoded.size() < 40) {
        OV_LOG(s_plog, 8, L"Invalid type 2 challenge: not enough decoded data");
        return false;
    }
    OV_LOG(s_plog, 9, L"Decoded type 2 challenge of " << decoded.size() << L" bytes");

    const OvProxyCredentials& credentials = *m_credentials;
    std::string password = ovproxy::narrowLowBytes(credentials.getPassword());
    uint8_t lm[24];
    uint8_t nt[24];
    const bool computed = computeResponses(password, decoded.data() + 24, lm, nt);
    // The plain copy is wiped before the result is looked at, so the failing path does not keep it
    // either.
    if (!password.empty())
        OPENSSL_cleanse(&password[0], password.size());
    if (!computed) {
        OV_LOG(s_plog, 5, L"NTLM response not computed: MD4 or DES unavailable (OpenSSL legacy provider)");
        return false;
    }

    const OvString workstation = getHostName();
    OV_LOG(s_plog, 9, L"Using hostname: " << workstation);
    OV_LOG(s_plog, 8, L"Using user name: " << credentials.getUser());
    OV_LOG(s_plog, 8, L"Using domain:    " << credentials.getDomain());
    OV_LOG(s_plog, 8, L"Using password:  (not shown)");

    const std::vector<uint8_t> message =
        buildAuthenticateMessage(credentials.getDomain(), credentials.getUser(), workstation, lm, nt);
    value = "NTLM " + ovproxy::base64Encode(message);
    OV_LOG(s_plog, 9, L"Constructed type 3 response: (not shown)");
    m_state = AUTHENTICATE_SENT;
    return true;
}

bool OvHTTPProxyNTLMAuthHandler::computeResponses(const std::string& password, const uint8_t challenge[8],
                                                  uint8_t lm[24], uint8_t nt[24])
{
    const LegacyAlgorithms& algorithms = legacyAlgorithms();
    if (!algorithms.md4 || !algorithms.des)
        return false;

    // LM: the upper-cased password, 14 bytes at most, as two DES keys over
    // the fixed constant.
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    uint8_t lmPassword[14] = {};
    // Only ASCII letters are raised, and bytes past the fourteenth do not count; "secret" becomes
    // "SECRET" followed by zeros.
    for (size_t i = 0; i < password.size() && i < 14; ++i) {
        char c = password[i];
        lmPassword[i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    uint8_t lmHash[16];
    bool ok = desEncrypt(lmPassword, kMagic, lmHash) && desEncrypt(lmPassword + 7, kMagic, lmHash + 8) &&
              threeKeyResponse(lmHash, challenge, lm);

    // NT: MD4 over the password's bytes as UTF-16LE.
    std::vector<uint8_t> unicode;
    unicode.reserve(password.size() * 2);
    for (char c : password) {
        unicode.push_back(static_cast<uint8_t>(c));
        unicode.push_back(0);
    }
    uint8_t ntHash[16];
    unsigned int length = 0;
    // A failure skips the remaining steps by short circuit and does not return, so that the wiping
    // below takes place.
    ok = ok && EVP_Digest(unicode.data(), unicode.size(), ntHash, &length, algorithms.md4, nullptr) == 1 &&
         length == 16 && threeKeyResponse(ntHash, challenge, nt);
    OPENSSL_cleanse(unicode.data(), unicode.size());
    OPENSSL_cleanse(lmPassword, sizeof(lmPassword));
    OPENSSL_cleanse(lmHash, sizeof(lmHash));
    OPENSSL_cleanse(ntHash, sizeof(ntHash));
    return ok;
}

std::vector<uint8_t> OvHTTPProxyNTLMAuthHandler::buildAuthenticateMessage(const OvString& domain,
                                                                          const OvString& user,
                                                                          const OvString& workstation,
                                                                          const uint8_t lm[24], const uint8_t nt[24])
{
    // The 64-byte header is completed last, once the payload's offsets are known. Domain "DOM",
    // user "bob" and workstation "PC" take 6, 6 and 4 bytes at 64, 70 and 76; the two responses
    // follow at 80 and 104, and the message ends at 128.
    std::vector<uint8_t> m(64, 0);
    std::memcpy(m.data(), kSignature, 8);
    m[8] = 3;
    appendUtf16Le(m, domain);
    const size_t userOffset = m.size();
    appendUtf16Le(m, user);
    const size_t workstationOffset = m.size();
    appendUtf16Le(m, workstation);
    const size_t lmOffset = m.size();
    m.insert(m.end(), lm, lm + 24);
    const size_t ntOffset = m.size();
    m.insert(m.end(), nt, nt + 24);

    putField(m, 12, 24, lmOffset);
    putField(m, 20, 24, ntOffset);
    putField(m, 28, userOffset - 64, 64);
    // Lengths are the gaps between neighbouring offsets, so they count bytes, not characters: 76 -
    // 70 = 6 for "bob".
    putField(m, 36, workstationOffset - userOffset, userOffset);
    putField(m, 44, lmOffset - workstationOffset, workstationOffset);
    putField(m, 52, 0, m.size());
    m[60] = 0x01;
    m[61] = 0x82;
    return m;
}

OvString OvHTTPProxyNTLMAuthHandler::getHostName()
{
    OvString name = ovplatform::hostName();
    // Letters outside ASCII stay as they are.
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return name;
}

bool OvHTTPProxyNTLMAuthHandler::sspiNegotiate(std::string&)
{
    // Both ways end in failSspi; clearing the state makes a further call start from the beginning.
    if (m_state != NOTHING_SENT) {
        m_state = NOTHING_SENT;
        failSspi();
        return false;
    }
    OV_LOG(s_plog, 8, L"Received initial challenge.");
    // There are no logged-on user's credentials to be had here.
    OV_LOG(s_plog, 6, L"Failed to get user's Windows credentials");
    failSspi();
    return false;
}

bool OvHTTPProxyNTLMAuthHandler::sspiAuthenticate(const std::string&, std::string&)
{
    OV_LOG(s_plog, 6, L"Error updating security context");
    failSspi();
    return false;
}

void OvHTTPProxyNTLMAuthHandler::failSspi()
{
    // The helper reads this through hasFailed and reports a refusal.
    m_failed = true;
    // Undoes the switch respond may have made, so a handler that reads the setting later starts
    // with the application's credentials.
    m_manager.setNtlmUseSspi(false);
}
