// Collects the records a query of the local file database delivers, in
// delivery order. Used by one thread: the one that runs the query.
#pragma once

#include <deque>
#include <memory>
#include <ostream>

#include "OvDatabaseListener.h"

class OvFsInfo;
class OvRecord;

class OvFsDbAggregator : public OvDatabaseListener {
public:
    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override;
    // Appends a record read without a query.
    void add(std::unique_ptr<OvRecord> record);

    size_t count() const { return m_records.size(); }
    // Removes the first (last) record and loads it as an entry; null when
    // none is left. A record that does not load throws OvRecordException
    // and is gone.
    std::unique_ptr<OvFsInfo> takeFirst();
    std::unique_ptr<OvFsInfo> takeLast();
    // Removes the first record as it was delivered.
    std::unique_ptr<OvRecord> takeRecord();
    // The records still held, each on a line of its own as "  [<log form>]";
    // one that does not load shows its record text instead.
    void printRemaining(std::wostream& out) const;

private:
    std::deque<std::unique_ptr<OvRecord>> m_records;
};
