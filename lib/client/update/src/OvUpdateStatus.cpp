/*
 * Keeps a counter for the logged-in user in one datastore record, found by the user's bucket id.
 * Reading, incrementing and resetting each resolve the path first, then load the record afresh, so
 * no count is held between calls. Changes reach the datastore only through saveObject, which
 * serializes the counter through exchange.
 */
#include "OvUpdateStatus.h"

#include <memory>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"

namespace {

OvObjectFactoryT<OvUpdateStatus> s_updateStatusFactory(L"OvUpdateStatus", L"OvDatastoreObject");

OvLogger* updateStatusLog() { return ovGetLogger(L"libclient.UpdateHandler"); }

// The logged-in user's record path; false when nobody is logged in.
bool updateStatusPath(OvDsId& out)
{
    const int32_t bucket = OvLoginManager::instance().getBucketId();
    if (bucket < 0)
        return false;
    OvDsIdManager::instance().getUpdateStatusDsId(bucket, out);
    return true;
}

// The stored record, or null when missing or of another type.
std::unique_ptr<OvUpdateStatus> loadUpdateStatus(OvDatastoreSession& session, const OvDsId& path)
{
    std::unique_ptr<OvDatastoreObject> object;
    if (session.getObject(object, path) != 0 || !object)
        return nullptr;
    auto* status = dynamic_cast<OvUpdateStatus*>(object.get());
    if (!status)
        return nullptr;
    // Ownership moves to the typed pointer; without the release both pointers would delete the
    // same object.
    object.release();
    return std::unique_ptr<OvUpdateStatus>(status);
}

} // namespace

OvUpdateStatus::OvUpdateStatus() = default;

void OvUpdateStatus::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    if (context.isLoad()) {
        if (context.record->getUShortField("upds", m_upds) != OvRecord::kFieldRead)
            m_upds = 0;
    } else if (m_upds != 0 || context.record->findField("upds").isValid()) {
        // Zero is written only over an existing field: a reset from 3 must replace the stored 3,
        // while a record without the field stays without it.
        context.record->setUShortField("upds", m_upds);
    }
}

uint16_t OvUpdateStatus::readCount(OvDatastoreSession& session)
{
    OvDsId path;
    if (!updateStatusPath(path))
        return 0;
    const std::unique_ptr<OvUpdateStatus> status = loadUpdateStatus(session, path);
    return status ? status->getDelayedCount() : 0;
}

// Returns the count after the increment, or -1 when nobody is logged in or the save fails.
int32_t OvUpdateStatus::incrementCount(OvDatastoreSession& session)
{
    OvDsId path;
    if (!updateStatusPath(path))
        return -1;
    std::unique_ptr<OvUpdateStatus> status = loadUpdateStatus(session, path);
    if (!status) {
        status = std::make_unique<OvUpdateStatus>();
        status->setPath(path);
        status->setFlags(kNewRecordFlags);
    }
    // The count stops at 65535; adding 1 there would wrap to 0 in the cast.
    if (status->getDelayedCount() < UINT16_MAX)
        status->setDelayedCount(static_cast<uint16_t>(status->getDelayedCount() + 1));
    const int32_t rc = session.saveObject(*status, 0);
    if (rc != 0) {
        OV_LOG(updateStatusLog(), 5, L"Could not save the update status " << path << L": " << rc);
        return -1;
    }
    return status->getDelayedCount();
}

bool OvUpdateStatus::resetCount(OvDatastoreSession& session)
{
    OvDsId path;
    if (!updateStatusPath(path))
        return true;
    std::unique_ptr<OvUpdateStatus> status = loadUpdateStatus(session, path);
    // With no record the count already reads as 0, so none is created just to hold it.
    if (!status)
        return true;
    status->setDelayedCount(0);
    const int32_t rc = session.saveObject(*status, 0);
    if (rc != 0) {
        OV_LOG(updateStatusLog(), 5, L"Could not save the update status " << path << L": " << rc);
        return false;
    }
    return true;
}
