// A secondary index of a Berkeley DB database: a further B-tree in the same
// environment, associated with the primary so that Berkeley DB keeps it on
// every write. The database opens its indexes in the order of its options'
// index list and closes them before its primary; the index classes and the
// queries they answer derive from this.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvString.h"

class Db;
class DbTxn;
class OvBdbEnv;
class OvQuery;
class OvRecord;
class OvRecordIterator;
class OvValue;

class OvBdbIndex {
public:
    virtual ~OvBdbIndex() = default;

    // Creates, opens and associates the secondary with the primary handle.
    // Throws OvBdbOutOfLocksException when Berkeley DB runs out of lock
    // memory (the database then retries with more locks), OvBdbException for
    // other failures.
    virtual void open(OvBdbEnv& env, Db& primary) = 0;
    // Closes the secondary handle, if any; logs failures, never throws.
    virtual void close() = 0;
    // The page size of the index file if open creates it (0: the default);
    // an index without a file of its own ignores it.
    virtual void setPageSize(uint32_t bytes) {}
    // True when the index serves the query: out then holds a new iterator
    // over the index's range for it (the previous one destroyed). An index
    // that recognises no query keeps this answer.
    virtual bool createIterator(OvQuery& query, std::unique_ptr<OvRecordIterator>& out) { return false; }
    // True when the index keys the records by field and value is of its
    // type: the records whose field equals value are then appended to out in
    // index order, read by one positioning of the index and its duplicates,
    // without the query engine (a look-up by a unique field is one index read
    // and one primary read). A stored value that cannot be read is logged
    // and passed over, as a query passes it over. The caller holds the
    // database's lock; throws OvBdbException when Berkeley DB fails. With
    // txn the read runs inside that transaction, else on a snapshot.
    virtual bool readEqual(const char* field, const OvValue& value, std::vector<std::unique_ptr<OvRecord>>& out,
                           DbTxn* txn)
    {
        return false;
    }
    // The index file name, for log lines.
    virtual OvString getIndexName() const { return OvString(); }
};

// Builds the index object of an id with its file name; null for an id that
// has no index class.
using OvBdbIndexCreator = std::unique_ptr<OvBdbIndex> (*)(int32_t indexId, const OvString& fileName);
