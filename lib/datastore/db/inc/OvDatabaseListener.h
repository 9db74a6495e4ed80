// Receives the matches of OvDatabase::executeQuery, one call per match, on
// the thread that runs the query. No database lock is held during the calls:
// a listener may use the same database again, from its own thread or by
// waiting for another one.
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
