// The process-wide registry of loggers by category name. Created on first use
// and kept until the process ends, so that threads still running during exit
// can log safely; at exit it writes "LOGGING ENDS" and detaches every appender.
// As the configuration listener "OvLogManager" it takes the loggers' levels,
// formats and appenders from the "log_manager" section.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvLogger.h"

class OvConfigElement;
class OvLogAppender;

class OvLogManager : public OvConfigListener {
public:
    static OvLogManager& instance();

    // The logger of a dotted name, created with its missing ancestors.
    OvLogger* getLogger(const OvString& name);
    OvLogger* getLogger(const wchar_t* name) { return getLogger(OvString(name)); }
    OvLogger* getRoot() { return m_root.get(); }

    // Calls f for every logger (root first) under the manager's lock.
    template <class F> void forEachLogger(F f)
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
        f(*m_root);
        for (auto& entry : m_loggers)
            f(*entry.second);
    }

    ACE_Recursive_Thread_Mutex& lock() { return m_lock; }

    // Takes a line that no appender on the logger's path took.
    void appendDefault(const OvString& line);

    // Sources of the wall clock (milliseconds since 1970) and of the thread id
    // used when lines are formatted; replaceable so that tests can pin them.
    using ClockFn = int64_t (*)();
    using ThreadIdFn = uint32_t (*)();
    void setClock(ClockFn fn);
    void setThreadIdSource(ThreadIdFn fn);
    int64_t nowMillis() const;
    uint32_t threadId() const;

    // Replaces the default appender (standard error); for tests.
    void setDefaultAppender(std::unique_ptr<OvLogAppender> appender);

    // Without a "log_manager" child of root nothing changes. Otherwise every
    // logger loses its appenders and level, and the section sets them again;
    // an invalid item throws OvConfigElementException, keeping what was set
    // before it. Compiled with the file module (OvLogManagerConfig.cpp), which
    // reads the configuration tree and builds the file appenders it names;
    // logging itself sits below both.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override;

    // Writes "LOGGING ENDS" and detaches and destroys every appender; run once
    // at process exit. Lines logged later go nowhere.
    void endLogging();

    ~OvLogManager() override;

private:
    OvLogManager();
    void configureLogger(OvLogger& logger, const OvConfigElement& element);

    ACE_Recursive_Thread_Mutex m_lock;
    std::unique_ptr<OvLogger> m_root;
    std::unordered_map<OvString, std::unique_ptr<OvLogger>> m_loggers;
    // Its own lock, not the manager's: lines reach it with logger locks held,
    // while configuration takes the manager's lock before logger locks.
    ACE_Recursive_Thread_Mutex m_defaultLock;
    std::unique_ptr<OvLogAppender> m_defaultAppender;
    std::atomic<ClockFn> m_clock;
    std::atomic<ThreadIdFn> m_threadId;
};

// Shorthand used by every class to obtain its s_plog at static initialisation.
inline OvLogger* ovGetLogger(const wchar_t* name) { return OvLogManager::instance().getLogger(name); }
