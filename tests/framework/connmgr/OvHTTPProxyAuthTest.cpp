/*
 * Exercises proxy authentication below the level of a connection: header values go in as text and
 * the answers are decoded and compared byte by byte. Scheme matching and the choice of a handler
 * come first, then the Basic handler, then the NTLM one, from its response computation and message
 * layout up to a whole exchange. A handler keeps state between calls of respond, so the order of
 * the challenges matters: the same bare NTLM challenge starts an exchange at first and means a
 * refusal after the authenticate message.
 */
#include "OvHTTPProxyAuthHandler.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvConnectionManager.h"
#include "OvHTTPProxyBasicAuthHandler.h"
#include "OvHTTPProxyNTLMAuthHandler.h"
#include "OvLog.h"
#include "OvProxyText.h"
#include "OvTestLogCapture.h"

namespace {

// Takes two digits at a time, so "0123456789abcdef" gives the 8 bytes 0x01 to 0xef. A last digit
// without a partner is dropped, and std::stoi throws on a pair that does not start as a number.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// High half of the byte first and in lower case, since the results are compared as text with
// lower-case literals: 0xa5 gives "a5".
std::string toHex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Low byte first: the bytes 01 82 read as 0x8201. There is no range check, so the caller must know
// that at + 1 lies inside the message.
unsigned u16At(const std::vector<uint8_t>& m, size_t at)
{
    return m[at] | (m[at + 1] << 8);
}

// "NTLM " and a type 2 message of size bytes carrying the server challenge
// at offset 24.
std::string type2Challenge(const std::vector<uint8_t>& serverChallenge, size_t size = 48)
{
    // Whatever is not set below stays zero.
    std::vector<uint8_t> m(size, 0);
    // Eight bytes take in the literal's terminating zero, which is part of the signature.
    std::memcpy(m.data(), "NTLMSSP", 8);
    m[8] = 2;
    // The second condition keeps a short message from being written past its end. With size 39 the
    // eight challenge bytes still fit, at 24 to 31.
    for (size_t i = 0; i < serverChallenge.size() && 24 + i < size; ++i)
        m[24 + i] = serverChallenge[i];
    return "NTLM " + ovproxy::base64Encode(m);
}

// The checks are EXPECT, not ASSERT, because an ASSERT cannot be used in a function that returns a
// value. A value shorter than the prefix makes substr throw.
std::vector<uint8_t> decodeValue(const std::string& value, const char* scheme)
{
    const std::string prefix = std::string(scheme) + " ";
    EXPECT_EQ(0u, value.rfind(prefix, 0)) << value;
    std::vector<uint8_t> out;
    EXPECT_TRUE(ovproxy::base64Decode(value.substr(prefix.size()), out));
    return out;
}

// The whole header value expected for the first answer to a bare NTLM challenge, compared as text
// so that a change in a single byte shows.
const char* const kNegotiate = "NTLM TlRMTVNTUAABAAAAA7IAAAAAAAAgAAAAAAAAACAAAAAAAA==";

} // namespace

TEST(OvHTTPProxyAuthTest, SchemeMatchingAndHandlerChoice)
{
    struct MatchCase {
        const char* challenge;
        const char* scheme;
        bool matches;
    };
    // The scheme's name must be followed by a blank, a tab or the end of the challenge, whatever
    // its case: "Basic" alone matches, "basicx" does not, and neither does the shorter "Bas".
    const MatchCase matches[] = {
        {"Basic realm=\"p\"", "basic", true}, {"BASIC realm=x", "basic", true}, {"basicx realm=x", "basic", false},
        {"Basic", "basic", true},             {"NTLM", "ntlm", true},           {"NTLM\tabc", "ntlm", true},
        {"NTLMx", "ntlm", false},             {"Bas", "basic", false},          {"", "ntlm", false},
    };
    for (const MatchCase& c : matches)
        EXPECT_EQ(c.matches, matchScheme(c.challenge, c.scheme)) << c.challenge;

    struct ChoiceCase {
        std::vector<std::string> challenges;
        const char* expected; // "basic", "ntlm" or nullptr
    };
    // With nullptr no handler may be created at all, which covers a scheme that is not supported
    // as well as an empty list.
    const ChoiceCase choices[] = {
        {{"Basic realm=\"proxy\"", "NTLM"}, "ntlm"}, // NTLM wins whatever the order
        {{"NTLM", "Basic realm=x"}, "ntlm"},
        {{"BASIC realm=x"}, "basic"},
        {{"basicx realm=x"}, nullptr},
        {{"Digest realm=x"}, nullptr},
        {{}, nullptr},
    };
    OvConnectionManager manager(false);
    for (const ChoiceCase& c : choices) {
        std::unique_ptr<OvHTTPProxyAuthHandler> handler = createAuthHandler(c.challenges, manager);
        if (!c.expected) {
            EXPECT_EQ(nullptr, handler);
            continue;
        }
        // Ends the test here, as the next line would use a null handler.
        ASSERT_NE(nullptr, handler);
        // One comparison serves both kinds: the left side is true for "ntlm" and false for
        // "basic", so a Basic handler must deny being NTLM.
        EXPECT_EQ(std::string(c.expected) == "ntlm", handler->isNtlm());
    }
}

