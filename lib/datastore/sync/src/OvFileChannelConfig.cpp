/*
 * Keeps one process-wide base URL, which configure takes from the "trezzle" section and getBaseUrl
 * hands out, with m_lock guarding each access to it.
 */
#include "OvFileChannelConfig.h"

#include <atomic>

#include "OvConfigElement.h"
#include "OvLog.h"

OvLogger* OvFileChannelConfig::s_plog = ovGetLogger(L"datastore.file.channel");

namespace {
// Set once the instance is built, so that resetInstance never builds it.
std::atomic<bool> s_fileChannelConfigMade{false};
} // namespace

OvFileChannelConfig& OvFileChannelConfig::instance()
{
    static OvFileChannelConfig* s_instance = new OvFileChannelConfig(); // kept until process exit
    s_fileChannelConfigMade.store(true);
    return *s_instance;
}

// Empties the URL but keeps the object, so references from instance() stay valid.
void OvFileChannelConfig::resetInstance()
{
    if (!s_fileChannelConfigMade.load())
        return;
    OvFileChannelConfig& config = instance();
    std::lock_guard<std::mutex> guard(config.m_lock);
    config.m_baseUrl.clear();
}

OvFileChannelConfig::OvFileChannelConfig() : OvConfigListener(L"OvFileChannelConfig", true) {}

void OvFileChannelConfig::configure(const OvConfigElement& root)
{
    // Without this section the URL from an earlier configure call stays in force.
    const OvConfigElement* section = root.getChild(L"trezzle", false);
    if (!section)
        return;
    const OvString url = section->getAttribute(L"base_url", true);
    {
        // Held for the assignment only; the attribute read and the logging use the local url
        // outside it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_baseUrl = url;
    }
    OV_LOG(s_plog, 6, L"Trezzle base URL: " << url);
}

OvString OvFileChannelConfig::getBaseUrl() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_baseUrl;
}
