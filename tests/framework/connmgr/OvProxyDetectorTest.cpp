/*
 * Checks that a proxy is found through the environment variables and that a "host:port" text is
 * split into its parts. Each detection test first builds a ProxyEnvironment, which has to exist
 * before the detector is asked and restores the process environment when it goes out of scope. The
 * detector's result is then fed to parseHostPort, as the two are meant to fit together.
 */
#include "OvProxyDetector.h"

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets or clears the proxy variables for one test and puts them back after.
class ProxyEnvironment {
public:
    // All eight names are saved and cleared before the wanted values are set, so a proxy
    // configured on the machine can't change the result.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            const char* old = std::getenv(name);
            if (old)
                m_saved[name] = old;
            ::unsetenv(name);
        }
        for (const auto& entry : values)
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
        m_set = values;
    }
    ~ProxyEnvironment()
    {
        // The test's values are removed before the saved ones return. In the opposite order, a
        // variable that is in both maps would be restored and then deleted.
        for (const auto& entry : m_set)
            ::unsetenv(entry.first.c_str());
        for (const auto& entry : m_saved)
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }

private:
    std::map<std::string, std::string> m_saved;
    std::map<std::string, std::string> m_set;
};

} // namespace

TEST(OvProxyDetectorTest, TheEnvironmentsProxyIsDetected)
{
    ProxyEnvironment environment(std::map<std::string, std::string>{{"https_proxy", "http://proxy.test:3128/"}});
    OvProxyDetector detector;
    OvString proxy;
    ASSERT_TRUE(detector.getProxyForUrl(proxy));
    // The scheme and the trailing slash are gone, which leaves the form that parseHostPort takes.
    EXPECT_EQ(L"proxy.test:3128", proxy);
    OvString host;
    int port = 0;
    ASSERT_TRUE(parseHostPort(host, proxy, port));
    EXPECT_EQ(L"proxy.test", host);
    EXPECT_EQ(3128, port);
}

TEST(OvProxyDetectorTest, NoProxyConfiguredMeansDirect)
{
    ProxyEnvironment environment{std::map<std::string, std::string>()};
    OvProxyDetector detector;
    // A recognisable text shows that the output is left alone when no proxy is found.
    OvString proxy = L"unchanged";
    EXPECT_FALSE(detector.getProxyForUrl(proxy));
    EXPECT_EQ(L"unchanged", proxy);
}

TEST(OvProxyDetectorTest, HostPortSplitting)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        const wchar_t* host;
        int port; // the caller passes 77
    };
    // The split is at the first colon, and the number ends at the first character that isn't a
    // digit: "http=p:80;https=p:443" gives port 80. Without a colon the call fails and changes
    // neither output; an empty host is still accepted.
    const Case cases[] = {
        {L"p1:8080", true, L"p1", 8080},
        {L"http=p:80;https=p:443", true, L"http=p", 80}, // a per-protocol list is not taken apart
        {L"proxyhost", false, L"", 77},
        {L"p: \t 3128", true, L"p", 3128},
        {L"p:", true, L"p", 77},   // no number: the port stays
        {L"p:x1", true, L"p", 77},
        {L":81", true, L"", 81},
    };
    for (const Case& c : cases) {
        OvString host;
        // 77 appears in none of the texts, so finding it afterwards proves that the port wasn't
        // written.
        int port = 77;
        EXPECT_EQ(c.ok, parseHostPort(host, c.text, port)) << c.text;
        EXPECT_EQ(c.host, host) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
}
