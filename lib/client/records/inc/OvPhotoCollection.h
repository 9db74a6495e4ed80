// Sharing albums and folders with a person: turns a request into the
// share-list requests the service carries out (saved through the caller's
// datastore session). Failures are logged only. Stateless; the caller's
// thread.
#pragma once

#include <utility>
#include <vector>

#include "OvString.h"

class OvCollection;
class OvDatastoreSession;

// A collection and the name of the vector whose members are shared.
using OvCollectionPair = std::pair<OvCollection*, OvString>;

class OvPhotoCollection {
public:
    // True when the collection lies outside the session's default path:
    // someone else's collection shared with this user, which this user may
    // pass on but whose permissions are not this user's to prepare.
    static bool isReshare(const OvCollectionPair& pair, OvDatastoreSession& session);

    // Files one "pending_shares" request for the recipient over every
    // collection, first preparing the user's own collections for sharing
    // and withdrawing earlier requests for the same recipient. A recipient
    // that is empty once trimmed files nothing.
    static void shareCollections(OvDatastoreSession& session, const std::vector<OvCollectionPair>& pairs,
                                 const OvString& recipient, const OvString& message);
    // The same with one "pending_unshares" request and no preparation.
    static void unshareCollections(OvDatastoreSession& session, const std::vector<OvCollectionPair>& pairs,
                                   const OvString& recipient);

    // The recipient as requests carry it: trimmed of blanks, tabs and line
    // ends, lower-cased.
    static OvString normalizeRecipient(const OvString& recipient);
};
