// An object's membership in one reference vector of a collection: the
// collection's identifier, the vector's name and the object's rank in it,
// plus the removal bookkeeping the synchroniser carries between volumes.
// Stored inside the member's record, under "vm", keyed by makeKey. A value.
#pragma once

#include <cstdint>
#include <map>

#include "OvDsId.h"
#include "OvObject.h"
#include "OvString.h"

class OvPath;

class OvRefVectorMembership : public OvObject {
public:
    OvRefVectorMembership();
    OvRefVectorMembership(const OvPath& vectorPath, const OvString& vectorName, uint32_t rank);

    // "vn", "vp", "rank" are required on load; "rm", "rmch", "single_entry"
    // and "orphan" are written only once they differ from their defaults.
    void exchange(OvExchangeContext& context) override;

    // The vector name, then (unless single-entry) "$" and the path's text.
    static OvString makeKey(const OvPath& vectorPath, const OvString& vectorName, bool singleEntry);
    OvString getKey() const { return makeKey(m_vectorPath, m_vectorName, m_singleEntry); }

    const OvDsId& getVectorPath() const { return m_vectorPath; }
    void setVectorPath(const OvPath& path) { m_vectorPath = OvDsId(path); }
    const OvString& getVectorName() const { return m_vectorName; }
    void setVectorName(const OvString& name) { m_vectorName = name; }
    uint32_t getRank() const { return m_rank; }
    void setRank(uint32_t rank) { m_rank = rank; }
    bool isRemoved() const { return m_removed; }
    void setRemoved(bool removed) { m_removed = removed; }
    int64_t getRemovalChid() const { return m_removalChid; }
    void setRemovalChid(int64_t chid) { m_removalChid = chid; }
    bool isSingleEntry() const { return m_singleEntry; }
    void setSingleEntry(bool singleEntry) { m_singleEntry = singleEntry; }
    bool isOrphan() const { return m_orphan; }
    void setOrphan(bool orphan) { m_orphan = orphan; }

private:
    OvDsId m_vectorPath;
    OvString m_vectorName;
    uint32_t m_rank;
    bool m_removed;
    int64_t m_removalChid;
    bool m_singleEntry;
    bool m_orphan;
};

// An object's memberships by key (OvRefVectorMembership::makeKey).
using OvMembershipMap = std::map<OvString, OvRefVectorMembership>;
