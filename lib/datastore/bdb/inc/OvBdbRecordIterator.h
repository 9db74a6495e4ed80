// The base of every Berkeley DB record iterator: a cursor positioned at a
// start key, stepped forward until a stop test on the current key answers
// true or the entries run out, each entry's stored value decoded into the
// record handed out. On a secondary (index) handle each step also fetches the
// primary entry. Subclasses give the start key and the stop test. Lives for
// one query run under the database's read lock, on the querying thread.
#pragma once

#include <memory>
#include <ostream>

#include <db_cxx.h>

#include "OvBdbCursor.h"
#include "OvPath.h"
#include "OvRecordIterator.h"
#include "OvString.h"

class OvBdbKey;
class OvLogger;

class OvBdbRecordIterator : public OvRecordIterator {
public:
    // name: the index class, or "primary"; basePath: entries whose key path
    // does not lie below it are skipped (empty: no such test).
    OvBdbRecordIterator(OvBdbCursor cursor, const OvString& name, const OvPath& basePath, bool secondary);
    ~OvBdbRecordIterator() override;

    bool nextRecord(std::unique_ptr<OvRecord>& out) override;

    const OvString& getName() const { return m_name; }

    static OvLogger* s_plog;

protected:
    // Moves the cursor to the first entry not below getStartKey; the
    // Berkeley DB result (0 when positioned).
    virtual int positionCursor();
    virtual void getStartKey(OvBdbKey& key) = 0;
    // True ends the iteration; that entry is not delivered.
    virtual bool shouldStop(const Dbt& key) = 0;

    Dbc* getCursor() const { return m_cursor.get(); }
    // Buffers that Berkeley DB reallocates as it reads, kept for the whole run.
    Dbt& keyBuffer() { return m_key; }
    Dbt& valueBuffer() { return m_value; }
    // The key buffer's text as a path, decoded once per step however many
    // tests read it.
    const OvPath& currentKeyPath();

private:
    int step(uint32_t flags);

    OvBdbCursor m_cursor;
    OvString m_name;
    OvPath m_basePath;
    bool m_first = true;
    bool m_secondary;
    bool m_positioned = false;
    bool m_stopped = false;
    Dbt m_key;
    Dbt m_primaryKey;
    Dbt m_value;
    OvPath m_keyPath;
    bool m_keyPathRead = false;
};

// "*OvBdbRecordIterator (this=<address>, name=<name>)", or
// "*OvBdbRecordIterator(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbRecordIterator* iterator);
