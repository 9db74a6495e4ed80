/*
 * Describes an object's place in a named vector: the vector's path and name, the rank, and whether
 * and when the entry was removed. One exchange method serves both saving and loading, so the two
 * directions cannot drift apart.
 */
#include "OvRefVectorMembership.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvRefVectorMembership> s_refVectorMembershipFactory(L"OvRefVectorMembership", L"OvObject");
}

OvRefVectorMembership::OvRefVectorMembership()
    : m_rank(0), m_removed(false), m_removalChid(0), m_singleEntry(false), m_orphan(false)
{
}

OvRefVectorMembership::OvRefVectorMembership(const OvPath& vectorPath, const OvString& vectorName, uint32_t rank)
    : m_vectorPath(vectorPath), m_vectorName(vectorName), m_rank(rank), m_removed(false), m_removalChid(0),
      m_singleEntry(false), m_orphan(false)
{
}

void OvRefVectorMembership::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_vectorName, "vn", context);
    OvRecordExchangeT<OvDsId>::exchange(m_vectorPath, "vp", context);
    OvRecordExchangeT<uint32_t>::exchange(m_rank, "rank", context);
    // The defaults from here on equal the values the constructors set; keep both in step.
    OvRecordExchangeT<bool>::exchangeDefault(m_removed, "rm", false, context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_removalChid, "rmch", 0, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_singleEntry, "single_entry", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_orphan, "orphan", false, context);
}

// A single entry is keyed by name alone, so a map holds one per name. Otherwise name "items" and
// path "/a/5" give "items$/a/5", which keeps equal names from different vectors apart.
OvString OvRefVectorMembership::makeKey(const OvPath& vectorPath, const OvString& vectorName, bool singleEntry)
{
    if (singleEntry)
        return vectorName;
    return vectorName + L"$" + vectorPath.getPath();
}
