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
};
