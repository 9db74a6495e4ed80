/*
 * Files requests that share collections with a recipient or take the sharing back. Both public
 * calls normalize the recipient, fill in a request and hand it to fileRequest, which walks the
 * pairs of collection and vector name, withdraws earlier pending requests for the same recipient
 * and saves the new one. When sharing, a collection that is not a reshare first gets its
 * permissions through prepareForSharing. Failed saves are logged and the work goes on, so callers
 * get no result back.
 */
#include "OvPhotoCollection.h"

#include <map>
#include <memory>

#include "OvCollection.h"
#include "OvDatastoreSession.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvPermissionsSet.h"
#include "OvRefVector.h"
#include "OvShareRequest.h"
#include "OvTextUtil.h"

namespace {

OvLogger* const s_photoCollectionLog = ovGetLogger(L"client.photo_collection");

OvLogger* photoCollectionLog() { return s_photoCollectionLog; }

const OvString kDefaultPerms = OvCollection::kDefaultPermsKey;
const OvString kPendingAccessUpdates = L"pending_access_updates";

// The collection's pending permission-set update, when its vector is
// loaded and holds one.
OvPermSetUpdateRequest* findPendingPermSetUpdate(OvCollection& collection)
{
    OvRefVector* vector = collection.getRefVector(kPendingAccessUpdates);
    if (!vector->isLoaded())
        return nullptr;
    std::unique_ptr<OvRefVectorIterator> it = vector->begin();
    std::unique_ptr<OvRefVectorIterator> end = vector->end();
    // The cast yields null for other kinds of request, which are passed over. The first
    // permission-set update found is the one returned.
    for (; it->compare(*end) != 0; (*it)++)
        if (auto* request = dynamic_cast<OvPermSetUpdateRequest*>(**it))
            return request;
    return nullptr;
}

// 3 (read and write) when the effective default permission of name has the
// write bit, else 1 (read).
uint32_t sharedPermission(const OvPermissionsSet* effective, const OvString& name)
{
    uint32_t mask = 0;
    // The permission is never less than read: a missing set, a name without an entry and a mask of
    // 1 all give 1, while a mask of 2 or 3 gives 3.
    return effective && effective->getPerm(name, mask) && (mask & 2) ? 3 : 1;
}

// Gives the user's own collection the permissions sharing needs, through a
// permission-set update that replaces any pending one.
void prepareForSharing(OvDatastoreSession& session, OvCollection& collection, const OvString& vectorName)
{
    OvPermSetUpdateRequest* pending = findPendingPermSetUpdate(collection);
    // A copy, because the pending update is removed from the session further down and its sets are
    // still needed after that.
    OvPermSetMap takenOver;
    if (pending)
        takenOver = pending->getPermSets();

    // The default set to build on. The pending update's set comes before the collection's own,
    // since the new update takes that update's place. The pointer refers to the local copy or to
    // the collection, not to the record about to be removed.
    const OvPermissionsSet* effective = nullptr;
    if (takenOver.count(kDefaultPerms))
        effective = &takenOver[kDefaultPerms];
    else if (collection.hasPermSet(kDefaultPerms))
        effective = &collection.getPermSet(kDefaultPerms);

    // Only the names that sharing needs. With write permission on comments and no entry for the
    // vector, this holds 3 for comments, 1 for the vector and 1 for the share list.
    OvPermissionsSet added;
    added.setPerm(vectorName, sharedPermission(effective, vectorName));
    added.setPerm(L"comments", sharedPermission(effective, L"comments"));
    added.setPerm(OvCollection::getShareListName(kDefaultPerms), 1);
    collection.setReshare(true);

    // The old update is removed before the new one is saved. A failure is only logged, and the new
    // update is still filed.
    if (pending) {
        const int32_t status = session.removeRecord(pending->getPath(), 0, 0);
        if (status != 0)
            OV_LOG(photoCollectionLog(), 5, L"removing the pending update of " << collection.getPath()
                                                                             << L" failed with status " << status);
    }
    OvPermSetUpdateRequest update;
    update.setStatusCode(1);
    // Starting from the effective set keeps its entries for other names. The loop then replaces or
    // adds just the names gathered above.
    OvPermissionsSet defaults = effective ? *effective : OvPermissionsSet();
    for (const auto& entry : added.getMap())
        defaults.setPerm(entry.first, entry.second);
    defaults.setColPerms(1);
    update.setPermSet(kDefaultPerms, defaults);
    // These sets exist only in the pending update taken over, so they are carried into the new one
    // or they would be lost with it. An absent or empty set is not created.
    for (const wchar_t* key : {L"public", L"anon"}) {
        auto found = takenOver.find(key);
        if (found != takenOver.end() && !found->second.getMap().empty()) {
            OvPermissionsSet set = found->second;
            set.setColPerms(1);
            update.setPermSet(key, set);
        }
    }
    // The update is saved ahead of the collection, whose own save stores the reshare flag set
    // above.
    update.addTargetPath(collection.getPath());
    int32_t status = session.saveObject(update, 0);
    if (status != 0)
        OV_LOG(photoCollectionLog(), 5, L"save failed with status " << status);
    status = session.saveObject(collection, 0);
    if (status != 0)
        OV_LOG(photoCollectionLog(), 5, L"save failed with status " << status);
}

// Takes the collection out of an earlier request of the same kind for the
// recipient, so that only the new one stands.
template <class Request>
void withdraw(OvDatastoreSession& session, Request* earlier, const OvCollection& collection)
{
    if (!earlier)
        return;
    // Only this collection leaves the earlier request, which may name others. The request is
    // therefore saved again, not removed.
    earlier->removeTargetPath(collection.getPath());
    const int32_t status = session.saveObject(*earlier, 0);
    if (status != 0)
        OV_LOG(photoCollectionLog(), 5, L"save failed with status " << status);
}

template <class Request>
void fileRequest(OvDatastoreSession& session, Request& request, const std::vector<OvCollectionPair>& pairs,
                 const OvString& recipient, bool share)
{
    // Each pair is handled on its own, and one without a collection is skipped.
    for (const OvCollectionPair& pair : pairs) {
        OvCollection* collection = pair.first;
        if (!collection)
            continue;
        // Permissions are changed only when sharing and only for a collection under the session's
        // default path. Unsharing leaves them as they are.
        if (share && !OvPhotoCollection::isReshare(pair, session))
            prepareForSharing(session, *collection, pair.second);
        // Both kinds are withdrawn whichever is being filed, so a new unshare also cancels a share
        // still waiting, and the other way round.
        withdraw(session, findPendingShareAddRequest(*collection, recipient), *collection);
        withdraw(session, findPendingShareRmvRequest(*collection, recipient), *collection);
        request.addTargetPath(collection->getPath());
    }
    // One save covers the whole list, so it comes after the loop has added every target path.
    const int32_t status = session.saveObject(request, 0);
    if (status != 0)
        OV_LOG(photoCollectionLog(), 5, L"save failed with status " << status);
}

} // namespace

