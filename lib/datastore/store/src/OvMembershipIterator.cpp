/*
 * Walks the vector memberships of an object, or of a bare record, and hands out those that pass a
 * filter. The results point into the map being walked, so they last no longer than the object or,
 * for a record, the iterator that owns the loaded map.
 */
#include "OvMembershipIterator.h"

#include "OvDatastoreObject.h"
#include "OvLog.h"

OvLogger* OvMembershipIterator::s_plog = ovGetLogger(L"datastore.datastore_object");

bool OvMembershipFilter::passes(const OvRefVectorMembership& m) const
{
    if (!vectorPath.isEmpty() && vectorPath.getPath() != m.getVectorPath().getPath())
        return false;
    if (!vectorName.empty() && vectorName != m.getVectorName())
        return false;
    // Removed entries need includeRemoved, and live ones are refused under removedOnly;
    // removedOnly alone therefore lets nothing through.
    if (m.isRemoved() ? !includeRemoved : removedOnly)
        return false;
    return m.getRemovalChid() >= minRemovalChid;
}

OvMembershipIterator::OvMembershipIterator() = default;

OvMembershipIterator::OvMembershipIterator(const OvDatastoreObject& object, const OvMembershipFilter& filter)
    : m_map(&object.getMemberships()), m_filter(filter)
{
}

std::unique_ptr<OvMembershipIterator> OvMembershipIterator::createForRecord(const OvRecord& record,
                                                                            const OvMembershipFilter& filter)
{
    std::unique_ptr<OvMembershipIterator> it(new OvMembershipIterator());
    it->m_ownMap.reset(new OvMembershipMap());
    OvDatastoreObject::loadMembershipsOrClear(record, *it->m_ownMap);
    it->m_map = it->m_ownMap.get();
    it->m_filter = filter;
    return it;
}

bool OvMembershipIterator::getNext(const OvRefVectorMembership*& out)
{
    out = nullptr;
    if (!m_map) {
        OV_LOG(s_plog, 5, L"getNext called on invalid iterator");
        return false;
    }
    // The start is taken at the first call, so entries added between construction and that call
    // are still seen.
    if (m_notStarted) {
        m_pos = m_map->begin();
        m_notStarted = false;
    }
    while (m_pos != m_map->end()) {
        const OvRefVectorMembership& m = (m_pos++)->second;
        if (m_filter.passes(m)) {
            out = &m;
            return true;
        }
    }
    return false;
}
