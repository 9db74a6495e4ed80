/*
 * Stores one cache's name and byte limit as a datastore object: both constructors set the same
 * flags, and exchange handles the base class's fields before these two.
 */
#include "OvCacheLimit.h"

#include "OvFileInfo.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvCacheLimit> s_cacheLimitFactory(L"OvCacheLimit", L"OvDatastoreObject");

// Kept off the service and the other computers: each computer sizes its own
// caches.
constexpr uint32_t kCacheLimitFlags = 12;
} // namespace

// What an object holds until exchange loads a record into it.
OvCacheLimit::OvCacheLimit() : m_name(OvFileInfo::kCacheNone), m_limit(-1) { setFlags(kCacheLimitFlags); }

OvCacheLimit::OvCacheLimit(const OvString& name, int64_t limit) : m_name(name), m_limit(limit)
{
    setFlags(kCacheLimitFlags);
}

void OvCacheLimit::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_name, "name", context);
    OvRecordExchangeT<int64_t>::exchange(m_limit, "limit", context);
}
