/*
 * Describes a server by host, port and SSL use, and caches its display text, which has to be
 * rebuilt whenever host or port changes.
 */
#include "OvServerAddr.h"

#include <string>

OvServerAddr::OvServerAddr(const OvString& host, uint16_t port, bool useSsl)
    : m_host(host), m_port(port), m_useSsl(useSsl)
{
    updateText();
}

OvServerAddr::OvServerAddr(const OvServerAddr& other) : OvServerAddr(other.m_host, other.m_port, other.m_useSsl) {}

OvServerAddr& OvServerAddr::operator=(const OvServerAddr& other)
{
    m_host = other.m_host;
    m_port = other.m_port;
    m_useSsl = other.m_useSsl;
    updateText();
    return *this;
}

// Host "a" and port 443 give "a:443"; the SSL choice does not show.
void OvServerAddr::updateText() { m_text = m_host + L":" + std::to_wstring(m_port); }
