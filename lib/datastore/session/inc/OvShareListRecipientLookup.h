// Finds the e-mail of a user that another user's bucket is shared with, from
// the share-list elements of that bucket, for the names of conflict copies.
// Any thread that may block on a volume; one instance serves the process.
#pragma once

#include "OvShareRecipientLookup.h"

class OvLogger;

class OvShareListRecipientLookup : public OvShareRecipientLookup {
public:
    static OvShareListRecipientLookup& instance();

    // Reads the share-list elements in ownBucket whose "recip_id" is
    // otherBucket, through a session of its own on volume opened with token,
    // so the caller sees only what its login may read.
    bool findRecipientEmail(OvLocalVolume& volume, const OvAuthToken& token, int32_t ownBucket,
                            int32_t otherBucket, OvString& email) override;

    static OvLogger* s_plog;
};