TEST(OvHTTPProxyAuthTest, BasicSendsTheAccountOnceAndFailsOnASecondChallenge)
{
    OvHTTPProxyBasicAuthHandler handler;
    EXPECT_TRUE(handler.accept("Basic realm=\"proxy\""));
    EXPECT_FALSE(handler.accept("Basic")); // a Basic challenge always names its realm
    EXPECT_FALSE(handler.accept("NTLM"));

    // Characters above U+00FF contribute only their low byte.
    handler.setCredentials(OvProxyCredentials(L"user", L"p\x0141ss", L""));
    std::string value;
    ASSERT_TRUE(handler.respond("Basic realm=x", value));
    const std::vector<uint8_t> decoded = decodeValue(value, "Basic");
    // U+0141 has the low byte 0x41, which is "A", hence "pAss".
    EXPECT_EQ("user:pAss", std::string(decoded.begin(), decoded.end()));
    EXPECT_FALSE(handler.hasFailed());

    // Being asked again means that the account already sent was refused, so the handler gives up
    // instead of repeating it.
    EXPECT_FALSE(handler.respond("Basic realm=x", value));
    EXPECT_TRUE(handler.hasFailed());

    // Without an account the first challenge is already a failure.
    OvHTTPProxyBasicAuthHandler without;
    EXPECT_FALSE(without.respond("Basic realm=x", value));
    EXPECT_TRUE(without.hasFailed());
}

TEST(OvHTTPProxyAuthTest, NtlmVersionOneResponsesMatchThePublishedValues)
{
    const std::vector<uint8_t> challenge = fromHex("0123456789abcdef");
    uint8_t lm[24], nt[24];
    // Only the password and the server challenge go in. The exchange test below uses the same two
    // and can therefore expect the same NT response, whatever the user, domain and host are.
    ASSERT_TRUE(OvHTTPProxyNTLMAuthHandler::computeResponses("Password", challenge.data(), lm, nt));
    EXPECT_EQ("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", toHex(lm, 24));
    EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", toHex(nt, 24));
}

TEST(OvHTTPProxyAuthTest, AuthenticateMessageLayout)
{
    uint8_t lm[24], nt[24];
    // Two patterns that do not overlap, A0 to B7 and 10 to 27, so that exchanged or shifted
    // responses are noticed.
    for (int i = 0; i < 24; ++i) {
        lm[i] = static_cast<uint8_t>(0xA0 + i);
        nt[i] = static_cast<uint8_t>(0x10 + i);
    }
    const std::vector<uint8_t> m = OvHTTPProxyNTLMAuthHandler::buildAuthenticateMessage(L"D", L"u", L"W", lm, nt);
    // A fixed part of 64 bytes, three names of one character at 2 bytes each, and two responses of
    // 24: 64 + 6 + 48 = 118.
    ASSERT_EQ(118u, m.size());
    EXPECT_EQ(0, std::memcmp(m.data(), "NTLMSSP\0", 8));
    EXPECT_EQ(3u, m[8]);
    struct Field {
        size_t at;
        unsigned length, offset;
    };
    // The data lie in another order than their descriptors: the names come first from 64, then the
    // LM response at 70 and the NT response at 70 + 24 = 94.
    const Field fields[] = {
        {12, 24, 70}, // LM response
        {20, 24, 94}, // NT response
        {28, 2, 64},  // domain
        {36, 2, 66},  // user name
        {44, 2, 68},  // workstation
        {52, 0, 118}, // session key: none, at the end
    };
    for (const Field& f : fields) {
        // A descriptor takes 8 bytes: the length twice, then a four-byte offset, whose upper half
        // is zero in a message this small.
        EXPECT_EQ(f.length, u16At(m, f.at)) << f.at;
        EXPECT_EQ(f.length, u16At(m, f.at + 2)) << f.at;
        EXPECT_EQ(f.offset, u16At(m, f.at + 4)) << f.at;
        EXPECT_EQ(0u, u16At(m, f.at + 6)) << f.at;
    }
    EXPECT_EQ(0x8201u, u16At(m, 60));
    EXPECT_EQ(0u, u16At(m, 62));
    // Names are stored as two bytes a character, low byte first.
    EXPECT_EQ(std::vector<uint8_t>({'D', 0, 'u', 0, 'W', 0}), std::vector<uint8_t>(m.begin() + 64, m.begin() + 70));
    EXPECT_EQ(0, std::memcmp(m.data() + 70, lm, 24));
    EXPECT_EQ(0, std::memcmp(m.data() + 94, nt, 24));
}

