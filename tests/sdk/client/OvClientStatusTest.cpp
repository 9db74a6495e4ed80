/*
 * Checks, row by row, how login results and version mismatches become the connection codes a
 * program hears. Both functions under test return whether there is something to report and write
 * the code through their last argument. Each check starts that argument at -1, so a silent case
 * must also leave it untouched.
 */
#include "OvClientStatus.h"

#include <gtest/gtest.h>

#include "OvCapability.h"
#include "OvLoginResult.h"

namespace {

// Serves as both the starting value and the mark for "not reported", so it must differ from every
// real code.
constexpr int32_t kNone = -1;

// A known user silences some failures: LOGIN_ERROR gives 100 without one and nothing with one,
// while LOGIN_REFUSED gives 111 either way. The bare 12 is expected to behave like LOGIN_ERROR.
TEST(OvClientStatusTest, LoginResultsMapToConnectionStatuses)
{
    struct Case {
        int32_t result;
        int32_t withoutUser; // no user id known yet
        int32_t withUser;    // a user id known (saved login)
    } cases[] = {
        {LOGIN_SUCCESS, kNone, kNone},
        {LOGIN_UNKNOWN_USER, 102, 102},
        {LOGIN_WRONG_HASH, 102, 102},
        {LOGIN_REFUSED, 111, 111},
        {LOGIN_ERROR, 100, kNone},
        {LOGIN_TOO_MANY_FAILURES, 100, kNone},
        {LOGIN_UPDATE_REQUIRED, 103, 103},
        {LOGIN_UNVERIFIED, 105, 105},
        {LOGIN_CONNECTION_LOST, 109, kNone},
        {LOGIN_PROXY_CONNECTION_LOST, 108, 108},
        {LOGIN_PROXY_AUTH_BASIC, 108, 108},
        {LOGIN_PROXY_AUTH_NTLM, 108, 108},
        {12, 100, kNone},
    };
    for (const Case& c : cases) {
        for (bool userKnown : {false, true}) {
            int32_t status = kNone;
            const bool reported = OvClientStatus::forLoginResult(c.result, userKnown, status);
            const int32_t expected = userKnown ? c.withUser : c.withoutUser;
            EXPECT_EQ(expected != kNone, reported) << "result " << c.result << " user known " << userKnown;
            EXPECT_EQ(expected, status) << "result " << c.result << " user known " << userKnown;
        }
    }
}

// The last row is mandatory but has another key, so it shows that the update level alone is not
// enough.
TEST(OvClientStatusTest, OnlyAMandatoryProtocolUpdateIsAProtocolVersionStatus)
{
    struct Case {
        const wchar_t* key;
        uint8_t update;
        bool reported;
    } cases[] = {
        {OvCapability::kProtocolKey, OvCapability::MANDATORY, true},
        {OvCapability::kProtocolKey, OvCapability::OPTIONAL, false},
        {OvCapability::kProtocolKey, OvCapability::OK, false},
        {OvCapability::kAgentKey, OvCapability::MANDATORY, false},
    };
    for (const Case& c : cases) {
        int32_t status = kNone;
        EXPECT_EQ(c.reported, OvClientStatus::forIncompatibleVersion(
                                  OvCapability(c.key, L"agent", OvVersion(1, 0), c.update), status));
        EXPECT_EQ(c.reported ? 106 : kNone, status);
    }
}

} // namespace
