/*
 * Formats log lines and hands them to appenders along a tree of loggers. A log call builds one
 * line from the settings in effect, then dispatch walks from this logger to the root and gives the
 * line to each appender on the way; if there was none, the manager's default appender gets it. A
 * setting left unset is inherited from the nearest ancestor that has it. Settings are atomics read
 * without the lock, while m_lock guards the appender list. The log methods write whatever level
 * they are given, so filtering by getEffectiveLevel is up to the caller.
 */
#include "OvLogger.h"

#include <cstring>
#include <ctime>
#include <cwchar>
#include <iomanip>

#include "OvLogAppender.h"
#include "OvLogManager.h"
#include "OvLogMsg.h"

namespace {

struct LevelEntry {
    int value;
    const wchar_t* name;
};

// Searched in order; the last row is the end mark and the name printed for a
// value outside the table.
const LevelEntry kLevels[] = {
    {0, L"none"},    {1, L"critical"}, {2, L"severe"}, {3, L"warning"},
    {4, L"notice"},  {5, L"error"},    {6, L"info"},   {7, L"debug1"},
    {8, L"debug2"},  {9, L"debug3"},   {10, L"trace"}, {11, L"trace_timing"},
    {-1, L"undefined"},
};

// Walks towards the root until get returns something other than notSet; dflt applies when the root
// is unset too. If "a.b" is unset and "a" has TimeMillis, "a.b" uses TimeMillis.
template <class Get>
int effective(const OvLogger* logger, int notSet, int dflt, Get get)
{
    for (const OvLogger* l = logger; l; l = l->getParent()) {
        int v = get(l);
        if (v != notSet)
            return v;
    }
    return dflt;
}

} // namespace

OvLogger::OvLogger(const OvString& name, OvLogger* parent, int level)
    : m_name(name), m_parent(parent), m_level(level)
{
}

OvLogger::~OvLogger() = default;

// -1 marks an unset level, so 0 (none) counts as a setting and ends the search; 5 (error) applies
// if the root is unset too.
int OvLogger::getEffectiveLevel() const
{
    for (const OvLogger* l = this; l; l = l->m_parent) {
        int v = l->m_level.load(std::memory_order_relaxed);
        if (v != -1)
            return v;
    }
    return 5;
}

int OvLogger::getEffectiveTimeFormat() const
{
    return effective(this, TimeNotSet, TimeFull,
                     [](const OvLogger* l) { return l->m_timeFormat.load(std::memory_order_relaxed); });
}

bool OvLogger::getEffectiveFixedFormat() const
{
    return effective(this, FlagNotSet, FlagFalse,
                     [](const OvLogger* l) { return l->m_fixedFormat.load(std::memory_order_relaxed); }) == FlagTrue;
}

bool OvLogger::getEffectiveIncludeLevel() const
{
    return effective(this, FlagNotSet, FlagTrue,
                     [](const OvLogger* l) { return l->m_includeLevel.load(std::memory_order_relaxed); }) == FlagTrue;
}

bool OvLogger::getEffectiveIncludeName() const
{
    return effective(this, FlagNotSet, FlagTrue,
                     [](const OvLogger* l) { return l->m_includeName.load(std::memory_order_relaxed); }) == FlagTrue;
}

bool OvLogger::getEffectiveIncludeThreadId() const
{
    return effective(this, FlagNotSet, FlagFalse,
                     [](const OvLogger* l) { return l->m_includeThreadId.load(std::memory_order_relaxed); }) == FlagTrue;
}

void OvLogger::addAppender(std::unique_ptr<OvLogAppender> appender)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    m_appenders.push_back(std::move(appender));
}

void OvLogger::removeAllAppenders()
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    m_appenders.clear();
}

// Hands ownership back to the caller, or returns null when this logger does not hold the appender;
// parents are not searched.
std::unique_ptr<OvLogAppender> OvLogger::removeAppender(OvLogAppender* appender)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    for (auto it = m_appenders.begin(); it != m_appenders.end(); ++it) {
        if (it->get() == appender) {
            std::unique_ptr<OvLogAppender> out = std::move(*it);
            m_appenders.erase(it);
            return out;
        }
    }
    return nullptr;
}

size_t OvLogger::appenderCount() const
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    return m_appenders.size();
}

const wchar_t* OvLogger::levelName(int level)
{
    for (const LevelEntry& e : kLevels) {
        // The -1 row matches whatever is left, so level 42 comes out as "undefined".
        if (e.value == level || e.value == -1)
            return e.name;
    }
    return L"undefined";
}