TEST(OvHTTPProxyAuthTest, NtlmExchangeWithTheConfiguredAccount)
{
    OvConnectionManager manager(false);
    // In place before the handler is used, so that the checks below see what the whole exchange
    // logged.
    OvTestLogCapture capture(ovGetLogger(L"framework.connection.proxy"), 10);
    OvHTTPProxyNTLMAuthHandler handler(manager);
    handler.setCredentials(OvProxyCredentials(L"u", L"Password", L"D"));
    EXPECT_TRUE(handler.accept("NTLM"));
    EXPECT_TRUE(handler.accept("ntlm TlRMTVNT"));
    EXPECT_FALSE(handler.accept("Basic realm=x"));

    std::string negotiate;
    ASSERT_TRUE(handler.respond("NTLM", negotiate));
    EXPECT_EQ(kNegotiate, negotiate);
    EXPECT_EQ(OvHTTPProxyNTLMAuthHandler::NEGOTIATE_SENT, handler.getState());

    std::string authenticate;
    ASSERT_TRUE(handler.respond(type2Challenge(fromHex("0123456789abcdef")), authenticate));
    EXPECT_EQ(OvHTTPProxyNTLMAuthHandler::AUTHENTICATE_SENT, handler.getState());
    // The value becomes part of a header line, which a line break inside it would cut in two.
    EXPECT_EQ(std::string::npos, authenticate.find_first_of("\r\n"));
    const std::vector<uint8_t> m = decodeValue(authenticate, "NTLM");
    const OvString workstation = OvHTTPProxyNTLMAuthHandler::getHostName();
    // The fixed 64 bytes, 2 each for "D" and "u", two for each character of the host name and 48
    // for the responses. A host name of three characters gives 122.
    ASSERT_EQ(64 + 2 + 2 + 2 * workstation.size() + 48, m.size());
    for (wchar_t c : workstation)
        EXPECT_FALSE(c >= L'a' && c <= L'z');
    // Counted from the end, because the length of the host name moves the start of the responses.
    EXPECT_EQ("67c43011f30298a2ad35ece64f16331c44bdbed927841f94", toHex(m.data() + m.size() - 24, 24));

    // Neither the password nor the messages carrying its hashes are logged.
    for (const OvString& line : capture.messages()) {
        EXPECT_EQ(OvString::npos, line.find(L"Password")) << line;
        EXPECT_EQ(OvString::npos, line.find(L"TlRMTVNTUAAD")) << line; // a type 3 message
        EXPECT_EQ(OvString::npos, line.find(L"TlRMTVNTUAAB")) << line; // the negotiate message
    }
    EXPECT_TRUE(capture.contains(L"Using password:  (not shown)"));

    // A bare challenge after the authenticate message is a refusal; the
    // fallback to the logged-on user has nothing to use here and fails, and
    // the next connection starts with the configured account again.
    std::string value;
    EXPECT_FALSE(handler.respond("NTLM", value));
    EXPECT_TRUE(handler.hasFailed());
    EXPECT_FALSE(manager.getNtlmUseSspi());
    EXPECT_TRUE(capture.contains(L"Authentication with application credentials failed; trying SSPI"));
}

TEST(OvHTTPProxyAuthTest, NtlmWithoutAUserNameOrAUsableTokenSendsNothing)
{
    OvConnectionManager manager(false);
    std::string value;
    {
        // No user name: only the logged-on user's credentials would do.
        OvHTTPProxyNTLMAuthHandler handler(manager);
        handler.setCredentials(OvProxyCredentials(L"", L"secret", L"D"));
        // The password alone is not used: with an empty user name the handler turns to the
        // logged-on user at the first challenge.
        EXPECT_FALSE(handler.respond("NTLM", value));
        EXPECT_TRUE(handler.getUseSspi());
        EXPECT_TRUE(handler.hasFailed());
    }
    // Malformed type 2 challenges fail without counting as a refusal.
    const std::string malformed[] = {type2Challenge(fromHex("0123456789abcdef"), 39), "NTLM    ", "NTLM !!!!"};
    // Each challenge gets a new handler, so no state is left from the one before. The first is cut
    // to 39 bytes, the second holds only blanks after the scheme, and the third is not base64.
    for (const std::string& challenge : malformed) {
        OvHTTPProxyNTLMAuthHandler handler(manager);
        handler.setCredentials(OvProxyCredentials(L"u", L"Password", L"D"));
        EXPECT_FALSE(handler.respond(challenge, value)) << challenge;
        EXPECT_FALSE(handler.hasFailed()) << challenge;
    }
}
