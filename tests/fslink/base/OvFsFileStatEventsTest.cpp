// What the file status helpers declare for the watcher against what the real
// change monitor reports: registered in the event filter, every report is
// consumed, no registration is left waiting and nothing reaches the
// consolidator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "OvFsFileStat.h"
#include "OvTempDir.h"
#include "OvTestDeclaredEvents.h"

namespace {

// Runs each status helper on a real file while the monitor watches, and compares what the helper
// declared with what was reported. A case holds the mode the file starts with and an operation
// that fills the declared changes and tells whether it did its work. OvTestDeclaredEvents::run
// calls the operation and returns the outcome, on which the checks are made. The second test
// covers the opposite side, a call that has nothing to change and so must declare nothing.
struct DeclaredCase {
    const char* what;
    mode_t before;
    std::function<bool(const OvString& file, ovplatform::DeclaredChanges& declared)> operation;
};

// Success requires a real change as well as kOk; otherwise a call that did nothing would pass as
// an operation with events to match.
bool setReadOnlyDeclared(const OvString& file, ovplatform::DeclaredChanges& declared)
{
    bool changed = false;
    return OvFsFileStat::applyAttributes(file, 0x81, changed, declared) == OvFsFileStat::kOk && changed;
}

bool setTimeDeclared(const OvString& file, ovplatform::DeclaredChanges& declared)
{
    return OvFsFileStat::setLastWriteTime(file, 1234567890, declared) == OvFsFileStat::kOk;
}

} // namespace

TEST(OvFsFileStatEventsTest, DeclaredChangesAreExactlyWhatTheMonitorReports)
{
    OvTestDeclaredEvents watched;
    ASSERT_TRUE(watched.ready());
    // The starting mode makes each operation change something: 0644 where read-only is set, 0444
    // where it is cleared.
    const std::vector<DeclaredCase> cases = {
        {"read-only set", 0644, setReadOnlyDeclared},
        {"read-only cleared through the attribute word", 0444,
         [](const OvString& file, ovplatform::DeclaredChanges& declared) {
             bool changed = false;
             return OvFsFileStat::applyAttributes(file, 0x80, changed, declared) == OvFsFileStat::kOk && changed;
         }},
        {"read-only cleared before a write", 0444,
         [](const OvString& file, ovplatform::DeclaredChanges& declared) {
             // Passed by reference and must contain the read-only bit, since clearReadOnly does
             // nothing for a word without it.
             uint32_t attributes = 0x81;
             return OvFsFileStat::clearReadOnly(attributes, file, declared);
         }},
        {"time set", 0644, setTimeDeclared},
        {"read-only and time set back to back", 0644,
         [](const OvString& file, ovplatform::DeclaredChanges& declared) {
             // The time is set on a file that is already read-only, which works because setting
             // times takes ownership and not write permission.
             return setReadOnlyDeclared(file, declared) && setTimeDeclared(file, declared);
         }},
    };
    // Gives each case a file of its own, f1, f2 and so on, so that a report can belong to one case
    // only.
    int n = 0;
    for (const DeclaredCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the run: its own events are not the case's.
        const std::string name = "f" + std::to_string(++n);
        ovTestWriteFile(watched.path(name), "content");
        ASSERT_EQ(0, ::chmod(watched.path(name).c_str(), c.before));
        const OvTestDeclaredEvents::Outcome out = watched.run(
            [&](ovplatform::DeclaredChanges& declared) { return c.operation(ovFromOsString(watched.path(name)), declared); });
        EXPECT_TRUE(out.succeeded);
        // A lower bound, since the back-to-back case makes two changes in one run.
        EXPECT_GE(out.declared, 1u);
        // Two changes of one file read together are one report.
        EXPECT_EQ(std::vector<std::string>{"edit|data " + watched.eventPath(name)}, out.reported);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(out.passed.empty()) << out.passed.front();
        EXPECT_EQ(0u, out.expectationsLeft);
    }
}

TEST(OvFsFileStatEventsTest, WhatChangesNothingDeclaresNothing)
{
    OvTestDeclaredEvents watched;
    ASSERT_TRUE(watched.ready());
    ovTestWriteFile(watched.path("f"), "content");
    ASSERT_EQ(0, ::chmod(watched.path("f").c_str(), 0444));
    const OvTestDeclaredEvents::Outcome out = watched.run([&](ovplatform::DeclaredChanges& declared) {
        // Starts as true so that the call has to reset it.
        bool changed = true;
        // Read-only already, hidden and encryption cannot be set here.
        return OvFsFileStat::applyAttributes(ovFromOsString(watched.path("f")), 0x4083, changed, declared) ==
                   OvFsFileStat::kOk && !changed;
    });
    EXPECT_TRUE(out.succeeded);
    EXPECT_EQ(0u, out.declared);
    EXPECT_TRUE(out.reported.empty()) << out.reported.front();
    EXPECT_EQ(0u, out.expectationsLeft);
}
