// Where a channel connects: host, port and whether to use SSL, with the text
// "host:port" that keys shared connections and appears in log lines. A value.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvServerAddr {
public:
    OvServerAddr() = default;
    OvServerAddr(const OvString& host, uint16_t port, bool useSsl);
    OvServerAddr(const OvServerAddr& other);
    OvServerAddr& operator=(const OvServerAddr& other);

    const OvString& getHost() const { return m_host; }
    uint16_t getPort() const { return m_port; }
    bool useSsl() const { return m_useSsl; }
    const OvString& getText() const { return m_text; }

private:
    void updateText();

    OvString m_host;
    uint16_t m_port = 0;
    bool m_useSsl = false;
    OvString m_text;
};
