// A transaction of one Berkeley DB database, made by its createTxn and owned
// by the caller, who destroys it before the database object. Every operation
// takes the database's lock for writing. Once its database closes the
// transaction is detached: start, commit and abort answer 3 and destruction
// leaves the database alone.
#pragma once

#include <ostream>

#include "OvTxn.h"

class DbTxn;
class OvBdbDatabase;
class OvBdbRwLock;

class OvBdbTxn : public OvTxn {
public:
    OvBdbTxn(OvBdbRwLock* lock, OvBdbDatabase* database);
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

    OvBdbRwLock* m_lock;
    OvBdbDatabase* m_database;
    DbTxn* m_handle = nullptr;
};

// "OvBdbTxn (this=<address>)", or "OvBdbTxn(this=NULL)".
std::wostream& operator<<(std::wostream& os, const OvBdbTxn* txn);
