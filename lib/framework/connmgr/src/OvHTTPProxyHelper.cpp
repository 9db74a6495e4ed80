/*
 * Runs the client's side of the CONNECT exchange with a proxy: it sends the request, judges the
 * reply gathered so far, and answers authentication challenges through a handler. The caller
 * starts with sendConnectRequest, trims each read with replyBytesWanted, and passes the growing
 * reply to handleInput, or to handleClose when the proxy hangs up. Both return NEED_MORE while the
 * exchange goes on; a final result comes with m_done set. Challenges go to processChallenge, which
 * sends the next request and keeps the challenge in m_lastChallenge, so that a request on a new
 * connection can answer it straight away.
 */
#include "OvHTTPProxyHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>

#include <ace/SOCK_Stream.h>

#include "OvLog.h"
#include "OvProxyText.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");

const char kHeaderEnd[] = "\r\n\r\n";
// A proxy's reply is a short header and a short page; anything longer is not
// a proxy worth waiting for.
const size_t kMaxReplyBytes = 64 * 1024;

// Header names compare without regard to case; the name ends at its colon
// (white space before it is tolerated).
bool lineHasName(const std::string& header, size_t lineStart, const char* name)
{
    const size_t n = std::strlen(name);
    if (lineStart + n > header.size() || !ovproxy::equalsIgnoreCase(header.substr(lineStart, n), name))
        return false;
    // The colon test keeps a longer name with the same beginning from matching: "Content-Length-X:
    // 5" is not "Content-Length".
    size_t i = lineStart + n;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
        ++i;
    return i < header.size() && header[i] == ':';
}

// Start offsets of the header's lines after the status line.
std::vector<size_t> headerLineStarts(const std::string& header)
{
    std::vector<size_t> starts;
    size_t pos = header.find("\r\n");
    // The blank line that ends the header is listed too, as are continuation lines; neither begins
    // with a field name, so lineHasName turns them down.
    while (pos != std::string::npos && pos + 2 < header.size()) {
        starts.push_back(pos + 2);
        pos = header.find("\r\n", pos + 2);
    }
    return starts;
}

int statusOf(const std::string& reply)
{
    // "HTTP/1.1 407 Denied" gives 407, as atoi stops at the blank; text that is not a number gives
    // 0.
    const size_t blank = reply.find(' ');
    return blank == std::string::npos ? -1 : std::atoi(reply.c_str() + blank + 1);
}

bool sendAll(ACE_SOCK_Stream& stream, const std::string& data)
{
    // A send may take part of the data: with 300 of 500 bytes gone, the next round starts at
    // offset 300.
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a proxy that already closed must not end the process.
        const ssize_t n = ::send(stream.get_handle(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
            // A request is a few hundred bytes; a full send buffer here means
            // a proxy that does not read: wait for room a moment at a time.
            ACE_Time_Value wait(1);
            // No room within the second ends the send as failed.
            if (ACE::handle_write_ready(stream.get_handle(), &wait) == 1)
                continue;
        }
        return false;
    }
    return true;
}
} // namespace

OvHTTPProxyHelper::OvHTTPProxyHelper(const OvString& targetHost, uint16_t targetPort,
                                     const OvProxyCredentials& credentials, OvConnectionManager& manager)
    : m_targetHost(targetHost), m_targetPort(targetPort), m_credentials(credentials), m_manager(manager)
{
}

OvHTTPProxyHelper::~OvHTTPProxyHelper() = default;

