// The largest message header and body a peer may announce. A received length
// is checked against these before anything is reserved for it, so a peer can
// never make this side allocate more than the bytes it really sends.
// Configured by the "message_limits" element (attributes "max_header_bytes"
// and "max_record_bytes"); read on any thread without a lock.
#pragma once

#include <cstdint>

#include "OvConfigListener.h"

class OvMessageLimits : public OvConfigListener {
public:
    static constexpr uint32_t kDefaultMaxHeader = 65535;
    static constexpr uint32_t kDefaultMaxRecord = 64u * 1024 * 1024;

    // Registers itself for configuration on first use.
    static OvMessageLimits& instance();

    static uint32_t getMaxHeader();
    static uint32_t getMaxRecord();
    // Both must be at least the fixed header size; smaller values are raised.
    static void setLimits(uint32_t maxHeader, uint32_t maxRecord);

    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override { configure(root); }

private:
    OvMessageLimits();
};
