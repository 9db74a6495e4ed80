/*
 * Hangs an appender on a logger and collects the lines it is given in a store that tests can
 * search or wait on. The logging threads push lines under the store's mutex and signal a condition
 * variable; the reading methods take the same mutex. The constructor saves the logger's settings
 * before it changes them, and the destructor detaches the appender before it puts them back.
 */
#include "OvTestLogCapture.h"

#include <chrono>
#include <condition_variable>

#include "OvLogManager.h"

// Held by both the capture and its appender, so it lasts until the later of the two is gone. The
// mutex guards the lines.
struct OvTestLogStore {
    mutable std::mutex lock;
    mutable std::condition_variable added;
    std::vector<OvString> lines;
};

class OvTestLogCapture::Appender : public OvLogAppender {
public:
    explicit Appender(std::shared_ptr<OvTestLogStore> store) : m_store(std::move(store)) {}
    void append(const OvString& line) override
    {
        std::lock_guard<std::mutex> g(m_store->lock);
        m_store->lines.push_back(line);
        // Wakes every waiter, since each looks for fragments of its own.
        m_store->added.notify_all();
    }

private:
    std::shared_ptr<OvTestLogStore> m_store;
};

// The order of m_saved is the order in which the destructor restores by index. The default level
// of -2 leaves the logger's level alone, while -1 is already set as a level.
OvTestLogCapture::OvTestLogCapture(OvLogger* logger, int level, bool bareMessages)
    : m_logger(logger ? logger : OvLogManager::instance().getRoot()),
      m_saved{m_logger->getLevel(),        m_logger->getTimeFormat(),    m_logger->getFixedFormat(),
              m_logger->getIncludeName(),  m_logger->getIncludeLevel(),  m_logger->getIncludeThreadId()},
      m_setLevel(level >= -1),
      m_bare(bareMessages),
      m_appender(nullptr),
      m_store(std::make_shared<OvTestLogStore>())
{
    if (m_setLevel)
        m_logger->setLevel(level);
    if (m_bare) {
        m_logger->setTimeFormat(OvLogger::TimeNone);
        m_logger->setFixedFormat(OvLogger::FlagFalse);
        m_logger->setIncludeName(OvLogger::FlagFalse);
        m_logger->setIncludeLevel(OvLogger::FlagFalse);
        m_logger->setIncludeThreadId(OvLogger::FlagFalse);
    }
    // Attached last, so that the first captured line already has the bare format. The logger takes
    // ownership; the raw pointer stays only to name the appender on removal.
    auto a = std::make_unique<Appender>(m_store);
    m_appender = a.get();
    m_logger->addAppender(std::move(a));
}

OvTestLogCapture::~OvTestLogCapture()
{
    m_logger->removeAppender(m_appender);
    if (m_setLevel)
        m_logger->setLevel(m_saved[0]);
    if (m_bare) {
        m_logger->setTimeFormat(m_saved[1]);
        m_logger->setFixedFormat(m_saved[2]);
        m_logger->setIncludeName(m_saved[3]);
        m_logger->setIncludeLevel(m_saved[4]);
        m_logger->setIncludeThreadId(m_saved[5]);
    }
}

std::vector<OvString> OvTestLogCapture::lines() const
{
    // Returns a copy, so callers can walk the lines without the lock while others go on logging.
    std::lock_guard<std::mutex> g(m_store->lock);
    return m_store->lines;
}

std::vector<OvString> OvTestLogCapture::messages() const
{
    std::vector<OvString> out;
    for (OvString line : lines()) {
        // The line feed has to go first, or the closing bracket would not be last. One bracket is
        // taken from each side: "[[a] b]\n" becomes "[a] b".
        if (!line.empty() && line.back() == L'\n')
            line.pop_back();
        if (!line.empty() && line.front() == L'[')
            line.erase(0, 1);
        if (!line.empty() && line.back() == L']')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool OvTestLogCapture::contains(const OvString& fragment) const
{
    for (const OvString& line : lines())
        if (line.find(fragment) != OvString::npos)
            return true;
    return false;
}

OvString OvTestLogCapture::waitForAny(const std::vector<OvString>& fragments) const
{
    OvString found;
    std::unique_lock<std::mutex> g(m_store->lock);
    // Lines captured before the call count too. The order of the fragments decides, not that of
    // the lines: with "a" and "b" both logged, asking for {"b", "a"} gives "b".
    m_store->added.wait_for(g, std::chrono::seconds(60), [&] {
        for (const OvString& fragment : fragments)
            for (const OvString& line : m_store->lines)
                if (line.find(fragment) != OvString::npos) {
                    found = fragment;
                    return true;
                }
        return false;
    });
    return found;
}

void OvTestLogCapture::clear()
{
    std::lock_guard<std::mutex> g(m_store->lock);
    m_store->lines.clear();
}

bool OvTestLogCapture::waitForCount(const OvString& fragment, size_t n) const
{
    std::unique_lock<std::mutex> g(m_store->lock);
    return m_store->added.wait_for(g, std::chrono::seconds(60), [&] {
        size_t found = 0;
        // Counts lines, not occurrences: a line that holds the fragment twice adds one. With n of
        // 0 the wait ends at once.
        for (const OvString& line : m_store->lines)
            found += line.find(fragment) != OvString::npos;
        return found >= n;
    });
}
