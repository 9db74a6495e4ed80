/*
 * Tells whether a record lies below a collection by following parent links upward through the
 * database. isDescendentOf starts from the parents named in the record itself and gives
 * searchAncestors a callback that supplies the parents of a further collection, read by
 * readStoredParents. With m_remember set, each answer is kept in m_known as long as the tester
 * lives, so later changes to a collection go unseen.
 */
#include "OvStoredRecursiveMembershipQueryTester.h"

#include "OvDatabase.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvRecord.h"

OvLogger* OvStoredRecursiveMembershipQueryTester::s_plog = ovGetLogger(L"datastore.database.membership");

OvStoredRecursiveMembershipQueryTester::OvStoredRecursiveMembershipQueryTester(OvDatabase& database, bool remember)
    : m_database(database), m_remember(remember)
{
}

bool OvStoredRecursiveMembershipQueryTester::isDescendentOf(const OvRecord& record, const OvPath& ancestor)
{
    // The record must be a datastore object; its own path is not needed.
    OvDatastoreObject::getRecordPath(record);
    const bool found = searchAncestors(readParents(record), ancestor, [this](const OvPath& collection) {
        if (!m_remember)
            return readStoredParents(collection);
        auto known = m_known.find(collection);
        // An empty answer is kept too, so a missing parent is not read again.
        if (known == m_known.end())
            known = m_known.emplace(collection, readStoredParents(collection)).first;
        return known->second;
    });
    OV_LOG(s_plog, 8, L"isDescendentOf: " << (found ? L"below " : L"not below ") << ancestor);
    return found;
}

std::vector<OvPath> OvStoredRecursiveMembershipQueryTester::readStoredParents(const OvPath& collection)
{
    OvRecord stored;
    const OvDatabaseStatus status = m_database.getRecord(collection, stored, nullptr);
    // Any failed read, not just a missing record, counts as having no parents.
    if (status != OV_DB_SUCCESS) {
        OV_LOG(s_plog, status == OV_DB_NOT_FOUND ? 8 : 5,
               L"isDescendentOf: parent " << collection << L" not read, status " << status);
        return {};
    }
    try {
        // A deleted collection, or a record that is no datastore object,
        // ends the chain.
        OvDatastoreObject::getRecordPath(stored);
        if (OvDatastoreObject::getRecordDeleted(stored))
            return {};
    } catch (const OvException&) {
        OV_LOG(s_plog, 5, L"isDescendentOf: parent " << collection << L" is no datastore object");
        return {};
    }
    return readParents(stored);
}
