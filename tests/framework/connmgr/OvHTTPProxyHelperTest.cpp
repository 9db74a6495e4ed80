/*
 * Checks the part of the proxy dialogue that works on text alone: building the CONNECT request,
 * judging a reply that arrives in pieces and finding the fields in its header. The caller keeps
 * the reply buffer, appends what has arrived and hands it in again until the result is no longer
 * 1. Another function says beforehand how many of the arriving bytes belong to the reply, so that
 * those of the tunnel are left alone.
 */
#include "OvHTTPProxyHelper.h"

#include <string>
#include <vector>

#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include "OvConnectionManager.h"

namespace {

class OvHTTPProxyHelperTest : public testing::Test {
protected:
    OvConnectionManager m_manager{false};
    // Built from m_manager, which therefore has to be declared before it.
    OvHTTPProxyHelper m_helper{L"server.example", 443, OvProxyCredentials(L"u", L"p", L""), m_manager};
    ACE_SOCK_Stream m_unused; // the replies here never answer a challenge
};

} // namespace

TEST_F(OvHTTPProxyHelperTest, RequestHasFourLinesAndAHostWithoutPort)
{
    // The port appears in the request line only. An empty authorization leaves its line out
    // altogether, while a given one goes before Proxy-Connection.
    EXPECT_EQ("CONNECT server.example:443 HTTP/1.1\r\nHost: server.example\r\nProxy-Connection: Keep-Alive\r\n\r\n",
              m_helper.buildConnectRequest(""));
    EXPECT_EQ("CONNECT server.example:443 HTTP/1.1\r\nHost: server.example\r\nProxy-Authorization: Basic dTpw\r\n"
              "Proxy-Connection: Keep-Alive\r\n\r\n",
              m_helper.buildConnectRequest("Basic dTpw"));
}

TEST_F(OvHTTPProxyHelperTest, ReplyReadingTable)
{
    struct Case {
        std::vector<std::string> pieces; // handed in one after another
        std::vector<int> results;        // after each piece
        std::string left;                // what stays in the reply buffer
    };
    // Result 1 asks for more input, 2 means the tunnel is open, 3 is a redirect and 6 a failure.
    // An accepted reply is taken out of the buffer, while a redirect or a refusal stays there.
    const Case cases[] = {
        // A 200 in pieces: more is needed until the blank line arrives.
        {{"HTTP/1.1 2", "00 Connection established\r\n", "\r\n"}, {1, 1, 2}, ""},
        {{"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n"}, {2}, ""},
        // Up to 9 bytes without a blank may still be a status line; 10 are not.
        {{"HTTP/1.1X"}, {1}, "HTTP/1.1X"},
        {{"HTTP/1.1XY"}, {6}, "HTTP/1.1XY"},
        {{"HTTP/1.1 302 Found\r\nLocation: x\r\n\r\n"}, {3}, "HTTP/1.1 302 Found\r\nLocation: x\r\n\r\n"},
        {{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, {6},
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
        // A challenge without a length runs to the close of the connection.
        {{"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n\r\n<html>"}, {1},
         "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n\r\n<html>"},
        // A challenge whose body is still under way waits for it.
        {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest realm=x\r\nContent-Length: 4\r\n\r\nab", "cd"}, {1, 6}, ""},
    };
    for (const Case& c : cases) {
        // A new helper for each row, since it remembers that it is done.
        OvHTTPProxyHelper helper(L"h", 1, OvProxyCredentials(), m_manager);
        std::string reply;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            // The buffer is carried over between the pieces: handleInput judges all that has come
            // so far, and may also remove from it.
            reply += c.pieces[i];
            EXPECT_EQ(c.results[i], helper.handleInput(reply, m_unused)) << c.pieces[0] << " piece " << i;
        }
        EXPECT_EQ(c.left, reply) << c.pieces[0];
        // Done goes with each final result, good or bad; only a row that ends in 1 is still open.
        EXPECT_EQ(c.results.back() != 1, helper.isDone()) << c.pieces[0];
    }
}

TEST_F(OvHTTPProxyHelperTest, HeaderFieldsAreFoundWhateverTheirCase)
{
    const std::string header = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "proxy-authenticate: Basic realm=\"proxy\"\r\n"
                               "Content-Type: text/html\r\n"
                               "PROXY-AUTHENTICATE:NTLM\r\n"
                               "Proxy-Authenticate-Info: not a challenge\r\n"
                               "Proxy-Authenticate: Negotiate\r\n"
                               "\tabc\r\n"
                               "content-length: 12\r\n\r\n";
    // Three of the lines count. The one without a blank after the colon is accepted, the longer
    // name Proxy-Authenticate-Info is not mistaken for a challenge, and the line starting with a
    // tab continues the one before, joined without the tab.
    EXPECT_EQ((std::vector<std::string>{"Basic realm=\"proxy\"", "NTLM", "Negotiateabc"}),
              OvHTTPProxyHelper::extractChallenges(header));
    EXPECT_EQ(12, OvHTTPProxyHelper::contentLength(header));
    // A missing length is -1, which keeps it apart from a length of 0.
    EXPECT_EQ(-1, OvHTTPProxyHelper::contentLength("HTTP/1.1 407 x\r\nContent-Type: a\r\n\r\n"));
    EXPECT_EQ("", OvHTTPProxyHelper::headerValue("no colon here\r\n"));
}

TEST_F(OvHTTPProxyHelperTest, ReplyIsReadNoFurtherThanItsEnd)
{
    struct Case {
        std::string reply, arriving;
        size_t wanted;
    };
    // In the third row the header takes 16 + 19 + 2 = 37 bytes and the body 3, so 40 are wanted
    // and "NEXT" stays unread. In the fourth, one body byte is already there and two are missing.
    // Without a length, as in the last, all that arrives is wanted.
    const Case cases[] = {
        {"", "HTTP/1.1 200", 12},
        {"HTTP/1.1 200 OK\r\n", "\r\nserver bytes", 2},
        {"", "HTTP/1.1 407 A\r\nContent-Length: 3\r\n\r\nabcNEXT", 40},
        {"HTTP/1.1 407 A\r\nContent-Length: 3\r\n\r\na", "bcNEXT", 2},
        {"HTTP/1.0 407 A\r\n\r\n<html>", "</html>", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.wanted, OvHTTPProxyHelper::replyBytesWanted(c.reply, c.arriving.data(), c.arriving.size()))
            << c.reply << c.arriving;
}
