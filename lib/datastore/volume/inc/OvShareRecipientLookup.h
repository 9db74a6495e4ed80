// How a conflict copy of a version that another user saved into a bucket is
// named after that user: the e-mail comes from the bucket's share list, which
// is read through a datastore session, above this module. The session layer
// implements it and the start installs it (tests install it themselves);
// without one the copy is named after an unknown user. Called by the task
// that saves a conflict copy, without the volume's locks held.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvAuthToken;
class OvLocalVolume;

class OvShareRecipientLookup {
public:
    virtual ~OvShareRecipientLookup() = default;

    // True with the e-mail under which the user of otherBucket receives a
    // share of ownBucket, read from volume with the caller's token; false
    // when no share names that user or the share list cannot be read.
    virtual bool findRecipientEmail(OvLocalVolume& volume, const OvAuthToken& token, int32_t ownBucket,
                                    int32_t otherBucket, OvString& email) = 0;

    // Not owned; null removes it. Returns the one it replaces.
    static OvShareRecipientLookup* install(OvShareRecipientLookup* lookup);
    static OvShareRecipientLookup* installed();
};
