// A transaction of one Berkeley DB database, made by its createTxn and owned
// by the caller, who destroys it before the database object. Every operation
// takes the database's transaction lock only, never its reader-writer lock:
// a commit must not queue behind a thread that waits, inside Berkeley DB,
// for this transaction's page locks. Once its database closes the
// transaction is detached: start, commit and abort answer 3 and destruction
// leaves the database alone.
#pragma once

#include <ostream>

#include <ace/Thread_Mutex.h>

#include "OvTxn.h"

class DbTxn;
class OvBdbDatabase;

class OvBdbTxn : public OvTxn {
public:
    OvBdbTxn(ACE_Thread_Mutex* txnLock, OvBdbDatabase* database);
    // Aborts a started transaction; never throws.
    ~OvBdbTxn() override;

    OvDatabaseStatus start() override;
    OvDatabaseStatus commit() override;
    OvDatabaseStatus abort() override;

    // The Berkeley DB transaction while started, else null.
    DbTxn* getHandle() const { return m_handle; }
    bool isDetached() const { return m_database == nullptr; }

private:
    friend class OvBdbDatabase;

    ACE_Thread_Mutex* m_txnLock;
    OvBdbDatabase* m_database;
    DbTxn* m_handle = nullptr;
};

// "OvBdbTxn (this=<address>)", or "OvBdbTxn(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbTxn* txn);
