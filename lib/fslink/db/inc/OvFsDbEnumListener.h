// The base of listeners that want local file entries rather than raw records
// from a query of the local file database. Called on the thread that runs
// the query.
#pragma once

#include <cstdint>
#include <memory>

#include "OvDatabaseListener.h"

class OvFsInfo;

class OvFsDbEnumListener : public OvDatabaseListener {
public:
    // Counts the record and hands it on as an entry; a record that does not
    // load is logged with its path and skipped.
    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override;
    virtual void handleFsInfo(std::unique_ptr<OvFsInfo> info) = 0;

    int64_t getCount() const { return m_count; }

private:
    int64_t m_count = 0;
};
