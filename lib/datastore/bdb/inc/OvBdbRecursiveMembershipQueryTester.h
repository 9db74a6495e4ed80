// Answers recursive child specs for queries run on a Berkeley DB database:
// whether a record lies below a collection through any chain of live
// memberships, using the database's parent map. Built per query run on the
// querying thread, which holds the database's read lock.
#pragma once

#include "OvRecursiveMembershipQueryTester.h"

class OvBdbDatabase;
class OvLogger;

class OvBdbRecursiveMembershipQueryTester : public OvRecursiveMembershipQueryTester {
public:
    // OvBdbException when the database was not enabled for recursive
    // membership queries.
    explicit OvBdbRecursiveMembershipQueryTester(OvBdbDatabase& database);

    // Throws when the record has no "p". Walks each collection at most once,
    // so membership cycles end.
    bool isDescendentOf(const OvRecord& record, const OvPath& ancestor) override;

    static OvLogger* s_plog;

private:
    OvBdbDatabase& m_database;
};
