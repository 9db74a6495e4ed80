/*
 * Decides whether a record lies below a given collection, at any depth. The record's own parents
 * are compared first; only if none matches does the search climb through the database, fetching
 * the parents of one collection after another.
 */
#include "OvBdbRecursiveMembershipQueryTester.h"

#include "OvBdbDatabase.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"

OvLogger* OvBdbRecursiveMembershipQueryTester::s_plog = ovGetLogger(L"datastore.bdb.database");

// Keeps a reference, so the database must outlive the tester. One without recursive membership
// support is refused here rather than in the middle of a search.
OvBdbRecursiveMembershipQueryTester::OvBdbRecursiveMembershipQueryTester(OvBdbDatabase& database)
    : m_database(database)
{
    if (!database.supportsRecursiveMembershipQueries())
        OV_THROW(OvBdbException(L"Initializing OvBdbRecursiveMembershipQueryTester with database that does not "
                                L"support recursive membership queries"));
}

bool OvBdbRecursiveMembershipQueryTester::isDescendentOf(const OvRecord& record, const OvPath& ancestor)
{
    // The record must be a datastore object; its own path is not needed.
    OvDatastoreObject::getRecordPath(record);
    const std::vector<OvPath> parents = readParents(record);
    // A direct child is recognised from the record alone, without a database read.
    for (const OvPath& parent : parents) {
        if (parent == ancestor) {
            OV_LOG(s_plog, 8, L"isDescendentOf: direct child of  " << ancestor);
            return true;
        }
    }
    // Supplies the search with the next level up; an empty list gives it nothing further to climb
    // from that collection.
    const bool found = searchAncestors(parents, ancestor, [this](const OvPath& collection) {
        std::vector<OvPath> next = m_database.getParentMemberships(collection);
        if (next.empty())
            OV_LOG(s_plog, 8, L"isDescendentOf: parent not found at " << collection);
        else
            OV_LOG(s_plog, 8, L"isDescendentOf: recursing into parent " << collection);
        return next;
    });
    if (!found)
        OV_LOG(s_plog, 8, L"isDescendentOf: no recursive membership to " << ancestor << L" found");
    return found;
}
