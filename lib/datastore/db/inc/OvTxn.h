// A transaction of one database, made by that database's createTxn and used
// only with it. Owned by the caller of createTxn, who destroys it before the
// database.
#pragma once

#include "OvDatabaseStatus.h"

class OvTxn {
public:
    OvTxn() = default;
    virtual ~OvTxn() = default;
    OvTxn(const OvTxn&) = delete;
    OvTxn& operator=(const OvTxn&) = delete;

    virtual OvDatabaseStatus start() = 0;
    virtual OvDatabaseStatus commit() = 0;
    virtual OvDatabaseStatus abort() = 0;

    // Whether the commit returns only once it is on the disk (the default);
    // set before start. Without, where the database can, the commit is
    // durable with the next commit that flushes (commits reach the disk in
    // their order) and a crash before that may take it; a database that
    // cannot flushes as always.
    void setFlushOnCommit(bool flush) { m_flushOnCommit = flush; }
    bool flushesOnCommit() const { return m_flushOnCommit; }

private:
    bool m_flushOnCommit = true;
};
