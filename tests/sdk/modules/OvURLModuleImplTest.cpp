/*
 * Checks the links that the URL module writes into a caller's buffer: their text, the escaping of
 * the display name, and how the buffer is filled. The table tests go through fullUrl, which calls
 * a builder by member pointer with fixed arguments and returns the result as a string. The buffer
 * tests call the builders directly, because there the bytes after the text matter as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvURLModuleImpl.h"

namespace {

using UrlCall = int (OVIMPL::OvURLModuleImpl::*)(char*, int, const char*, const char*, const char*);

// The string is cut by the returned count, not by a terminator, so a wrong count makes the
// comparison fail too.
std::string fullUrl(OVIMPL::OvURLModuleImpl& module, UrlCall call)
{
    std::vector<char> buffer(1024, 'x');
    const int n = (module.*call)(buffer.data(), static_cast<int>(buffer.size()), "web.example", "en", "client");
    return std::string(buffer.data(), static_cast<size_t>(n));
}

TEST(OvURLModuleImplTest, EachPageHasItsRedirectLink)
{
    // The function supplies the display name, which shows up only in the my-account link.
    OVIMPL::OvURLModuleImpl module([] { return OvString(L"Ann"); });
    struct Case {
        UrlCall call;
        const char* url;
    };
    const std::vector<Case> cases = {
        {&OVIMPL::OvURLModuleImpl::getSignUpUrl, "http://web.example/redirect/en/client/signUp"},
        {&OVIMPL::OvURLModuleImpl::getForgotPasswordUrl, "http://web.example/redirect/en/client/forgotPassword"},
        {&OVIMPL::OvURLModuleImpl::getHelpUrl, "http://web.example/redirect/en/client/help"},
        {&OVIMPL::OvURLModuleImpl::getMyAccountUrl, "http://web.example/redirect/en/client/user/Ann/myaccount"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fullUrl(module, c.call), c.url);
    }
    EXPECT_TRUE(module.isReady());
    // A null session is accepted, and the module already reported ready before this start.
    EXPECT_EQ(module.start(nullptr), OV::OvModule::OV_MODULE_OK);
}

TEST(OvURLModuleImplTest, DisplayNameIsOneEscapedPathSegment)
{
    struct Case {
        const wchar_t* name;
        const char* segment;
    };
    // A percent sign is itself escaped, so "%41" becomes "%2541" and cannot be decoded to "A".
    // U+00E9 is escaped as its two UTF-8 bytes, C3 and A9.
    const std::vector<Case> cases = {
        {L"a/b c", "a%2Fb%20c"},
        {L"x?y#z", "x%3Fy%23z"},
        {L"..", ".."},
        {L"%41", "%2541"},
        {L"\u00e9", "%C3%A9"},
        {L"A-b_c.d~9", "A-b_c.d~9"},
    };
    for (const Case& c : cases) {
        OVIMPL::OvURLModuleImpl module([&] { return OvString(c.name); });
        EXPECT_EQ(fullUrl(module, &OVIMPL::OvURLModuleImpl::getMyAccountUrl),
                  std::string("http://web.example/redirect/en/client/user/") + c.segment + "/myaccount");
    }
}

TEST(OvURLModuleImplTest, BufferIsFilledLikeStrncpy)
{
    OVIMPL::OvURLModuleImpl module;
    const std::string url = "http://h/redirect/a/b/help";

    // Shorter than the text: exactly the buffer's bytes, no terminator, and
    // nothing beyond them touched.
    std::vector<char> small(12, '#');
    // Only 10 of the 12 bytes are offered, so the last two act as guards that must keep their '#'.
    EXPECT_EQ(module.getHelpUrl(small.data(), 10, "h", "a", "b"), 10);
    EXPECT_EQ(std::string(small.data(), 10), url.substr(0, 10));
    EXPECT_EQ(small[10], '#');
    EXPECT_EQ(small[11], '#');

    // Exactly as long: still no terminator.
    std::vector<char> exact(url.size() + 1, '#');
    // The link has 26 characters and the buffer 27 bytes: with 26 offered, a terminator would
    // overwrite the last '#'.
    EXPECT_EQ(module.getHelpUrl(exact.data(), static_cast<int>(url.size()), "h", "a", "b"),
              static_cast<int>(url.size()));
    EXPECT_EQ(exact[url.size()], '#');

    // Longer: the full length, the rest zero-filled.
    std::vector<char> large(100, '#');
    EXPECT_EQ(module.getHelpUrl(large.data(), 100, "h", "a", "b"), static_cast<int>(url.size()));
    // Reading up to a terminator works only in this case, where the buffer is longer than the
    // text.
    EXPECT_EQ(std::string(large.data()), url);
    for (size_t i = url.size(); i < large.size(); ++i) {
        ASSERT_EQ(large[i], '\0') << i;
    }
}

TEST(OvURLModuleImplTest, NoBufferOrNoRoomWritesNothing)
{
    OVIMPL::OvURLModuleImpl module;
    std::vector<char> buffer(4, '#');
    EXPECT_EQ(module.getSignUpUrl(nullptr, 100, "h", "a", "b"), 0);
    EXPECT_EQ(module.getSignUpUrl(buffer.data(), 0, "h", "a", "b"), 0);
    EXPECT_EQ(module.getSignUpUrl(buffer.data(), -5, "h", "a", "b"), 0);
    // Neither the zero nor the negative length may have changed one of the four marker bytes.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "####");
}

} // namespace