// Strips blanks at both ends and lowers the case, so that the pending requests are looked up under
// the same spelling the new one carries. Text of blanks alone gives an empty string, which callers
// treat as no recipient.
OvString OvPhotoCollection::normalizeRecipient(const OvString& recipient)
{
    const OvString blanks = L" \n\t\r";
    const size_t first = recipient.find_first_not_of(blanks);
    if (first == OvString::npos)
        return OvString();
    // The earlier test proves there is a character to keep, so the last position is valid too. For
    // " Guest " the positions are 1 and 5, which gives length 5 and the result "guest".
    OvString out = recipient.substr(first, recipient.find_last_not_of(blanks) - first + 1);
    toLowerInPlace(out);
    return out;
}

// True for a collection outside the session's default path, and for a pair with no collection. An
// unset default path is logged, and the containment test still decides.
bool OvPhotoCollection::isReshare(const OvCollectionPair& pair, OvDatastoreSession& session)
{
    const OvPath defaultPath = session.getDefaultPath();
    if (defaultPath.isEmpty())
        OV_LOG(photoCollectionLog(), 5, L"isReshare: working directory not set in session");
    return !pair.first || !defaultPath.contains(pair.first->getPath());
}

void OvPhotoCollection::shareCollections(OvDatastoreSession& session, const std::vector<OvCollectionPair>& pairs,
                                         const OvString& recipient, const OvString& message)
{
    const OvString name = normalizeRecipient(recipient);
    if (name.empty()) {
        // A request to nobody would be filed and fail at the service.
        OV_LOG(photoCollectionLog(), 5, L"shareCollections: no recipient, nothing shared");
        return;
    }
    OvShareListAddRequest request;
    request.setStatusCode(1);
    request.setSendEmail(true);
    request.setEmailMsg(message);
    request.setPermSetKey(kDefaultPerms);
    request.setRecipName(name);
    fileRequest(session, request, pairs, name, true);
}

void OvPhotoCollection::unshareCollections(OvDatastoreSession& session, const std::vector<OvCollectionPair>& pairs,
                                           const OvString& recipient)
{
    const OvString name = normalizeRecipient(recipient);
    // Stops before a request is built, so the collections' pending requests stay untouched as
    // well.
    if (name.empty()) {
        OV_LOG(photoCollectionLog(), 5, L"unshareCollections: no recipient, nothing unshared");
        return;
    }
    OvShareListRmvRequest request;
    request.setStatusCode(1);
    request.setPermSetKey(kDefaultPerms);
    request.setRecipName(name);
    fileRequest(session, request, pairs, name, false);
}
