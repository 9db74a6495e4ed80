// Helpers shared by the secondary index classes and the database's direct
// reads: reading the plain record of a stored value, the buffers of a cursor
// read, and the iterator over one key range of an index.
#pragma once

#include <functional>
#include <memory>

#include <db_cxx.h>

#include "OvBdbKey.h"
#include "OvBdbRecordIterator.h"

class OvRecord;

// The plain record of a stored value, decoded when it is stored encoded, so
// that a compressing database's entries are indexed like plain ones. Throws
// when the value cannot be read or decoded. The record is this thread's last
// one read: Berkeley DB derives each index's key of one write from the same
// value, one index after the other, so the value is parsed once for all of
// them. The reference holds until this thread's next call.
const OvRecord& ovReadIndexedRecord(const Dbt& value);

// The folder parent of a record: the vector path of its first membership, in
// the membership map's order, that is live and of the vector "filefolder";
// empty when there is none.
OvPath ovReadFolderParent(const OvRecord& record);

// The key, primary key and value buffers of a cursor read, which Berkeley DB
// reallocates as it reads; freed when the read ends, however it ends. The
// cursor must be closed first.
struct OvBdbReadBuffers {
    OvBdbReadBuffers();
    ~OvBdbReadBuffers();
    OvBdbReadBuffers(const OvBdbReadBuffers&) = delete;
    OvBdbReadBuffers& operator=(const OvBdbReadBuffers&) = delete;

    Dbt key;
    Dbt primaryKey;
    Dbt value;
};

// An index iterator from a fixed start key until stop answers true. Named in
// log lines after its index class.
class OvBdbKeyRangeIterator : public OvBdbRecordIterator {
public:
    using StopTest = std::function<bool(const OvBdbKeyRangeIterator& self, const Dbt& key)>;

    OvBdbKeyRangeIterator(OvBdbCursor cursor, const OvString& name, OvBdbKey start, StopTest stop);

protected:
    void getStartKey(OvBdbKey& key) override { key = m_start; }
    bool shouldStop(const Dbt& key) override { return m_stop && m_stop(*this, key); }

private:
    OvBdbKey m_start;
    StopTest m_stop;
};
