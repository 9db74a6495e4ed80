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

OvLogManager& OvLogManager::instance()
{
    // Constructed on first use; every static object that obtains a logger is
    // built after it and so destroyed before it.
    static OvLogManager manager;
    return manager;
}

OvLogManager::OvLogManager()
    : OvConfigListener(L"OvLogManager"),
      m_root(new OvLogger(L"main", nullptr, 5)),
      m_defaultAppender(new OvStdStreamAppender(OvStdStreamAppender::StdErr)),
      m_clock(&systemMillis),
      m_threadId(&systemThreadId)
{
}

OvLogManager::~OvLogManager()
{
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_lock);
        m_loggers.clear();
    }
    m_root->log(1, L"LOGGING ENDS");
    m_root.reset();
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_defaultLock);
    m_defaultAppender.reset();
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