std::string OvHTTPProxyHelper::buildConnectRequest(const std::string& authorization) const
{
    const std::string host = wideStringToUtf8(m_targetHost);
    std::string request = "CONNECT " + host + ":" + std::to_string(m_targetPort) + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    // An empty value means a request without credentials, to which the proxy can reply with its
    // challenge.
    if (!authorization.empty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n\r\n";
    return request;
}

bool OvHTTPProxyHelper::sendRequest(ACE_SOCK_Stream& stream, const std::string& authorization,
                                    const wchar_t* logPrefix)
{
    const std::string request = buildConnectRequest(authorization);
    // The authorization carries the credentials: the log shows the request
    // with that value masked.
    const std::string shown = buildConnectRequest(authorization.empty() ? std::string() : "(not shown)");
    OV_LOG(s_plog, 6, logPrefix << utf8ToWide(shown) << L"' size=" << request.size());
    const bool sent = sendAll(stream, request);
    if (sent)
        OV_LOG(s_plog, 9, L"Sent " << request.size() << L" bytes to proxy");
    return sent;
}

bool OvHTTPProxyHelper::sendConnectRequest(ACE_SOCK_Stream& stream)
{
    std::string authorization;
    // The handler is made anew for each connection: a mark such as Basic's m_sent belongs to the
    // old one and would make respond fail at once.
    m_authHandler = m_lastChallenge.empty() ? createAuthHandler({}, m_manager)
                                            : createAuthHandler({m_lastChallenge}, m_manager);
    if (m_authHandler) {
        m_authHandler->setCredentials(m_credentials);
        // Having no answer yet is no error here: the request goes out bare, and with the handler
        // dropped processChallenge creates one from the proxy's challenges.
        if (!m_authHandler->respond(m_lastChallenge, authorization)) {
            authorization.clear();
            m_authHandler.reset();
        }
    }
    return sendRequest(stream, authorization, L"Issuing CONNECT command to proxy '");
}

size_t OvHTTPProxyHelper::replyBytesWanted(const std::string& reply, const char* data, size_t n)
{
    // The header's end may be split between two reads, so the search covers old and new bytes
    // together.
    const std::string combined = reply + std::string(data, n);
    const size_t headerEnd = combined.find(kHeaderEnd);
    if (headerEnd == std::string::npos)
        return n;
    size_t total = headerEnd + 4;
    const int status = statusOf(combined);
    // The page after a refusal is counted in, since the connection may carry another request;
    // after a 200 the next byte is already tunnel data.
    if (status == 401 || status == 407) {
        const int length = contentLength(combined.substr(0, total));
        if (length < 0)
            return n; // the page runs to the close of the connection
        total += static_cast<size_t>(length);
    }
    // "HTTP/1.1 200 OK" with its blank line is 19 bytes: of 30 peeked after an empty reply 19 are
    // taken; with 10 already held and 20 peeked, 9 are.
    return total > reply.size() ? std::min(n, total - reply.size()) : 0;
}

int OvHTTPProxyHelper::handleInput(std::string& reply, ACE_SOCK_Stream& stream)
{
    OV_LOG(s_plog, 9, L"handleInput: buffer: '" << utf8ToWide(reply) << L"', size=" << reply.size());
    if (reply.find(' ') == std::string::npos) {
        // "HTTP/1.1 " has its blank as the ninth byte, so ten bytes without one are not the start
        // of a status line.
        if (reply.size() < 10)
            return NEED_MORE;
        OV_LOG(s_plog, 5, L"handleInput: HTTP proxy returned bad response: '" << utf8ToWide(reply) << L"'");
        m_done = true;
        return FAILED;
    }
    // This may be half read, as 4 from "HTTP/1.1 4"; it is not acted on before the header is
    // complete.
    const int status = statusOf(reply);
    const size_t headerEnd = reply.find(kHeaderEnd);
    if (headerEnd == std::string::npos) {
        if (reply.size() <= kMaxReplyBytes)
            return NEED_MORE;
        OV_LOG(s_plog, 5, L"handleInput: HTTP proxy returned bad response: header of over " << kMaxReplyBytes
                                                                                           << L" bytes");
        m_done = true;
        return FAILED;
    }
    const size_t headerLength = headerEnd + 4;
    // A whole header has come on this connection, so the last request was answered here and need
    // not be repeated; processChallenge sets the flag again if it sends another.
    m_reconnectNeeded = false;

    if (status == 200) {
        OV_LOG(s_plog, 6, L"handleInput: HTTP proxy returned 200 (success)");
        m_done = true;
        OV_LOG(s_plog, 8, L"handleInput: skipping " << headerLength << L" proxy bytes");
        reply.erase(0, headerLength);
        return ESTABLISHED;
    }
    if (status == 302) {
        m_done = true;
        OV_LOG(s_plog, 6, L"handleResponse: HTTP proxy returned 302 (redirect)");
        return REDIRECT;
    }
    if (status == 401 || status == 407) {
        const std::string header = reply.substr(0, headerLength);
        const int length = contentLength(header);
        if (length < 0 && reply.size() <= headerLength + kMaxReplyBytes) {
            // Without a length the page ends where the proxy closes the
            // connection (as HTTP/1.0 proxies do); the challenge is answered
            // then, on a new connection.
            OV_LOG(s_plog, 9, L"Full proxy server response is not available");
            m_bodyEndsAtClose = true;
            return NEED_MORE;
        }
        // A page without a length that has outgrown the limit ends here too, as does a stated
        // length above it.
        if (length < 0 || static_cast<size_t>(length) > kMaxReplyBytes) {
            OV_LOG(s_plog, 5, L"Couldn't find length of proxy server's response");
            m_done = true;
            return FAILED;
        }
        const size_t total = headerLength + static_cast<size_t>(length);
        // The page must be read to its end, or its rest would be taken for the start of the next
        // reply. With a 120-byte header and a length of 30, holding 130 bytes means waiting for 20
        // more.
        if (reply.size() < total) {
            OV_LOG(s_plog, 9, L"Full proxy server response is not available");
            return NEED_MORE;
        }
        OV_LOG(s_plog, 6, L"handleResponse: HTTP proxy returned " << status << L" (auth required)");
        OV_LOG(s_plog, 8, L"handleResponse: skipping " << total << L" proxy bytes");
        OV_LOG(s_plog, 9, L"handleResponse: offset 0, " << reply.size() << L" bytes available before, "
                                                         << reply.size() - total << L" after");
        reply.erase(0, total);
        return processChallenge(header, stream);
    }
    m_done = true;
    m_authHandler.reset();
    OV_LOG(s_plog, 6, L"handleResponse: HTTP proxy returned " << status << L" (handled as proxy failure)");
    return FAILED;
}

int OvHTTPProxyHelper::handleClose(std::string& reply, ACE_SOCK_Stream& stream)
{
    // With no page pending, a close is acceptable just after an answered challenge; NEED_MORE then
    // tells the caller to reconnect.
    if (!m_bodyEndsAtClose) {
        if (m_reconnectNeeded)
            return NEED_MORE;
        // Nothing will come any more: an incomplete reply is final.
        OV_LOG(s_plog, 6, L"handleClose: the proxy closed the connection before its reply was complete");
        m_done = true;
        return FAILED;
    }
    m_bodyEndsAtClose = false;
    // The search succeeds: m_bodyEndsAtClose is set only after handleInput has seen the header's
    // end, and the reply has only grown since.
    const std::string header = reply.substr(0, reply.find(kHeaderEnd) + 4);
    OV_LOG(s_plog, 6, L"handleResponse: HTTP proxy returned " << statusOf(reply) << L" (auth required)");
    reply.clear();
    // The answer goes out on the new connection that the closed one calls
    // for (the send on the closed one is lost and does no harm).
    return processChallenge(header, stream);
}

int OvHTTPProxyHelper::processChallenge(const std::string& header, ACE_SOCK_Stream& stream)
{
    std::vector<std::string> challenges = extractChallenges(header);
    // Some proxies refuse credentials with a 401 whose challenge is in the
    // server's header field.
    if (challenges.empty() && statusOf(header) == 401)
        challenges = extractChallenges(header, "WWW-Authenticate");
    // The handler is kept from one challenge to the next, since its state tells a first challenge
    // from a refusal.
    if (!m_authHandler) {
        m_authHandler = createAuthHandler(challenges, m_manager);
        if (!m_authHandler) {
            m_done = true;
            return FAILED;
        }
    }
    m_authHandler->setCredentials(m_credentials);

    const std::string* accepted = nullptr;
    for (const std::string& challenge : challenges) {
        OV_LOG(s_plog, 9, L"Processing challenge: " << utf8ToWide(challenge));
        // The first challenge that fits is used, so the proxy's order decides.
        if (m_authHandler->accept(challenge)) {
            accepted = &challenge;
            break;
        }
    }
    if (!accepted) {
        OV_LOG(s_plog, 6, L"No acceptable authentication challenges found.");
        m_done = true;
        return FAILED;
    }

    std::string authorization;
    if (m_authHandler->respond(*accepted, authorization)) {
        // A proxy that closed after its challenge is re-connected and the
        // request sent again; a failed send here shows up as that close.
        sendRequest(stream, authorization, L"Challenge accepted; issuing CONNECT command to proxy '");
        m_reconnectNeeded = true;
        m_lastChallenge = *accepted;
        return NEED_MORE;
    }
    OV_LOG(s_plog, 9, L"Challenge processing failed.");
    m_done = true;
    // A handler that has failed had its credentials refused or had none to offer; an answer that
    // merely could not be built stays a plain FAILED.
    if (m_authHandler->hasFailed())
        return m_authHandler->isNtlm() ? NTLM_REFUSED : AUTH_REFUSED;
    return FAILED;
}

std::vector<std::string> OvHTTPProxyHelper::extractChallenges(const std::string& header, const char* fieldName)
{
    std::vector<std::string> challenges;
    for (size_t start : headerLineStarts(header)) {
        if (!lineHasName(header, start, fieldName))
            continue;
        const std::string value = headerValue(header.substr(start));
        OV_LOG(s_plog, 8, L"Found challenge: " << utf8ToWide(value));
        challenges.push_back(value);
    }
    return challenges;
}

std::string OvHTTPProxyHelper::headerValue(const std::string& text)
{
    // npos is the largest size_t, so min turns "not found" into the end of the text.
    const size_t lineEnd = std::min(text.find("\r\n"), text.size());
    const size_t colon = text.find(':');
    // The text runs on to the end of the header, so a colon past the line's end belongs to a later
    // line.
    if (colon == std::string::npos || colon > lineEnd) {
        OV_LOG(s_plog, 9, L"Malformed header.");
        return std::string();
    }
    auto skipBlanks = [&](size_t i, size_t end) {
        while (i < end && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        return i;
    };
    std::string value = text.substr(skipBlanks(colon + 1, lineEnd), lineEnd - skipBlanks(colon + 1, lineEnd));
    // Continuation lines begin with white space; their text follows without
    // a separator.
    size_t next = lineEnd + 2;
    // "Name: ab" followed by a line of a tab and "cd" gives "abcd": lineEnd is 8, next is 10, and
    // the blank skip moves on to 11.
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
        const size_t end = std::min(text.find("\r\n", next), text.size());
        const size_t from = skipBlanks(next, end);
        value += text.substr(from, end - from);
        next = end + 2;
    }
    OV_LOG(s_plog, 9, L"Header value: " << utf8ToWide(value));
    return value;
}

int OvHTTPProxyHelper::contentLength(const std::string& header)
{
    // The first such field counts; -1 says there is none, while a value that is no number reads as
    // 0.
    for (size_t start : headerLineStarts(header)) {
        if (lineHasName(header, start, "Content-Length"))
            return std::atoi(headerValue(header.substr(start)).c_str());
    }
    return -1;
}
