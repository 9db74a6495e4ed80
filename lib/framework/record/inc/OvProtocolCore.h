// The protocol version in force for this process: the built-in 5.2, or the
// version configured by a "protocol_override" element. Read by the record and
// message header writers and readers on any thread without taking a lock.
// Created in the lifecycle registration step so that it sees every load of the
// configuration.
#pragma once

#include <cstdint>

#include "OvConfigListener.h"
#include "OvVersion.h"

class OvProtocolCore : public OvConfigListener {
public:
    // The process-wide instance, created on first use.
    static OvProtocolCore& instance();

    // The override when one was configured, else the built-in version.
    // Usable before the instance exists.
    static OvVersion getVersion();
    static OvVersion getBuiltinVersion();

    // With a child "protocol_override": major (required) and minor (default
    // 0) become the version in force. Without it nothing changes.
    void configure(const OvConfigElement& root) override;
    // What a "protocol_override" element configures: major.minor.0, build 0.
    void setOverrideVersion(uint8_t major, uint8_t minor);
    bool hasOverride() const;

    OvProtocolCore(const OvProtocolCore&) = delete;
    OvProtocolCore& operator=(const OvProtocolCore&) = delete;

private:
    OvProtocolCore();
};
