/*
 * Answers which protocol version this process uses: the built-in 5.2 unless an override has been
 * set, by configuration or by a direct call. The whole override lives in one atomic word shared by
 * the process.
 */
#include "OvProtocolCore.h"

#include <atomic>

#include "OvConfigElement.h"

namespace {
constexpr uint8_t kBuiltinMajor = 5;
constexpr uint8_t kBuiltinMinor = 2;

// Override flag (bit 16), major (bits 8..15) and minor (bits 0..7) in one word,
// so a reader sees a consistent version without a lock.
std::atomic<uint32_t> g_override{0};
constexpr uint32_t kOverrideSet = 1u << 16;
} // namespace

OvProtocolCore::OvProtocolCore() : OvConfigListener(L"OvProtocolCore") {}

void OvProtocolCore::configure(const OvConfigElement& root)
{
    const OvConfigElement* element = root.getChild(L"protocol_override");
    if (!element)
        return;
    const int32_t major = element->getIntAttribute(L"major", true);
    const int32_t minor = element->getIntAttribute(L"minor", false, 0);
    setOverrideVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
}

OvProtocolCore& OvProtocolCore::instance()
{
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static OvProtocolCore* s_instance = new OvProtocolCore();
    return *s_instance;
}

OvVersion OvProtocolCore::getBuiltinVersion()
{
    return OvVersion(kBuiltinMajor, kBuiltinMinor, 0, 0, 0);
}

OvVersion OvProtocolCore::getVersion()
{
    const uint32_t v = g_override.load(std::memory_order_acquire);
    if (v & kOverrideSet)
        return OvVersion(static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0, 0, 0);
    return getBuiltinVersion();
}

void OvProtocolCore::setOverrideVersion(uint8_t major, uint8_t minor)
{
    // Version 4.1 is stored as 0x10401; the flag bit keeps an override of 0.0 distinct from no
    // override, which is 0.
    g_override.store(kOverrideSet | (uint32_t(major) << 8) | minor, std::memory_order_release);
}

bool OvProtocolCore::hasOverride() const
{
    return (g_override.load(std::memory_order_acquire) & kOverrideSet) != 0;
}
