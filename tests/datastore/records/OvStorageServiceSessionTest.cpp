/*
 * Checks which HTTP requests a storage session sends and how it turns replies into results or
 * coded exceptions. The service is steered by the URL's query, such as answer=500 or nolocation=1,
 * so a test picks a reply without setting up state in the service. The fixture's tests send
 * through one session and then read back what the service recorded. Header parsing and the pool's
 * rotation are tested without a service.
 */
#include "OvStorageServiceSession.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvMerkleTreeFileHash.h"
#include "OvStorageException.h"
#include "OvStorageServiceSessionPool.h"
#include "OvTestException.h"
#include "OvTestStorageService.h"
#include "OvUtf8.h"

namespace {

class StorageServiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.isRunning()) << m_service.log(); }

    OvURL url(const std::string& path) const { return OvURL(m_service.wurl(path)); }
    // Gives an empty request when nothing was recorded, because back() on an empty vector is
    // undefined; a request that was not sent then shows up as a failed comparison.
    OvTestStorageService::Request lastRequest() const
    {
        const auto all = m_service.requests();
        return all.empty() ? OvTestStorageService::Request() : all.back();
    }
    // The request's headers of our own making: those libcurl adds itself
    // (host, accept, the body's length and type) left out.
    static std::vector<std::string> ownHeaders(const OvTestStorageService::Request& request)
    {
        std::vector<std::string> out;
        for (const auto& h : request.headers)
            if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length" && h.first != "Content-Type")
                out.push_back(h.first + ": " + h.second);
        return out;
    }

    // Members are destroyed in reverse order, so the session goes first while the service it talks
    // to still exists.
    OvTestStorageService m_service;
    OvStorageServiceSession m_session;
};

} // namespace

TEST_F(StorageServiceSessionTest, CreateSendsTheSignatureAndTagHeadersOnly)
{
    std::vector<uint8_t> digest(20, 0xab);
    // A first byte below 0x10 shows that the hex form keeps its leading zero: 0a followed by
    // nineteen times ab, 40 digits in all.
    digest[0] = 0x0a;
    const OvMerkleTreeFileHash hash(digest);
    m_session.setUserAgent("agent-1");
    struct Case {
        const OvFileHash* hash;
        OvString tag;
        std::vector<std::string> headers;
    };
    std::string hex = "0a";
    for (int i = 1; i < 20; ++i)
        hex += "ab";
    const std::string signature = "X-Orvantide-Signature: " + hex + "; algorithm=merkle_tree";
    // The four combinations of hash and tag. A null hash or an empty tag must leave its header out
    // altogether, not send it empty.
    const Case cases[] = {
        {nullptr, L"", {"User-Agent: agent-1"}},
        {&hash, L"", {"User-Agent: agent-1", signature}},
        {nullptr, L"/ov/7/g/!1_2", {"User-Agent: agent-1", "X-Orvantide-Reference-Tag: /ov/7/g/!1_2"}},
        {&hash, L"/ov/7/g/!1_2", {"User-Agent: agent-1", signature, "X-Orvantide-Reference-Tag: /ov/7/g/!1_2"}},
    };
    for (const Case& c : cases) {
        const auto created = m_session.createFile(url("/class/basic-file"), c.hash, c.tag);
        // The second member is true for a new file and false when the service matched existing
        // content.
        EXPECT_TRUE(created.second);
        EXPECT_EQ(0u, created.first.getURL().rfind(m_service.wurl("/blob/b"), 0));
        const auto request = lastRequest();
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/class/basic-file", request.target);
        EXPECT_EQ(c.headers, ownHeaders(request)) << ovToOsString(c.tag);
        EXPECT_FALSE(request.hasHeader("Expect"));
    }
}

TEST_F(StorageServiceSessionTest, CreateRepliesGiveTheirStatus)
{
    struct Case {
        const char* query;
        OvString outcome;
    };
    // A reply without Location fails even when it reports a match, since there is no URL to
    // return. A 200 is refused as well: success in general is not enough for a creation.
    const Case cases[] = {
        {"", L"new"},
        {"?lower=1", L"new"},
        {"?matched=1", L"matched"},
        {"?lower=1&matched=1", L"matched"},
        {"?nolocation=1", L"1 No Location header in server response"},
        {"?nolocation=1&matched=1", L"1 No Location header in server response"},
        {"?answer=404", L"6 Storage class not found: " + m_service.wurl("/class/basic-file?answer=404")},
        {"?answer=500", L"1 Unexpected response from storage service during file creation: 500"},
        {"?answer=200", L"1 Unexpected response from storage service during file creation: 200"},
    };
    for (const Case& c : cases) {
        // Results and exceptions are folded into one string, so a case that throws where it should
        // return, or the reverse, fails the same comparison.
        OvString outcome;
        try {
            const auto created = m_session.createFile(url(std::string("/class/basic-file") + c.query), nullptr, L"");
            outcome = created.second ? L"new" : L"matched";
        } catch (const OvStorageException& e) {
            outcome = std::to_wstring(e.getCode()) + L" " + e.getMessage();
        }
        EXPECT_EQ(c.outcome, outcome) << c.query;
    }
}

