// A named logger of one dotted category ("datastore.query"). Loggers form a
// tree by name; unset settings inherit from the parent. Owned by the log
// manager and never deleted before it; any thread may log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvString.h"

class OvLogAppender;

class OvLogger {
public:
    enum TimeFormat { TimeNotSet = 0, TimeNone = 1, TimeFull = 2, TimeMillis = 3 };
    enum Flag { FlagFalse = 0, FlagTrue = 1, FlagNotSet = 2 };

    OvLogger(const OvString& name, OvLogger* parent, int level = -1);
    ~OvLogger();
    OvLogger(const OvLogger&) = delete;
    OvLogger& operator=(const OvLogger&) = delete;

    const OvString& getName() const { return m_name; }
    OvLogger* getParent() const { return m_parent; }

    // Effective values: the first ancestor (self included) that has the value
    // set, else the default. Lock-free so that disabled call sites stay cheap.
    int getEffectiveLevel() const;
    int getEffectiveTimeFormat() const;
    bool getEffectiveFixedFormat() const;
    bool getEffectiveIncludeLevel() const;
    bool getEffectiveIncludeName() const;
    bool getEffectiveIncludeThreadId() const;

    int getLevel() const { return m_level.load(std::memory_order_relaxed); }
    int getTimeFormat() const { return m_timeFormat.load(std::memory_order_relaxed); }
    int getFixedFormat() const { return m_fixedFormat.load(std::memory_order_relaxed); }
    int getIncludeName() const { return m_includeName.load(std::memory_order_relaxed); }
    int getIncludeLevel() const { return m_includeLevel.load(std::memory_order_relaxed); }
    int getIncludeThreadId() const { return m_includeThreadId.load(std::memory_order_relaxed); }
    void setLevel(int level) { m_level.store(level, std::memory_order_relaxed); }
    void setTimeFormat(int format) { m_timeFormat.store(format, std::memory_order_relaxed); }
    void setFixedFormat(int flag) { m_fixedFormat.store(flag, std::memory_order_relaxed); }
    void setIncludeName(int flag) { m_includeName.store(flag, std::memory_order_relaxed); }
    void setIncludeLevel(int flag) { m_includeLevel.store(flag, std::memory_order_relaxed); }
    void setIncludeThreadId(int flag) { m_includeThreadId.store(flag, std::memory_order_relaxed); }

    // Appenders are owned by the logger.
    void addAppender(std::unique_ptr<OvLogAppender> appender);
    void removeAllAppenders();
    // Detaches one appender and hands it back (null when it is not attached).
    std::unique_ptr<OvLogAppender> removeAppender(OvLogAppender* appender);
    size_t appenderCount() const;
    // Runs f on each appender under the logger's lock.
    template <class F> void forEachAppender(F f)
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
        for (auto& a : m_appenders)
            f(*a);
    }

    // Formats one line and hands it to this logger's appenders and those of
    // every ancestor. Does not test the level: call sites do that first.
    void log(int level, const OvString& message);
    void log(int level, const wchar_t* message);

    // Builds the line exactly as log() would, without dispatching it.
    OvString formatLine(int level, const wchar_t* message, size_t length) const;

    // The level table: name of a value ("undefined" for values outside it) and
    // the value of a name or decimal number (-1 when neither).
    static const wchar_t* levelName(int level);
    static int levelFromString(const OvString& text);

    // The 30-column form of a logger name under fixed format.
    static OvString shortenName(const OvString& name);

private:
    friend class OvLogManager;
    bool dispatch(const OvString& line, bool taken);

    OvString m_name;
    OvLogger* m_parent;
    std::atomic<int> m_level;
    std::atomic<int> m_timeFormat{TimeNotSet};
    std::atomic<int> m_fixedFormat{FlagNotSet};
    std::atomic<int> m_includeName{FlagNotSet};
    std::atomic<int> m_includeLevel{FlagNotSet};
    std::atomic<int> m_includeThreadId{FlagNotSet};
    mutable ACE_Recursive_Thread_Mutex m_lock;
    std::vector<std::unique_ptr<OvLogAppender>> m_appenders;
};

// Base name of a source path: the text after the last '\' or '/'.
const char* getBaseFileName(const char* path);
OvString getBaseFileName(const OvString& path);
