// The serving side's file-channel settings: the base URL of the image
// transform service, from the "trezzle" section's "base_url" (empty until
// configured). Process-wide; configured under the configuration manager's
// lock and read by the channels' tasks, so the URL has its own lock.
#pragma once

#include <mutex>

#include "OvConfigListener.h"
#include "OvString.h"

class OvLogger;

class OvFileChannelConfig : public OvConfigListener {
public:
    // Registers itself for configuration on first use.
    static OvFileChannelConfig& instance();
    // Back to a new process's state (no URL), when one was made.
    static void resetInstance();

    // Without a "trezzle" section the URL stays as it is; with one,
    // "base_url" is required.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override { configure(root); }

    OvString getBaseUrl() const;

    static OvLogger* s_plog;

private:
    OvFileChannelConfig();

    mutable std::mutex m_lock;
    OvString m_baseUrl;
};
