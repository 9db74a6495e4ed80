// Answers recursive child specs by reading each collection's stored record
// through the database's getRecord as the walk reaches it, for stores whose
// reads may be made from inside their own scan on the scanning thread and
// see what that scan sees (SQLite, the memory database: one recursive lock,
// or the thread's snapshot). The walk is the one every tester shares:
// memberships marked removed are no parents, a missing, deleted or
// unreadable collection has none, and cycles end.
#pragma once

#include <map>
#include <vector>

#include "OvPath.h"
#include "OvRecursiveMembershipQueryTester.h"

class OvDatabase;
class OvLogger;

class OvStoredRecursiveMembershipQueryTester : public OvRecursiveMembershipQueryTester {
public:
    // remember: keep every collection's parents once read. Only for a tester
    // that lives while the database cannot change under it (one scan, under
    // the store's lock or inside one snapshot). Without it nothing is kept,
    // so a membership saved or removed is seen by the next test, and one
    // tester may serve several threads at once.
    OvStoredRecursiveMembershipQueryTester(OvDatabase& database, bool remember);

    // Throws when the record has no "p".
    bool isDescendentOf(const OvRecord& record, const OvPath& ancestor) override;

    static OvLogger* s_plog;

private:
    std::vector<OvPath> readStoredParents(const OvPath& collection);

    OvDatabase& m_database;
    const bool m_remember;
    std::map<OvPath, std::vector<OvPath>> m_known;
};
