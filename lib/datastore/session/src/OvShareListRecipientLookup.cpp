/*
 * Finds the email address recorded for a user in another bucket's share list. It queries the
 * OvShareListElem records under the working path of the sharing bucket, through a session that
 * lives for this one call. The shared instance keeps no results between calls.
 */
#include "OvShareListRecipientLookup.h"

#include <memory>

#include "OvBoolOp.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvRecord.h"

OvLogger* OvShareListRecipientLookup::s_plog = ovGetLogger(L"datastore.file.group");

OvShareListRecipientLookup& OvShareListRecipientLookup::instance()
{
    // Built on the first call; the language makes that construction safe when several threads
    // arrive at once.
    static OvShareListRecipientLookup s_instance;
    return s_instance;
}

bool OvShareListRecipientLookup::findRecipientEmail(OvLocalVolume& volume, const OvAuthToken& token,
                                                    int32_t ownBucket, int32_t otherBucket, OvString& email)
{
    OvDsId shares;
    OvDsIdManager::instance().getWorkingDsId(ownBucket, shares);
    // A share that was taken back leaves its element behind marked deleted;
    // it no longer names the user.
    const OvAndOp test(std::make_unique<OvEqualOp>("d", OvValue(false), false),
                       std::make_unique<OvEqualOp>("recip_id", OvValue(uint32_t(otherBucket)), false));
    OvDatastoreSession session(&volume, nullptr);
    session.open(token);
    std::unique_ptr<OvRecord> record;
    const int32_t status =
        session.getObjectWithTest(OvObjectType(OvString(L"OvShareListElem")), test, shares, record);
    // Closed before the result is judged, so found and not found both leave the session closed.
    session.close();
    if (status != 0 || !record) {
        OV_LOG(s_plog, 8, L"no share of bucket " << ownBucket << L" to user " << otherBucket << L", status "
                                                 << status);
        return false;
    }
    // A share without a readable recip_email also gives false, so true means that email was filled
    // in.
    return record->getStringField("recip_email", email) == OvRecord::kFieldRead;
}
