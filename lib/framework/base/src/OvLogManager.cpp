#include "OvLogManager.h"

#include <chrono>

#include "OvLogAppender.h"
#include "OvPlatformSystem.h"

namespace {

int64_t systemMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t systemThreadId() { return ovplatform::currentThreadId(); }

} // namespace

namespace {

// Ends logging at process exit. The manager itself is never destroyed: the
// process-wide thread pools are never stopped, so their workers can still log
// while static objects are being destroyed, and the loggers they hold must stay
// valid. What exit does end is the output: the last line is "LOGGING ENDS", and
// then every appender is detached and destroyed (files flushed and closed), so
// any later line goes nowhere.
struct OvLogManagerEnd {
    explicit OvLogManagerEnd(OvLogManager& manager) : m_manager(manager) {}
    ~OvLogManagerEnd() { m_manager.endLogging(); }
    OvLogManager& m_manager;
};

} // namespace

OvLogManager& OvLogManager::instance()
{
    // Constructed on first use; every static object that obtains a logger is
    // built after the end guard and so destroyed before it.
    static OvLogManager* manager = new OvLogManager(); // kept until process exit
    static OvLogManagerEnd end(*manager);
    return *manager;
}

OvLogManager::OvLogManager()
    : OvConfigListener(L"OvLogManager"),
      m_root(new OvLogger(L"main", nullptr, 5)),
      m_defaultAppender(new OvStdStreamAppender(OvStdStreamAppender::StdErr)),
      m_clock(&systemMillis),
      m_threadId(&systemThreadId)
{
}

OvLogManager::~OvLogManager() = default;

void OvLogManager::endLogging()
{
    {
        // Every line passes the root on its way up, so holding the root's lock
        // (and then the default appender's, the order lines take them) while
        // the last line is written and the appenders go keeps it the last line.
        ACE_Guard<ACE_Recursive_Thread_Mutex> rootGuard(m_root->m_lock);
        ACE_Guard<ACE_Recursive_Thread_Mutex> defaultGuard(m_defaultLock);
        m_root->log(1, L"LOGGING ENDS");
        m_root->m_appenders.clear();
        m_defaultAppender.reset();
    }
    forEachLogger([](OvLogger& logger) { logger.removeAllAppenders(); });
}

OvLogger* OvLogManager::getLogger(const OvString& name)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
    if (name == m_root->getName())
        return m_root.get();
    auto it = m_loggers.find(name);
    if (it != m_loggers.end())
        return it->second.get();
    size_t dot = name.rfind(L'.');
    OvLogger* parent = dot == OvString::npos ? m_root.get() : getLogger(name.substr(0, dot));
    auto logger = std::make_unique<OvLogger>(name, parent);
    OvLogger* raw = logger.get();
    m_loggers.emplace(name, std::move(logger));
    return raw;
}

void OvLogManager::appendDefault(const OvString& line)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_defaultLock);
    if (m_defaultAppender)
        m_defaultAppender->append(line);
}

void OvLogManager::setDefaultAppender(std::unique_ptr<OvLogAppender> appender)
{
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_defaultLock);
    m_defaultAppender = std::move(appender);
}

void OvLogManager::setClock(ClockFn fn) { m_clock.store(fn ? fn : &systemMillis); }
void OvLogManager::setThreadIdSource(ThreadIdFn fn) { m_threadId.store(fn ? fn : &systemThreadId); }
int64_t OvLogManager::nowMillis() const { return m_clock.load()(); }
uint32_t OvLogManager::threadId() const { return m_threadId.load()(); }
