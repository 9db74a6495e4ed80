/*
 * Records a variable's state before its first change and replays the records in the destructor.
 * Each change is followed by tzset(), so a new TZ takes effect at once.
 */
#include "OvTestEnvironment.h"

#include <cstdlib>
#include <ctime>

OvTestEnvironment::~OvTestEnvironment()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // A changed TZ stays in effect until the time functions read it again.
    ::tzset();
}

void OvTestEnvironment::save(const std::string& name)
{
    // A later change must not overwrite the record, or the test's own value would be restored.
    for (const auto& saved : m_saved) {
        if (saved.first == name)
            return;
    }
    const char* value = std::getenv(name.c_str());
    // The flag tells an unset variable from one set to an empty text.
    m_saved.emplace_back(name, std::make_pair(value != nullptr, value ? std::string(value) : std::string()));
}

void OvTestEnvironment::set(const std::string& name, const std::string& value)
{
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    ::tzset();
}

void OvTestEnvironment::unset(const std::string& name)
{
    save(name);
    ::unsetenv(name.c_str());
    ::tzset();
}
