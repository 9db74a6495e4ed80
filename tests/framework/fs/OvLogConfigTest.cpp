/*
 * Loads small log_manager sections through the real configuration manager and checks what they do
 * to the process-wide loggers: levels, flags, the exact text of the log files and the wording of
 * errors. The fixture points DataDirectory at a temporary directory and pins the thread id before
 * each test, then undoes the logger settings afterwards, because the loggers outlive a single
 * test. The last test forks, since the closing line of a log is written only while a process shuts
 * down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvLogAppender.h"
#include "OvProtocolCore.h"
#include "OvTempDir.h"
#include "OvTestException.h"

namespace {

// A constant id lets the expected log lines contain a literal [77].
uint32_t pinnedThread() { return 77; }

// The version is streamed as wide text and then narrowed, because the log file is read back into a
// std::string.
std::string versionText()
{
    std::wostringstream os;
    os << OvProtocolCore::getVersion();
    return ovToOsString(os.str());
}

// Loads configuration files into the real managers and puts the loggers it
// touched back to their unconfigured state afterwards.
class OvLogConfigTest : public ::testing::Test {
protected:
    OvTempDir dir;
    OvConfigManager& config = OvConfigManager::instance();
    OvLogManager& logs = OvLogManager::instance();

    void SetUp() override
    {
        // Must be set before any load, as the file names in the sections contain ${DataDirectory}.
        config.setProperties(L"DataDirectory=" + dir.wpath());
        logs.setThreadIdSource(&pinnedThread);
    }
    void TearDown() override
    {
        logs.setThreadIdSource(nullptr);
        // The appenders write into this test's directory and the levels would carry over into
        // later tests, so both are dropped on every logger. Level -1 means that the logger
        // inherits.
        logs.forEachLogger([](OvLogger& l) {
            l.removeAllAppenders();
            l.setLevel(-1);
            l.setTimeFormat(OvLogger::TimeNotSet);
            l.setFixedFormat(OvLogger::FlagNotSet);
            l.setIncludeName(OvLogger::FlagNotSet);
            l.setIncludeLevel(OvLogger::FlagNotSet);
            l.setIncludeThreadId(OvLogger::FlagNotSet);
        });
        // Comes after the loop so that the root ends with a concrete level: it is where
        // inheritance stops.
        logs.getRoot()->setLevel(5);
    }

    OvString writeConf(const std::string& name, const std::string& section)
    {
        ovTestWriteFile(dir.file(name), "<?xml version=\"1.0\"?>\n<conf>\n" + section + "</conf>\n");
        return dir.wfile(name);
    }
};

} // namespace

TEST_F(OvLogConfigTest, SectionSetsLevelsFormatsAndFileAppenders)
{
    const OvString path = writeConf("sdk.conf",
        "<log_manager level=\"info\" include_thread_id=\"true\" time_format=\"none\">\n"
        "  <appender type=\"file\" file_name=\"${DataDirectory}/ov1.log\"/>\n"
        "  <logger name=\"cfgtest.own\" level=\"debug1\" include_level=\"false\">\n"
        "    <appender type=\"file\" file_name=\"${DataDirectory}/own.log\" max_size=\"0\"/>\n"
        "  </logger>\n"
        "  <logger name=\"cfgtest.plain\" fixed_format=\"undefined\"/>\n"
        "</log_manager>\n");
    OvLogger* own = ovGetLogger(L"cfgtest.own");
    OvLogger* plain = ovGetLogger(L"cfgtest.plain");
    // Both levels are set to values that the file does not contain, so the checks below can only
    // pass if the load replaced them: 2 becomes 7 (debug1) and 9 becomes -1.
    own->setLevel(2);
    plain->setLevel(9);
    config.load(path);

    OvLogger* root = logs.getRoot();
    EXPECT_EQ(root->getLevel(), 6);
    EXPECT_EQ(root->getIncludeThreadId(), OvLogger::FlagTrue);
    // The section leaves include_name out, so the flag stays unset; the lines below still show the
    // logger name.
    EXPECT_EQ(root->getIncludeName(), OvLogger::FlagNotSet);
    EXPECT_EQ(own->getLevel(), 7);
    // A logger element without a level inherits again (the reset cleared 9).
    EXPECT_EQ(plain->getLevel(), -1);
    EXPECT_EQ(plain->getEffectiveLevel(), 6);
    EXPECT_EQ(plain->getFixedFormat(), OvLogger::FlagNotSet);

    // The level is tested at the logger that is called, not again at its parents: own admits 7,
    // and the line also reaches the root's file although the root stands at 6. The plain logger
    // inherits 6, so it drops 7 and passes 6.
    OV_LOG_NOPOS(own, 7, L"to both files");
    OV_LOG_NOPOS(plain, 7, L"filtered out");
    OV_LOG_NOPOS(plain, 6, L"root only");

    const std::string main = ovTestReadFile(dir.file("ov1.log"));
    // Stops after the colon so that the source line number in the header is not pinned. Searching
    // backwards from position 0 makes rfind a pure prefix test.
    const std::string started = "[critical] [main] [77] [OvLogManagerConfig.cpp:";
    ASSERT_EQ(main.rfind(started, 0), 0u) << main;
    const size_t firstEnd = main.find('\n');
    EXPECT_NE(main.substr(0, firstEnd).find(" LOGGING STARTS version " + versionText() + "]"), std::string::npos)
        << main;
    // The line from own has no [info]-style prefix even in the root's file, so
    // include_level="false" follows the logger and not the appender.
    EXPECT_EQ(main.substr(firstEnd + 1),
              "[cfgtest.own] [77] [to both files]\n"
              "[info] [cfgtest.plain] [77] [root only]\n");
    EXPECT_EQ(ovTestReadFile(dir.file("own.log")), "[cfgtest.own] [77] [to both files]\n");

    // A second load resets and reconfigures: no appender is kept twice.
    config.load(OvString(), false, true);
    OV_LOG_NOPOS(own, 6, L"once");
    // A duplicated appender would write "once" twice. The earlier line is still there, so
    // configuring the file again appends to it.
    EXPECT_EQ(ovTestReadFile(dir.file("own.log")), "[cfgtest.own] [77] [to both files]\n[cfgtest.own] [77] [once]\n");

    // Without a log_manager section the running loggers stay as they are.
    config.load(writeConf("other.conf", "<something/>\n"));
    EXPECT_EQ(root->appenderCount(), 1u);
    EXPECT_EQ(own->appenderCount(), 1u);
    EXPECT_EQ(own->getLevel(), 7);
}

TEST_F(OvLogConfigTest, InvalidSectionsFailWithPositionedMessages)
{
    struct Case {
        const char* section;
        const wchar_t* element;
        // Counted from 1, this is the position of the '>' that ends the offending element's start
        // tag. For <log_manager level="loud"/> that is 12 + 7 + 6 + 2 = 27.
        int column;
        OvString text;
    };
    const Case cases[] = {
        {"<log_manager level=\"loud\"/>", L"log_manager", 27, L"Invalid logger level: loud"},
        {"<log_manager time_format=\"short\"/>", L"log_manager", 34, L"Invalid logger time_format: short"},
        {"<log_manager include_name=\"yes\"/>", L"log_manager", 33, L"Invalid logger include_name: yes"},
        {"<log_manager><logger level=\"info\"/></log_manager>", L"logger", 35,
         L"Required attribute not found: name"},
        {"<log_manager><logger name=\"a.b\" fixed_format=\"1\"/></log_manager>", L"logger", 50,
         L"Invalid logger fixed_format: 1"},
        {"<log_manager><appender/></log_manager>", L"appender", 24, L"Required attribute not found: type"},
        {"<log_manager><appender type=\"pipe\"/></log_manager>", L"appender", 36, L"Invalid appender type: pipe"},
        {"<log_manager><appender type=\"file\"/></log_manager>", L"appender", 36,
         L"Required attribute not found: file_name"},
        {"<log_manager><appender type=\"file\" file_name=\"x.log\" max_size=\"10MB\"/></log_manager>", L"appender",
         70, L"Invalid max_size value 10MB\n"},
    };
    for (const Case& c : cases) {
        const OvString path = writeConf("bad.conf", std::string(c.section) + "\n");
        const OvString expected = L"Invalid config element: " + OvString(c.element) + L" (" + path +
                                  L": line 3, column " + std::to_wstring(c.column) + L"): " + c.text;
        EXPECT_EQ(ovTestMessageOf<OvConfigElementException>([&] { config.load(path); }), expected) << c.section;
    }
}

TEST_F(OvLogConfigTest, LastLineOfTheLogIsLoggingEndsEvenWithAThreadStillLogging)
{
    const OvString path = writeConf("sdk.conf",
        "<log_manager level=\"info\" time_format=\"none\">\n"
        "  <appender type=\"file\" file_name=\"${DataDirectory}/ov1.log\"/>\n"
        "</log_manager>\n");
    // The child gets its own copy of the managers, so its load and its shutdown leave the loggers
    // of the test process alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stays 1 unless the whole block succeeds. The catch-all keeps an exception from
        // travelling up into the child's copy of the test runner.
        int code = 1;
        try {
            OvConfigManager::instance().load(path);
            OV_LOG_NOPOS(OvLogManager::instance().getRoot(), 6, L"working");
            // A thread that outlives main, as the process-wide pools' workers
            // do, keeps logging while the static objects are destroyed.
            OvLogger* busy = OvLogManager::instance().getLogger(L"exit.busy");
            std::thread([busy] {
                for (;;)
                    OV_LOG_NOPOS(busy, 6, L"still here");
            }).detach();
            // Gives the detached thread time to start, so that it is logging when the exit begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            code = 0;
        } catch (...) {
        }
        std::exit(code); // runs the static destructors, the log manager's last
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, for example a crash while the static objects were being
    // destroyed.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string text = ovTestReadFile(dir.file("ov1.log"));
    EXPECT_NE(text.find("LOGGING STARTS version "), std::string::npos);
    const std::string last = "[critical] [main] [LOGGING ENDS]\n";
    ASSERT_GE(text.size(), last.size());
    // Compares the very end of the file, so a single "still here" line after the closing one fails
    // the test.
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    EXPECT_NE(text.find("[info] [main] [working]\n"), std::string::npos);
}
