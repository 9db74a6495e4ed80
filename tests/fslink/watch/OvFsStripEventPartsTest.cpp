// Removing an event's excluded or expected parts: what is left of each kind
// of event, and the two log lines that say what went.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvFsEvent.h"
#include "OvFsStripEventParts.h"
#include "OvLogManager.h"
#include "OvTestLogCapture.h"
#include "OvTestMillisClock.h"

namespace {

struct StripCase {
    uint8_t flags;
    bool dropSource;
    bool dropDestination;
    uint8_t expectedFlags;
    const wchar_t* expectedLog;  // empty: nothing logged
};

TEST(OvFsStripEventPartsTest, LeavesWhatTheKeptPartsDescribe)
{
    const std::vector<StripCase> cases = {
        {3, true, false, 2, L"dropped delete from move \"/A\" \"/B\""},
        {7, true, false, 6, L"dropped delete from move|data \"/A\" \"/B\""},
        {7, false, true, 1, L"dropped add|data from move|data \"/A\" \"/B\""},
        {3, true, true, 0, L"dropped move \"/A\" \"/B\""},
        {2, false, true, 0, L"dropped add \"/B\""},
        {4, false, true, 0, L"dropped edit|data \"/B\""},
        {1, true, false, 0, L"dropped delete \"/A\""},
        // A part the event does not have: nothing changes, nothing is logged.
        {1, false, true, 1, L""},
        {6, true, false, 6, L""},
        {3, false, false, 3, L""},
    };
    OvTestLogCapture capture(ovGetLogger(L"fs.watcher.volume"), 8);
    for (const StripCase& c : cases) {
        OvFsEvent event;
        event.flags = c.flags;
        event.src = L"/A";
        event.dst = L"/B";
        capture.clear();
        EXPECT_EQ(c.expectedFlags == 0, stripEventParts(event, c.dropSource, c.dropDestination))
            << int(c.flags) << c.dropSource << c.dropDestination;
        EXPECT_EQ(c.expectedFlags, event.flags);
        const std::vector<OvString> logged = capture.messages();
        if (*c.expectedLog)
            EXPECT_EQ(std::vector<OvString>{c.expectedLog}, logged);
        else
            EXPECT_TRUE(logged.empty()) << ovToOsString(logged.front());
    }
}

TEST(OvFsStripEventPartsTest, EventsTakeTheInstalledClock)
{
    OvTestMillisClock clock(123456);
    EXPECT_EQ(123456, OvFsEvent().time);
}

} // namespace