TEST_F(StorageServiceSessionTest, ExistsAndRemoveAnswerByStatus)
{
    m_service.putBlob("b100", "abc");
    EXPECT_TRUE(m_session.exists(url("/blob/b100")));
    EXPECT_FALSE(m_session.exists(url("/blob/none")));
    EXPECT_EQ(L"1 Unexpected response from storage service: 500",
              ovTestCodedMessageOf<OvStorageException>([&] { m_session.exists(url("/blob/b100?answer=500")); }));
    m_session.removeFile(url("/blob/b100"));
    EXPECT_EQ("DELETE", lastRequest().method);
    EXPECT_FALSE(m_service.hasBlob("b100"));
    // Deleting the same blob a second time is an error with code 3, not a silent success.
    EXPECT_EQ(L"3 File not found for deletion: " + m_service.wurl("/blob/b100"),
              ovTestCodedMessageOf<OvStorageException>([&] { m_session.removeFile(url("/blob/b100")); }));
    EXPECT_EQ(L"1 Unexpected response from storage service during file deletion: 500",
              ovTestCodedMessageOf<OvStorageException>([&] { m_session.removeFile(url("/blob/x?answer=500")); }));
}

TEST_F(StorageServiceSessionTest, AddFileReferenceFollowsTheReferenceLink)
{
    m_service.putBlob("b200", "shared bytes");
    // The session first asks for the blob with HEAD, then posts the tag to the reference link
    // found in that reply; hence the last two requests checked below.
    const OvURL reference = m_session.addFileReference(url("/blob/b200"), L"/ov/9/g/!1_3");
    EXPECT_EQ("shared bytes", m_service.blobBytes(wideStringToUtf8(reference.getURL())));
    const auto requests = m_service.requests();
    // Must be fatal: with fewer than two requests the unsigned size() - 2 would wrap round and
    // index far outside the vector.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ("HEAD", requests[requests.size() - 2].method);
    EXPECT_EQ("POST", requests.back().method);
    EXPECT_EQ("/refs/b200", requests.back().target);
    EXPECT_EQ("/ov/9/g/!1_3", requests.back().header("X-Orvantide-Reference-Tag"));

    // A 200 without the link fails just like a 404. The message names the missing link in both
    // cases, and only the status code tells them apart.
    EXPECT_EQ(L"1 Couldn't add file reference: no reference count link in server response; got status code 200 "
              L"for file " + m_service.wurl("/blob/b200?norefs=1"),
              ovTestCodedMessageOf<OvStorageException>(
                  [&] { m_session.addFileReference(url("/blob/b200?norefs=1"), L""); }));
    EXPECT_EQ(L"1 Couldn't add file reference: no reference count link in server response; got status code 404 "
              L"for file " + m_service.wurl("/blob/none"),
              ovTestCodedMessageOf<OvStorageException>([&] { m_session.addFileReference(url("/blob/none"), L""); }));
}

TEST_F(StorageServiceSessionTest, RequestsToASilentServiceFailWithinTheirTimeOut)
{
    // A steady clock is not moved by changes to the system time, so the measured span is real. The
    // 20 seconds are an upper bound for the test, not the session's own time-out.
    const auto before = std::chrono::steady_clock::now();
    const OvString message =
        ovTestCodedMessageOf<OvStorageException>([&] { m_session.exists(url("/blob/b1?silent=1")); });
    EXPECT_EQ(L"1 Unable to issue HEAD request", message);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

TEST_F(StorageServiceSessionTest, ALineBreakInATagIsRefused)
{
    EXPECT_EQ(L"1 Invalid reference tag: line break in header value",
              ovTestCodedMessageOf<OvStorageException>(
                  [&] { m_session.createFile(url("/class/basic-file"), nullptr, L"a\r\nX-Evil: 1"); }));
}

TEST(StorageServiceHeaderTest, HeaderLinesSplitAtTheFirstColon)
{
    struct Case {
        const char* line;
        bool parses;
        const char* name;
        const char* value;
    };
    // Blanks around the value are cut, and later colons belong to it: "X-A: b: c" gives "b: c". An
    // empty value is accepted when something follows the colon, but a line ending at the colon is
    // not. A name made of blanks fails too.
    const Case cases[] = {
        {"Location:  http://h/b1 \t\r\n", true, "Location", "http://h/b1"},
        {"X-A: b: c\r\n", true, "X-A", "b: c"},
        {"X-Empty: \r\n", true, "X-Empty", ""},
        {"X-Empty:", false, "", ""},
        {"HTTP/1.1 201 Created\r\n", false, "", ""},
        {"\r\n", false, "", ""},
        {" \t: value\r\n", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        std::string value;
        bool parsed = true;
        try {
            OvStorageServiceSession::parseHeader(c.line, name, value);
        } catch (const OvHttpHeaderParseError& e) {
            parsed = false;
            // The message is the complete line with its line break. Name and value must still be
            // empty after a failure, which the shared checks below cover through the empty strings
            // in the table.
            EXPECT_EQ(utf8ToWide(c.line), e.getMessage());
        }
        EXPECT_EQ(c.parses, parsed) << c.line;
        EXPECT_EQ(c.name, name) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}

TEST(StorageServiceSessionPoolTest, SessionsAreHandedOutInTurn)
{
    OvStorageServiceSessionPool pool(5);
    std::vector<size_t> order;
    // Six calls on five sessions show the wrap: 0, 1, 2, 3, 4 and then 0 again.
    for (int i = 0; i < 6; ++i) {
        OvStorageServiceSession* got = &pool.nextSession();
        for (size_t j = 0; j < pool.getCount(); ++j)
            if (&pool.getSession(j) == got)
                order.push_back(j);
    }
    EXPECT_EQ((std::vector<size_t>{0, 1, 2, 3, 4, 0}), order);
}
