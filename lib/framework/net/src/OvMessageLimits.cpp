/*
 * Keeps the process-wide caps on announced header and record lengths in two atomics, which
 * configuration replaces and OvMessageHeader::read checks against.
 */
#include "OvMessageLimits.h"

#include <algorithm>
#include <atomic>

#include "OvConfigElement.h"
#include "OvMessageHeader.h"

namespace {
std::atomic<uint32_t> s_maxHeader{OvMessageLimits::kDefaultMaxHeader};
std::atomic<uint32_t> s_maxRecord{OvMessageLimits::kDefaultMaxRecord};
} // namespace

OvMessageLimits& OvMessageLimits::instance()
{
    static OvMessageLimits* s_instance = new OvMessageLimits(); // kept until process exit
    return *s_instance;
}

OvMessageLimits::OvMessageLimits() : OvConfigListener(L"OvMessageLimits", true) {}

uint32_t OvMessageLimits::getMaxHeader()
{
    // Relaxed is enough, as each limit is a lone number that guards no other data.
    return s_maxHeader.load(std::memory_order_relaxed);
}

uint32_t OvMessageLimits::getMaxRecord()
{
    return s_maxRecord.load(std::memory_order_relaxed);
}

void OvMessageLimits::setLimits(uint32_t maxHeader, uint32_t maxRecord)
{
    // Neither limit goes below the fixed header size; a smaller header limit would reject every
    // message.
    s_maxHeader.store(std::max<uint32_t>(maxHeader, OvMessageHeader::kFixedSize), std::memory_order_relaxed);
    s_maxRecord.store(std::max<uint32_t>(maxRecord, OvMessageHeader::kFixedSize), std::memory_order_relaxed);
}

void OvMessageLimits::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"message_limits", false);
    // Without the section the current limits stay; with it, a missing attribute falls back to its
    // default.
    if (!section)
        return;
    const int header = section->getIntAttribute(L"max_header_bytes", false, static_cast<int>(kDefaultMaxHeader));
    const int record = section->getIntAttribute(L"max_record_bytes", false, static_cast<int>(kDefaultMaxRecord));
    // A negative setting becomes 0 here rather than a huge unsigned number, and setLimits then
    // raises it to kFixedSize.
    setLimits(static_cast<uint32_t>(std::max(header, 0)), static_cast<uint32_t>(std::max(record, 0)));
}
