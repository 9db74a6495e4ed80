// Environment variables changed for one test and put back as they were when
// the fixture goes. Only for code that reads them on the test's own thread:
// the environment is not safe to change while other threads read it.
#pragma once

#include <string>
#include <utility>
#include <vector>

class OvTestEnvironment {
public:
    OvTestEnvironment() = default;
    ~OvTestEnvironment();
    OvTestEnvironment(const OvTestEnvironment&) = delete;
    OvTestEnvironment& operator=(const OvTestEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);

    // name, whether it was set, its value then; the first change of a name only
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};
