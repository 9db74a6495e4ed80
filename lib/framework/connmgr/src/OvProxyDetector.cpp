/*
 * Asks libproxy which proxy the system settings prescribe for a URL and reduces the answer to
 * "host:port" text. The detector owns the library's factory from construction to destruction and
 * queries it on each call. A separate function splits such text into host and port.
 */
#include "OvProxyDetector.h"

#include <cwchar>

#include <proxy.h>

#include "OvException.h"
#include "OvLog.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.connection.proxy");

// "scheme://[user:password@]host:port[/...]" to "host:port"; empty for a
// direct connection or a proxy kind other than HTTP.
std::string hostPortOf(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::string();
    const std::string scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https")
        return std::string();
    std::string rest = url.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find('/'));
    // The last '@' decides, so a password containing one is still removed whole:
    // "a:b@c@proxy:8080" leaves "proxy:8080".
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    return rest;
}
} // namespace

const char* const OvProxyDetector::kProbeUrl = "https://www.orvantide.com/";

struct OvProxyDetector::Factory {
    pxProxyFactory* factory = nullptr;
};

OvProxyDetector::OvProxyDetector() : m_factory(new Factory)
{
    m_factory->factory = px_proxy_factory_new();
    if (!m_factory->factory) {
        // The destructor does not run for an object whose constructor throws.
        delete m_factory;
        OV_THROW(OvException(L"OvRuntimeException", L"Unable to load the proxy configuration library"));
    }
}

OvProxyDetector::~OvProxyDetector()
{
    px_proxy_factory_free(m_factory->factory);
    delete m_factory;
}

bool OvProxyDetector::getProxyForUrl(OvString& proxy, const char* url)
{
    char** proxies = px_proxy_factory_get_proxies(m_factory->factory, url);
    if (!proxies)
        return false;
    // The list is in order of preference: the first entry decides.
    const std::string first = proxies[0] ? proxies[0] : "";
    // The list can go now, as first holds a copy.
    px_proxy_factory_free_proxies(proxies);
    const std::string hostPort = hostPortOf(first);
    // A direct connection or another proxy kind in first place ends the search; later entries are
    // not tried and proxy keeps its value.
    if (hostPort.empty())
        return false;
    proxy = utf8ToWide(hostPort);
    OV_LOG(s_plog, 8, L"Detected proxy " << proxy);
    return true;
}

// "proxy:8080" gives "proxy" and 8080. With no digits after the colon the result is still true and
// port is left alone, so callers should set a default first. Without a colon neither output
// changes.
bool parseHostPort(OvString& host, const OvString& proxy, int& port)
{
    const size_t colon = proxy.find(L':');
    if (colon == OvString::npos)
        return false;
    host = proxy.substr(0, colon);
    const wchar_t* digits = proxy.c_str() + colon + 1;
    while (*digits == L' ' || *digits == L'\t' || *digits == L'\r' || *digits == L'\n')
        ++digits;
    wchar_t* end = nullptr;
    const long value = std::wcstol(digits, &end, 10);
    if (end != digits)
        port = static_cast<int>(value);
    return true;
}
