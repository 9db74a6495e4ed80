/*
 * Checks how URL text is split into scheme, host and path, which texts are refused, and how a
 * local path turns into a file URL. Refusals arrive as coded storage exceptions, compared as one
 * text made of the code and the message. Parsing accepts schemes that no device serves; those are
 * refused later, when a handle is built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvStorageException.h"
#include "OvTestException.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {

struct UrlParseCase {
    OvString text;
    OvString scheme;
    OvString host;
    OvString path;
    // Non-empty: the constructor throws code 1 with this message.
    OvString error;
};

} // namespace

TEST(OvURLTest, ParseSplitsTextOrRefusesIt)
{
    // The path normally keeps its leading slash, but loses it before a drive-like "C:" or before a
    // backslash. The rule ignores the scheme, so "/a:b/c" under http becomes "a:b/c" as well. With
    // two slashes only, "C:" counts as the host. A text with a colon but no "//" after it lacks
    // punctuation; one without a colon has no protocol.
    const std::vector<UrlParseCase> cases = {
        {L"file:///C:/dir/f.txt", L"file", L"", L"C:/dir/f.txt", L""},
        {L"file:///\\\\srv\\share\\f", L"file", L"", L"\\\\srv\\share\\f", L""},
        {L"http://host:8080/a/b?q=1#frag", L"http", L"host:8080", L"/a/b?q=1#frag", L""},
        {L"http://host", L"http", L"host", L"", L""},
        {L"http://h/a:b/c", L"http", L"h", L"a:b/c", L""},
        {L"file://C:/dir", L"file", L"C:", L"/dir", L""},
        {L"file:///var/f", L"file", L"", L"/var/f", L""},
        {L"ftp://x", L"ftp", L"x", L"", L""},
        {L"C:\\dir\\f.txt", L"", L"", L"", L"Punctuation missing for C:\\dir\\f.txt"},
        {L"file:/x", L"", L"", L"", L"Punctuation missing for file:/x"},
        {L"no-colon", L"", L"", L"", L"Protocol doesn't exist for no-colon"},
        {L"", L"", L"", L"", L"Empty URL"},
    };
    for (const UrlParseCase& c : cases) {
        // Copies each wide character into one char, which is enough because the rows are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        if (!c.error.empty()) {
            EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([&] { OvURL url(c.text); }), L"1 " + c.error);
            continue;
        }
        OvURL url(c.text);
        EXPECT_EQ(url.getURL(), c.text);
        EXPECT_EQ(url.getScheme(), c.scheme);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPath(), c.path);
        // Parsing again after construction must still succeed.
        EXPECT_TRUE(url.parse());
        OvURL copy(url);
        EXPECT_EQ(copy.getPath(), c.path);
    }
}

TEST(OvURLTest, HandleRefusesSchemesWithoutDevice)
{
    // Schemes match exactly: capitals name no device.
    for (const OvString scheme : {L"ftp", L"HTTP", L"FILE"}) {
        EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>(
                      [&] { OvURLHandle handle(OvURL(scheme + L"://x/y"), 0, -1, true); }),
                  L"1 Unknown URL scheme " + scheme);
    }
}

TEST(OvURLTest, LocalPathBecomesFileUrl)
{
    EXPECT_EQ(OvURL(OvPath(L"/var/data/f")).getURL(), L"file:///var/data/f");
    EXPECT_EQ(OvURL(OvPath(L"/var/data/f")).getPath(), L"/var/data/f");
    const OvURL relative{OvPath(L"rel/f")};
    // A relative path is made absolute, so just its last six characters, "/rel/f", and the leading
    // slash are predictable.
    EXPECT_EQ(relative.getPath().substr(relative.getPath().size() - 6), L"/rel/f");
    EXPECT_EQ(relative.getPath()[0], L'/');
    EXPECT_EQ(ovTestCodedMessageOf<OvStorageException>([] { OvURL empty{OvPath()}; }), L"1 Empty URL");
}
