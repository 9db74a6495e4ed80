// Receives the matches of OvDatabase::executeQuery, one call per match, on
// the thread that runs the query (possibly under the database's lock, so a
// listener may call the same database again only from that thread).
#pragma once

#include <memory>

class OvQuery;
class OvRecord;

class OvDatabaseListener {
public:
    OvDatabaseListener() = default;
    virtual ~OvDatabaseListener() = default;
    OvDatabaseListener(const OvDatabaseListener&) = delete;
    OvDatabaseListener& operator=(const OvDatabaseListener&) = delete;

    // record: a copy of the matching record, now the listener's.
    virtual void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) = 0;
};
