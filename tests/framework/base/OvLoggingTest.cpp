/*
 * Checks the logging and exception layer through its visible results: logger names and level
 * inheritance, formatted lines, dispatch to appenders, message capacity, and the line a throw
 * macro leaves behind. The cases that log fetch a logger by name, attach a capture for a scope,
 * write, and compare the captured text. Loggers and their manager are shared by the whole process,
 * so the cases keep to separate logger names and put the clock, format settings and default
 * appender back before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "OvException.h"
#include "OvLog.h"
#include "OvLogAppender.h"
#include "OvTestLogCapture.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"test.logging");

// 7 December 2008, 14:05:09.123 in UTC.
int64_t fixedClock() { return 1228658709123LL; }
// Four digits, so the fixed format's five-wide thread field shows one blank ([ 4242]) while the
// default format shows none.
uint32_t fixedThread() { return 4242; }

// Makes formatted lines reproducible for one scope: time zone, clock and thread id are fixed on
// entry, and the two sources are set back to null on exit.
class PinnedClock {
public:
    PinnedClock()
    {
        // The expected 14:05:09 is local time in UTC. tzset makes the C library take up the
        // changed TZ, which localtime_r need not do by itself.
        setenv("TZ", "UTC", 1);
        tzset();
        OvLogManager::instance().setClock(&fixedClock);
        OvLogManager::instance().setThreadIdSource(&fixedThread);
    }
    ~PinnedClock()
    {
        OvLogManager::instance().setClock(nullptr);
        OvLogManager::instance().setThreadIdSource(nullptr);
    }
};

} // namespace

TEST(OvLogManagerTest, GetLoggerCreatesAncestorsFirst)
{
    OvLogger* c = ovGetLogger(L"alpha.beta.gamma");
    ASSERT_NE(c->getParent(), nullptr);
    EXPECT_EQ(c->getParent()->getName(), L"alpha.beta");
    EXPECT_EQ(c->getParent()->getParent()->getName(), L"alpha");
    EXPECT_EQ(c->getParent()->getParent()->getParent(), OvLogManager::instance().getRoot());
    // Pointer equality: asking for the middle name finds the logger made on the way to gamma
    // instead of making a second one.
    EXPECT_EQ(ovGetLogger(L"alpha.beta"), c->getParent());
    EXPECT_EQ(OvLogManager::instance().getRoot()->getName(), L"main");
}

TEST(OvLoggerTest, LevelTableAndInheritance)
{
    struct Case { int value; const wchar_t* name; };
    const Case table[] = {{0, L"none"}, {4, L"notice"}, {5, L"error"}, {6, L"info"},
                          {11, L"trace_timing"}, {12, L"undefined"}, {-7, L"undefined"}};
    for (const Case& c : table)
        EXPECT_STREQ(OvLogger::levelName(c.value), c.name) << c.value;
    EXPECT_EQ(OvLogger::levelFromString(L"debug2"), 8);
    EXPECT_EQ(OvLogger::levelFromString(L"7"), 7);
    EXPECT_EQ(OvLogger::levelFromString(L"loud"), -1);

    OvLogger* l = ovGetLogger(L"inherit.child");
    OvLogger* p = l->getParent();
    // Neither logger has a level of its own yet, so the root's applies; the parent's 9 then
    // overrides it, and the child's own 2 overrides both.
    EXPECT_EQ(l->getEffectiveLevel(), OvLogManager::instance().getRoot()->getEffectiveLevel());
    p->setLevel(9);
    EXPECT_EQ(l->getEffectiveLevel(), 9);
    l->setLevel(2);
    EXPECT_EQ(l->getEffectiveLevel(), 2);
    l->setLevel(-1);
    p->setLevel(-1);
}

TEST(OvLoggerTest, NoticeSuppressesErrorInfoEmitsIt)
{
    OvLogger* l = ovGetLogger(L"levels.test");
    {
        // Numbers grow with verbosity: a threshold of 4 drops a level 5 line, while 6 lets 5
        // through and drops 7.
        OvTestLogCapture cap(l, 4);
        OV_LOG_NOPOS(l, 5, L"hidden");
        EXPECT_TRUE(cap.lines().empty());
    }
    {
        OvTestLogCapture cap(l, 6);
        OV_LOG_NOPOS(l, 5, L"shown");
        OV_LOG_NOPOS(l, 7, L"too verbose");
        EXPECT_EQ(cap.messages(), std::vector<OvString>{L"shown"});
    }
}

TEST(OvLoggerTest, SevereMessagesCarrySourcePosition)
{
    OvLogger* l = ovGetLogger(L"position.test");
    OvTestLogCapture cap(l, 6);
    OV_LOG(l, 3, L"disk " << 7);
    OV_LOG(l, 6, L"info text");
    auto m = cap.messages();
    ASSERT_EQ(m.size(), 2u);
    // rfind with start 0 can match at index 0 alone, so this is a prefix test that leaves the line
    // number open.
    EXPECT_EQ(m[0].rfind(L"OvLoggingTest.cpp:", 0), 0u) << m[0];
    EXPECT_NE(m[0].find(L" disk 7"), OvString::npos);
    EXPECT_EQ(m[1], L"info text");
}

TEST(OvLoggerTest, DefaultFormatLine)
{
    PinnedClock pin;
    OvLogger* l = ovGetLogger(L"fmt.default");
    l->setIncludeThreadId(OvLogger::FlagTrue);
    // The last argument is the text length: 5 for hello. Milliseconds follow the year after a
    // colon.
    EXPECT_EQ(l->formatLine(6, L"hello", 5), L"[Sun Dec  7 14:05:09 2008:123] [info] [fmt.default] [4242] [hello]\n");
    // The count is cut to 32 bits: 1228658709123 - 286 * 4294967296 = 298062467.
    l->setTimeFormat(OvLogger::TimeMillis);
    // 1228658709123 mod 2^32
    EXPECT_EQ(l->formatLine(1, L"m", 1), L"[298062467] [critical] [fmt.default] [4242] [m]\n");
    // A field that is switched off disappears together with its brackets, so the line starts at
    // the level.
    l->setTimeFormat(OvLogger::TimeNone);
    l->setIncludeThreadId(OvLogger::FlagNotSet);
    EXPECT_EQ(l->formatLine(42, L"x", 1), L"[undefined] [fmt.default] [x]\n");
    l->setTimeFormat(OvLogger::TimeNotSet);
}

TEST(OvLoggerTest, FixedFormatLinePadsAndShortens)
{
    PinnedClock pin;
    OvLogger* l = ovGetLogger(L"datastore.bdb.database.index.fs_dn_single_parent");
    l->setFixedFormat(OvLogger::FlagTrue);
    l->setIncludeThreadId(OvLogger::FlagTrue);
    // Fixed columns: level right-aligned to 8, name at most 30, thread id to 5. The 48-character
    // name keeps its first 7 characters, then three dots, then its last 20.
    EXPECT_EQ(l->formatLine(5, L"msg", 3),
              L"[12/07/2008@14:05:09:123] [   error] [datasto....fs_dn_single_parent] [ 4242] [msg]\n");
    l->setTimeFormat(OvLogger::TimeMillis);
    EXPECT_EQ(l->formatLine(6, L"m", 1),
              L"[00000000000298062467] [    info] [datasto....fs_dn_single_parent] [ 4242] [m]\n");
    l->setTimeFormat(OvLogger::TimeNotSet);
    l->setFixedFormat(OvLogger::FlagNotSet);
    l->setIncludeThreadId(OvLogger::FlagNotSet);

    const OvString thirty = L"abcdefghij.abcdefghij.abcdefgh";
    ASSERT_EQ(thirty.size(), 30u);
    // Exactly 30 characters still fit, so the name comes back unshortened.
    EXPECT_EQ(OvLogger::shortenName(thirty), thirty);
    EXPECT_EQ(OvLogger::shortenName(L"datastore.bdb.database.index.fs_dn_single_parent"), L"datasto....fs_dn_single_parent");
}

TEST(OvLoggerTest, LineReachesEveryAncestorOnceAndDefaultOnlyWhenUntaken)
{
    OvLogger* child = ovGetLogger(L"dispatch.child");
    OvLogger* parent = child->getParent();
    OvTestLogCapture parentCap(parent, 6);
    OvTestLogCapture childCap(child, 6);
    // Shared, because the manager takes ownership of the appender itself and the test still has to
    // read what it received.
    auto fallback = std::make_shared<std::vector<OvString>>();
    struct Fallback : OvLogAppender {
        std::shared_ptr<std::vector<OvString>> out;
        void append(const OvString& l) override { out->push_back(l); }
    };
    auto fb = std::make_unique<Fallback>();
    fb->out = fallback;
    OvLogManager::instance().setDefaultAppender(std::move(fb));
    OV_LOG_NOPOS(child, 6, L"one");
    EXPECT_EQ(childCap.messages(), std::vector<OvString>{L"one"});
    EXPECT_EQ(parentCap.lines().size(), 1u);
    EXPECT_TRUE(fallback->empty());

    // No capture is attached to this logger, so its line falls through to the default appender.
    OvLogger* lonely = ovGetLogger(L"nobody.listens");
    lonely->log(1, L"to stderr");
    EXPECT_EQ(fallback->size(), 1u);
    OvLogManager::instance().setDefaultAppender(std::make_unique<OvStdStreamAppender>(OvStdStreamAppender::StdErr));
}

TEST(OvLogMsgTest, CapacityCutsSilently)
{
    OvLogMsg msg;
    OvString big(3000, L'x');
    msg << big;
    EXPECT_EQ(msg.length(), OvLogMsg::kCapacity);
    EXPECT_TRUE(msg.bad() || msg.fail());
    EXPECT_EQ(msg.str(), OvString(OvLogMsg::kCapacity, L'x'));
    // The failure state has to go along with the text; a stream still marked as failed would
    // swallow the next insertion.
    msg.clear_text();
    msg << L"again";
    EXPECT_EQ(msg.str(), L"again");
}

TEST(OvExceptionTest, ThrowSiteLogsOnceAtLevelFiveBeforeLeaving)
{
    OvLogger* l = ovGetLogger(L"throw.test");
    {
        OvTestLogCapture cap(l, 4);
        // The threshold silences the log line but not the throw.
        EXPECT_THROW(OV_THROW_L(l, OvIoException(L"quiet")), OvIoException);
        EXPECT_TRUE(cap.lines().empty());
    }
    OvTestLogCapture cap(l, 5);
    int line = 0;
    try {
        // Must stay directly above the throw: the expected position is computed as the next line's
        // number.
        line = __LINE__ + 1;
        OV_THROW_L(l, OvIoException(L"Incomplete Read"));
    } catch (const OvException& e) {
        EXPECT_EQ(e.toString(), L"OvIoException: Incomplete Read");
    }
    auto m = cap.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], L"OvLoggingTest.cpp:" + std::to_wstring(line) + L" THROW: OvIoException: Incomplete Read");
}

TEST(OvExceptionTest, FamilyCatchesAndSystemTexts)
{
    try {
        // Thrown as the derived type and caught as its base, yet the printed name is the derived
        // one.
        throw OvFileException(2);
    } catch (const OvSysException& e) {
        std::wostringstream os;
        os << e;
        EXPECT_EQ(os.str(), L"OvFileException: No such file or directory");
        EXPECT_EQ(e.getCode(), 2);
    }
    try {
        throw OvBdbOutOfLocksException(L"out");
    } catch (const OvDatastoreException& e) {
        EXPECT_EQ(e.getTypeName(), L"OvBdbOutOfLocksException");
    }
    try {
        throw OvConfigParseException(L"bad");
    } catch (const OvConfigException& e) {
        EXPECT_EQ(e.getTypeName(), L"OvConfigParseException");
    }
    EXPECT_EQ(OvSysException(99999).getMessage().rfind(L"Unknown error", 0), 0u);
}

TEST(OvExceptionTest, FormatErrorMessageStripsFinalCrLf)
{
    EXPECT_EQ(formatErrorMessage(2), L"The system cannot find the file specified.");
    EXPECT_EQ(formatErrorMessage(145), L"The directory is not empty.");
    EXPECT_EQ(formatErrorMessage(0x7FFF1234u), L"");
}
