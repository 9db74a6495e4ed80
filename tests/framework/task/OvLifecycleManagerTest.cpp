/*
 * Drives OvLifecycleManager with recording listeners and checks the result of an operation, the
 * state it leaves, and which listeners ran in what order. The listeners of one manager append to a
 * single shared call log, so the order across listeners is visible and not just the calls of each.
 * A result of 0 means the operation was carried out, 1 that it was refused in the current state,
 * and 2 that a listener threw. The tests work on managers of their own, so no state passes from
 * one to the next.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "OvException.h"
#include "OvLifecycleListener.h"
#include "OvLifecycleManager.h"
#include "OvLog.h"
#include "OvTestLogCapture.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"test.lifecycle");

using CallLog = std::vector<std::string>;

class Recorder : public OvLifecycleListener {
public:
    // throwOn: the operation that throws ("" for none); ovException picks the
    // kind of exception.
    Recorder(const std::string& name, CallLog* log, const std::string& throwOn = "", bool ovException = true)
        : OvLifecycleListener(ovWiden(name.c_str())), m_tag(name), m_log(log), m_throwOn(throwOn),
          m_ovException(ovException)
    {
    }
    void initialize() override { call("initialize"); }
    void start() override { call("start"); }
    void stop() override { call("stop"); }
    void cleanup() override { call("cleanup"); }

private:
    // The call is logged before the throw, so a failing listener still shows up: with throwOn
    // "start", listener B leaves "start B" in the log and then throws.
    void call(const std::string& op)
    {
        m_log->push_back(op + " " + m_tag);
        if (op != m_throwOn)
            return;
        if (m_ovException)
            OV_THROW(OvIoException(L"listener broke"));
        throw std::runtime_error("not ours");
    }
    std::string m_tag;
    // Not owned: the log must outlive the listener.
    CallLog* m_log;
    std::string m_throwOn;
    bool m_ovException;
};

// One manager runs through the whole table, so a row starts from the state the row before it left;
// rows cannot be reordered or dropped on their own.
TEST(OvLifecycleManagerTest, StateTableOfTheFourOperations)
{
    CallLog log;
    Recorder a("A", &log), b("B", &log), c("C", &log);
    OvLifecycleManager m;
    for (Recorder* r : {&a, &b, &c})
        m.addListener(r);

    struct Step {
        int (OvLifecycleManager::*op)();
        int result;
        int state;
        CallLog calls;
    };
    // Refused rows (result 1) expect the old state and no calls. Listeners are stopped last to
    // first; the other operations go in the order the listeners were added.
    const Step steps[] = {
        {&OvLifecycleManager::cleanup, 1, OvLifecycleManager::UNINITIALIZED, {}},
        {&OvLifecycleManager::start, 1, OvLifecycleManager::UNINITIALIZED, {}},
        {&OvLifecycleManager::initialize, 0, OvLifecycleManager::INITIALIZED,
         {"initialize A", "initialize B", "initialize C"}},
        {&OvLifecycleManager::initialize, 1, OvLifecycleManager::INITIALIZED, {}},
        {&OvLifecycleManager::start, 0, OvLifecycleManager::STARTED, {"start A", "start B", "start C"}},
        {&OvLifecycleManager::start, 1, OvLifecycleManager::STARTED, {}},
        {&OvLifecycleManager::cleanup, 1, OvLifecycleManager::STARTED, {}},
        {&OvLifecycleManager::stop, 0, OvLifecycleManager::STOPPED, {"stop C", "stop B", "stop A"}},
        {&OvLifecycleManager::start, 0, OvLifecycleManager::STARTED, {"start A", "start B", "start C"}},
        {&OvLifecycleManager::stop, 0, OvLifecycleManager::STOPPED, {"stop C", "stop B", "stop A"}},
        {&OvLifecycleManager::cleanup, 0, OvLifecycleManager::CLEANED_UP,
         {"cleanup A", "cleanup B", "cleanup C"}},
        // The list is empty after cleanup: nobody is stopped any more.
        {&OvLifecycleManager::stop, 0, OvLifecycleManager::STOPPED, {}},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        log.clear();
        EXPECT_EQ((m.*s.op)(), s.result);
        EXPECT_EQ(m.getState(), s.state);
        EXPECT_EQ(log, s.calls);
    }
    EXPECT_EQ(m.getListenerCount(), 0u);
}

TEST(OvLifecycleManagerTest, ThrowingListenerFailsTheManager)
{
    struct Case {
        const char* op;
        bool ovException;
        const wchar_t* logged;
        CallLog calls; // of the failing operation
    };
    // The thrower B sits in the middle, so the expected calls show that the pass ends at the
    // throw: C is not started after B, and in the reverse order of stop A is not reached.
    const Case cases[] = {
        {"initialize", true, L"initialize(): OvException exception thrown: OvIoException: listener broke",
         {"initialize A", "initialize B"}},
        {"start", true, L"start(): OvException exception thrown: OvIoException: listener broke",
         {"start A", "start B"}},
        {"start", false, L"start(): non-OvException exception thrown", {"start A", "start B"}},
        {"stop", true, L"stop(): OvException exception thrown: OvIoException: listener broke", {"stop C", "stop B"}},
        {"cleanup", false, L"cleanup(): non-OvException exception thrown", {"cleanup A", "cleanup B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.ovException ? " OvException" : " other"));
        CallLog log;
        Recorder a("A", &log), b("B", &log, c.op, c.ovException), cc("C", &log);
        OvLifecycleManager m;
        for (Recorder* r : {&a, &b, &cc})
            m.addListener(r);
        const std::string op = c.op;
        // Brings the manager to the state the failing operation needs: "cleanup" runs initialize,
        // start and stop first, "start" only initialize. B does not throw here, because it throws
        // on its own operation alone.
        if (op != "initialize")
            ASSERT_EQ(m.initialize(), 0);
        if (op == "stop" || op == "cleanup")
            ASSERT_EQ(m.start(), 0);
        if (op == "cleanup")
            ASSERT_EQ(m.stop(), 0);

        // The capture starts and the call log is cleared only after the setup, so the checks below
        // see the failing operation alone.
        OvTestLogCapture capture(ovGetLogger(L"framework.lifecycle"), 5);
        log.clear();
        int result = -1;
        if (op == "initialize")
            result = m.initialize();
        else if (op == "start")
            result = m.start();
        else if (op == "stop")
            result = m.stop();
        else
            result = m.cleanup();
        EXPECT_EQ(result, 2);
        EXPECT_EQ(m.getState(), OvLifecycleManager::FAILED);
        EXPECT_EQ(log, c.calls);
        bool found = false;
        // The line must begin with the source file and contain the message; what stands between
        // the two is left open.
        for (const OvString& line : capture.messages())
            found = found || (line.find(c.logged) != OvString::npos && line.find(L"OvLifecycleManager.cpp:") == 0);
        EXPECT_TRUE(found);

        // From failed only stop does anything.
        log.clear();
        EXPECT_EQ(m.start(), 1);
        EXPECT_EQ(m.cleanup(), 1);
        EXPECT_TRUE(log.empty());
        // In the "stop" case B throws again here, so only the first entry, written before B's
        // turn, holds for every case.
        m.stop();
        EXPECT_EQ(log.front(), "stop C");
    }
}

TEST(OvLifecycleManagerTest, WrongStateIsLogged)
{
    // A fresh manager is uninitialized, so its cleanup is refused; the refusal must also leave a
    // message, not just the result 1.
    OvTestLogCapture capture(ovGetLogger(L"framework.lifecycle"), 6);
    OvLifecycleManager m;
    EXPECT_EQ(m.cleanup(), 1);
    bool found = false;
    for (const OvString& line : capture.messages())
        found = found || line.find(L"cleanup() called when not in STOPPED state") != OvString::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(OvLifecycleManager::instance(), OvLifecycleManager::instance());
}

} // namespace
