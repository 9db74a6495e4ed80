// A transaction of one SQLite database, made by its createTxn and owned by
// the caller, who destroys it before the database. It forwards to the
// database, which holds the transaction rules; once the database closes the
// transaction is detached and start, commit and abort answer 3. Destroying an
// active transaction rolls it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "OvTxn.h"

class OvLogger;
class OvSqliteDatabase;

class OvSqliteTxn : public OvTxn {
public:
    OvSqliteTxn(uint32_t id, OvSqliteDatabase* database);
    // Tells the database, which rolls the transaction back when it is the
    // active one; never throws.
    ~OvSqliteTxn() override;

    OvDatabaseStatus start() override;
    OvDatabaseStatus commit() override;
    OvDatabaseStatus abort() override;

    // Called by the database as it closes: detaches from that database only.
    void notifyDbClosed(OvSqliteDatabase* database);

    uint32_t getId() const { return m_id; }
    // Null once detached.
    OvSqliteDatabase* getDatabase() const { return m_database.load(); }

    static OvLogger* s_plog;

private:
    const uint32_t m_id;
    // Cleared under the database's lock while another thread may be reading
    // it to forward a call.
    std::atomic<OvSqliteDatabase*> m_database;
};

// "*OvSqliteTxn (this=<address>, id=<id>, db=<database>)", or
// "*OvSqliteTxn(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvSqliteTxn* txn);
