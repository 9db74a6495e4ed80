/*
 * Keeps one change id in the database as a single record under the fixed key kKey, which
 * loadFromDb reads and saveToDb writes.
 */
#include "OvFsReconcileChid.h"

#include "OvDatabase.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFsReconcileChid> s_fsReconcileChidFactory(L"OvFsReconcileChid", L"OvObject");
OvLogger* s_plog = ovGetLogger(L"fslink.db.recochid");
} // namespace

void OvFsReconcileChid::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<uint64_t>::exchange(m_chid, "chid", context);
}

OvDatabaseStatus OvFsReconcileChid::loadFromDb(OvDatabase& db)
{
    OvRecord record;
    const OvDatabaseStatus status = db.getRecord(OvPath(kKey), record, nullptr);
    // A status other than success, such as for an absent record, goes back as it is and m_chid
    // stays unchanged.
    if (status != OV_DB_SUCCESS)
        return status;
    try {
        // Loaded into a temporary first, so a record that throws halfway leaves m_chid as it was.
        OvFsReconcileChid loaded;
        loaded.load(record);
        m_chid = loaded.m_chid;
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"unreadable reconcile change id record: " << e);
        return OV_DB_UNSUPPORTED;
    }
    return OV_DB_SUCCESS;
}

OvDatabaseStatus OvFsReconcileChid::saveToDb(OvDatabase& db) const
{
    OvRecord record;
    save(record);
    return db.saveRecord(OvPath(kKey), record, nullptr);
}