int OvLogger::levelFromString(const OvString& text)
{
    for (const LevelEntry& e : kLevels) {
        if (e.value != -1 && text == e.name)
            return e.value;
    }
    // Plain numbers are accepted too, up to nine digits so that the value fits an int: "12" gives
    // 12 although no row has it, while "-1" and "Error" give -1.
    if (!text.empty() && text.find_first_not_of(L"0123456789") == OvString::npos && text.size() < 10)
        return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
    return -1;
}

OvString OvLogger::shortenName(const OvString& name)
{
    if (name.size() <= 30)
        return name;
    // 7 + 3 + 20 characters make exactly 30, the width of the name column in fixed format.
    return name.substr(0, 7) + L"..." + name.substr(name.size() - 20);
}

// Builds [time] [level] [name] [thread] [message] and a newline, where each part but the message
// can be switched off; fixed format pads the parts to set widths so that columns line up.
OvString OvLogger::formatLine(int level, const wchar_t* message, size_t length) const
{
    OvLogManager& mgr = OvLogManager::instance();
    const bool fixed = getEffectiveFixedFormat();
    OvLogMsg line;

    const int timeFormat = getEffectiveTimeFormat();
    if (timeFormat != TimeNone) {
        const int64_t millis = mgr.nowMillis();
        line << L'[';
        if (timeFormat == TimeMillis) {
            // Deliberately 32-bit: the millisecond count wraps every 2^32 ms.
            const uint32_t low = static_cast<uint32_t>(millis);
            if (fixed)
                line << std::setw(20) << std::setfill(L'0') << low << std::setfill(L' ');
            else
                line << low;
        } else {
            // 12345 ms splits into 12 seconds and 345 ms.
            const time_t secs = static_cast<time_t>(millis / 1000);
            const int ms = static_cast<int>(millis % 1000);
            struct tm tmv;
            localtime_r(&secs, &tmv);
            if (fixed) {
                // setw holds for the next item only and so is repeated, while the fill character
                // stays until it is set back to a space.
                line << std::setfill(L'0') << std::setw(2) << (tmv.tm_mon + 1) << L'/' << std::setw(2) << tmv.tm_mday
                     << L'/' << std::setw(4) << (tmv.tm_year + 1900) << L'@' << std::setw(2) << tmv.tm_hour << L':'
                     << std::setw(2) << tmv.tm_min << L':' << std::setw(2) << tmv.tm_sec << L':' << std::setw(3) << ms
                     << std::setfill(L' ');
            } else {
                char buf[256];
                size_t n = std::strftime(buf, sizeof buf, "%c", &tmv);
                // Each byte is widened through unsigned char, so that values above 127 do not turn
                // negative.
                for (size_t i = 0; i < n; ++i)
                    line << static_cast<wchar_t>(static_cast<unsigned char>(buf[i]));
                line << L':' << std::setfill(L'0') << std::setw(3) << ms << std::setfill(L' ');
            }
        }
        line << L"] ";
    }
    if (getEffectiveIncludeLevel()) {
        line << L'[';
        if (fixed)
            line << std::setw(8) << std::right;
        line << levelName(level) << L"] ";
    }
    if (getEffectiveIncludeName()) {
        line << L'[';
        if (fixed)
            line << std::setw(30) << std::right << shortenName(m_name);
        else
            line << m_name;
        line << L"] ";
    }
    if (getEffectiveIncludeThreadId()) {
        line << L'[';
        if (fixed)
            line << std::setw(5) << std::right;
        line << mgr.threadId() << L"] ";
    }
    line << L'[';
    line.write(message, static_cast<std::streamsize>(length));
    line << L"]\n";
    return line.str();
}

void OvLogger::log(int level, const OvString& message)
{
    OvString line = formatLine(level, message.c_str(), message.size());
    if (!dispatch(line, false))
        OvLogManager::instance().appendDefault(line);
}

void OvLogger::log(int level, const wchar_t* message)
{
    OvString line = formatLine(level, message, std::wcslen(message));
    if (!dispatch(line, false))
        OvLogManager::instance().appendDefault(line);
}

// Returns whether an appender between here and the root took the line; taken carries the answer up
// from the loggers below.
bool OvLogger::dispatch(const OvString& line, bool taken)
{
    // Child's lock first, then each parent's while it is still held.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    for (auto& a : m_appenders) {
        a->append(line);
        taken = true;
    }
    if (m_parent)
        return m_parent->dispatch(line, taken);
    return taken;
}

// The result points into path, so it is valid only as long as path is; a path ending in a
// separator gives an empty name.
const char* getBaseFileName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

OvString getBaseFileName(const OvString& path)
{
    size_t pos = path.find_last_of(L"/\\");
    return pos == OvString::npos ? path : path.substr(pos + 1);
}
