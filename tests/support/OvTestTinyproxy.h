// A real HTTP proxy on 127.0.0.1 for proxy tests: tinyproxy with Basic
// authentication and a configuration of its own in a temporary directory,
// started by the constructor (which waits until it accepts connections) and
// stopped by the destructor. isRunning() is false when it cannot be started
// (tinyproxy missing); the test then skips.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

class OvTempDir;

class OvTestTinyproxy {
public:
    OvTestTinyproxy(const std::string& user, const std::string& password);
    ~OvTestTinyproxy();
    OvTestTinyproxy(const OvTestTinyproxy&) = delete;
    OvTestTinyproxy& operator=(const OvTestTinyproxy&) = delete;

    bool isRunning() const { return m_pid > 0 && m_port != 0; }
    uint16_t port() const { return m_port; }
    // The proxy's own log, for a failing test's message.
    std::string log() const;

private:
    // One start on m_port; false when trying another port is pointless.
    bool launch(const std::string& user, const std::string& password);

    std::unique_ptr<OvTempDir> m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};
