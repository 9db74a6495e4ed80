// The local volume's access control: a superuser may do anything, the owner
// of a bucket may use the records the access flags allow, anyone else needs
// an access-list entry found by walking up the collections that hold the
// record. Also the change ids stamped on access-list entries and the change
// id at which read access was revoked, which queries report.
#include "OvLocalVolume.h"

#include <algorithm>
#include <map>
#include <vector>

#include "OvAcl.h"
#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMembershipIterator.h"
#include "OvRecord.h"

namespace {

// Access-flag bits ("f") that let anyone but a superuser read or write.
constexpr uint32_t kFlagRead = 0x04;
constexpr uint32_t kFlagWrite = 0x08;
// Key part for a collection's entry about itself. Other entries are keyed by a collection and the
// vector name through which a record belongs to it.
const wchar_t* const kSelf = L"self";

// The result points into acl, so it must not outlive that list. Null means the list has no entry
// under this key.
const OvAcl::AclElem* findElem(const OvAcl& acl, const OvPath& collPath, const OvString& vectorName)
{
    auto it = acl.getElems().find(OvAcl::makeKey(collPath, vectorName));
    return it == acl.getElems().end() ? nullptr : &it->second;
}

// A missing entry reads as mask 0, which shares no bit with any request, so callers of grants need
// no separate test for it.
uint32_t maskOf(const OvAcl& acl, const OvPath& collPath, const OvString& vectorName)
{
    const OvAcl::AclElem* elem = findElem(acl, collPath, vectorName);
    return elem ? elem->getMask() : 0;
}

// An entry grants the record at this depth: a direct one always, one further
// up only when it is inherited.
bool grants(uint32_t mask, uint32_t requested, int32_t depth)
{
    // The request is tested directly against the stored mask, so the ACCESS_ values must use the
    // same bits as the entry masks. An entry with the requested bit but without kMaskInherit
    // passes at depth 0 and fails at depth 1.
    return (mask & requested) && (depth == 0 || (mask & OvAcl::kMaskInherit));
}

// Permission walks pass false, because a removed membership must grant nothing. Comparing two
// versions of a record and finding revoked access pass true, because there the removal itself is
// what matters.
std::unique_ptr<OvMembershipIterator> memberships(const OvRecord& record, bool includeRemoved)
{
    OvMembershipFilter filter;
    filter.includeRemoved = includeRemoved;
    return OvMembershipIterator::createForRecord(record, filter);
}

} // namespace

bool OvLocalVolume::isCollection(const OvRecord& record)
{
    return record.getObjectType().isA(OvString(L"OvCollection"));
}

bool OvLocalVolume::isAclRecord(const OvRecord& record)
{
    // Asked of every save and every dispatched change: the name is built
    // once, not allocated for each question.
    static const OvString kAclType(L"OvAcl");
    return record.getObjectType().isA(kAclType);
}

bool OvLocalVolume::checkPermission(const OvAuthToken& token, const OvRecord& record, uint32_t requested,
                                    OvTxn* txn)
{
    const OvDsId path = OvDatastoreObject::getRecordPath(record);
    return checkPermissionAt(token, record, path, bucketOfPath(path), requested, txn);
}

// The checks run from cheap to costly, and the first one that settles the matter returns. The two
// access lists are alternatives: a grant in either is enough, and no entry in one can take away
// what the other gives.
bool OvLocalVolume::checkPermissionAt(const OvAuthToken& token, const OvRecord& record, const OvDsId& path,
                                      int32_t bucket, uint32_t requested, OvTxn* txn)
{
    const uint32_t user = token.getUserId();
    if (isSuperuser(token)) {
        OV_LOG(s_plog, 9, L"Access granted, requester=" << user << L" reason=superuser objpath=" << path);
        return true;
    }
    // Anything other than ACCESS_WRITE is judged by the read flag. With flags 0x04, a read passes,
    // but a write gives 0x04 & 0x08 = 0 and is refused. This comes before the owner test, so the
    // flags bind the owner as well.
    const uint32_t needed = requested == ACCESS_WRITE ? kFlagWrite : kFlagRead;
    if (!(OvDatastoreObject::getRecordFlags(record) & needed)) {
        OV_LOG(s_plog, 9, L"Access denied, requester=" << user << L" reason=access flags objpath=" << path);
        return false;
    }
    if (bucket == static_cast<int32_t>(user)) {
        OV_LOG(s_plog, 8, L"Access granted, requester=" << user << L" reason=defaultPath objpath=" << path);
        return true;
    }
    // Without a bucket there is no principal to build and so no list to load. The refusal has to
    // come before the lookups below, which all take the bucket.
    if (bucket == -1) {
        OV_LOG(s_plog, 8, L"Access denied, requester=" << user << L" objpath=" << path);
        return false;
    }
    // Shared by both walks below, so a parent loaded for the requester's list is not read again
    // for the public one. It lives for this call only and so cannot serve stale parents to a later
    // check.
    ParentCache cache;
    const OvDsId requesterId =
        user == OvDatastoreObject::kNoCreator ? OvAcl::getAnonPrincipal(bucket) : OvAcl::getUserPrincipal(bucket, user);
    if (auto acl = getAcl(requesterId, txn)) {
        if (checkAclPermissions(record, token, *acl, cache, requested, 0, txn)) {
            OV_LOG(s_plog, 8, L"Access granted, requester=" << user << L" reason=acl objpath=" << path);
            return true;
        }
    }
    if (auto acl = getAcl(OvAcl::getPublicPrincipal(bucket), txn)) {
        if (checkAclPermissions(record, token, *acl, cache, requested, 0, txn)) {
            OV_LOG(s_plog, 8, L"Access granted, requester=" << user << L" reason=public acl objpath=" << path);
            return true;
        }
    }
    OV_LOG(s_plog, 8, L"Access denied, requester=" << user << L" objpath=" << path);
    return false;
}

// A coarse test for the bucket as a whole: one entry with the read bit is enough, whatever
// collection it names. It looks at no record, flag or inheritance, so true does not mean that a
// particular record may be read; that still takes checkPermission.
bool OvLocalVolume::mayReadBucket(const OvAuthToken& token, int32_t bucket)
{
    if (isSuperuser(token) || (bucket != -1 && bucket == static_cast<int32_t>(token.getUserId())))
        return true;
    std::unique_ptr<OvAcl> requester;
    std::unique_ptr<OvAcl> publicAcl;
    loadAcls(token, bucket, requester, publicAcl);
    for (const OvAcl* acl : {requester.get(), publicAcl.get()}) {
        if (!acl)
            continue;
        for (const auto& entry : acl->getElems())
            if (entry.second.getMask() & OvAcl::kMaskRead)
                return true;
    }
    return false;
}

// For bucket -1 both pointers stay as the caller passed them, so pass empty ones. Either may also
// be null afterwards because no list is stored, and callers must treat null as a list that grants
// nothing.
void OvLocalVolume::loadAcls(const OvAuthToken& token, int32_t bucket, std::unique_ptr<OvAcl>& requester,
                             std::unique_ptr<OvAcl>& publicAcl, OvTxn* txn)
{
    if (bucket == -1)
        return;
    const uint32_t user = token.getUserId();
    requester = getAcl(user == OvDatastoreObject::kNoCreator ? OvAcl::getAnonPrincipal(bucket)
                                                             : OvAcl::getUserPrincipal(bucket, user),
                       txn);
    publicAcl = getAcl(OvAcl::getPublicPrincipal(bucket), txn);
}

// Null means there is no usable list: nothing is stored at the principal, or the record there is
// of another type. A failed read or a record that cannot be parsed throws instead, so a storage
// error is not mistaken for a missing list.
std::unique_ptr<OvAcl> OvLocalVolume::getAcl(const OvDsId& principal, OvTxn* txn)
{
    std::unique_ptr<OvRecord> record;
    const OvVolumeStatus status = getFromDb(principal, record, txn);
    if (status == VOL_STATUS_NOT_FOUND)
        return nullptr;
    if (status != VOL_STATUS_OK)
        OV_THROW(OvVolumeException(L"could not retrieve ACL"));
    std::unique_ptr<OvDatastoreObject> object;
    try {
        object = OvDatastoreObject::createFromRecord(std::move(record));
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"access list at " << principal << L" cannot be read: " << e);
        OV_THROW(OvVolumeException(L"could not retrieve ACL"));
    }
    // The cast comes before the release, so that on a wrong type object still owns the record and
    // frees it. After the release the returned pointer is the only owner.
    auto* acl = dynamic_cast<OvAcl*>(object.get());
    if (!acl) {
        OV_LOG(s_plog, 5, L"invalid acl record at " << principal);
        return nullptr;
    }
    object.release();
    return std::unique_ptr<OvAcl>(acl);
}

// Depth 0 is the record asked about, and each recursion moves one collection up. A level first
// tests the entries that name this record or its memberships, which needs no parent loaded, and
// only then climbs. The first grant on any branch ends the walk.
bool OvLocalVolume::checkAclPermissions(const OvRecord& record, const OvAuthToken& token, const OvAcl& acl,
                                        ParentCache& cache, uint32_t requested, int32_t depth, OvTxn* txn)
{
    bool found = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(record, found);
    if (isCollection(record) && grants(maskOf(acl, path, kSelf), requested, depth))
        return true;
    {
        auto it = memberships(record, false);
        const OvRefVectorMembership* membership = nullptr;
        while (it->getNext(membership)) {
            if (grants(maskOf(acl, membership->getVectorPath(), membership->getVectorName()), requested, depth))
                return true;
        }
    }
    // Nothing marks collections already visited, so this limit is what ends the walk when
    // collections contain each other. It comes after the entries of this level were tested, so
    // those at kMaxAclDepth still count and only their parents are left out.
    if (depth >= kMaxAclDepth) {
        OV_LOG(s_plog, 5, L"checkAclPermissions: maximum recursion depth reached");
        return false;
    }
    // A second pass with a fresh iterator, since the first one is used up. Keeping the passes
    // apart means no parent is read from the database while a membership of this level could still
    // grant access.
    auto it = memberships(record, false);
    const OvRefVectorMembership* membership = nullptr;
    while (it->getNext(membership)) {
        const OvDsId& parentPath = membership->getVectorPath();
        OV_LOG(s_plog, 7, L"checkAclPermissions: recursing into parent " << parentPath);
        const OvRecord* parent = cachedParent(parentPath, cache, txn);
        if (!parent)
            continue;
        if (checkAclPermissions(*parent, token, acl, cache, requested, depth + 1, txn))
            return true;
    }
    return false;
}

// The cache owns the record, so the returned pointer is good only while the cache and its entry
// exist. Null results are cached too, which spares a second lookup of a parent that is gone.
const OvRecord* OvLocalVolume::cachedParent(const OvDsId& parentPath, ParentCache& cache, OvTxn* txn)
{
    auto cached = cache.find(parentPath.getPath());
    if (cached != cache.end()) {
        if (cached->second)
            OV_LOG(s_plog, 8, L"checkAclPermissions: recursion cache hit");
        return cached->second.get();
    }
    std::unique_ptr<OvRecord> loaded;
    const OvVolumeStatus status = getFromDb(parentPath, loaded, txn);
    if (status == VOL_STATUS_OK && !OvDatastoreObject::getRecordDeleted(*loaded)) {
        OV_LOG(s_plog, 8, L"checkAclPermissions: populating cache");
        return cache.emplace(parentPath.getPath(), std::move(loaded)).first->second.get();
    }
    // An OK status that gets here belongs to a record marked deleted. It is treated like a missing
    // one, so a deleted collection passes no access on to its members.
    if (status == VOL_STATUS_OK || status == VOL_STATUS_NOT_FOUND) {
        OV_LOG(s_plog, 8, L"checkAclPermissions: parent not found at " << parentPath);
        cache.emplace(parentPath.getPath(), nullptr);
        return nullptr;
    }
    OV_LOG(s_plog, 5, L"checkAclPermissions: parent lookup failed");
    // Thrown rather than returned as null, since null makes the walk skip this parent and would
    // turn a failed read into an ordinary refusal. Nothing is cached for it.
    OV_THROW(OvVolumeException(L"could not retrieve parent"));
}

bool OvLocalVolume::mayWriteMembership(const OvAuthToken& token, const OvDsId& collection, const OvString& vectorName,
                                       const OvAcl* requester, const OvAcl* publicAcl, ParentCache& cache,
                                       OvTxn* txn)
{
    for (const OvAcl* acl : {requester, publicAcl}) {
        if (!acl)
            continue;
        if (grants(maskOf(*acl, collection, vectorName), ACCESS_WRITE, 0))
            return true;
        // Further up only through entries that reach below the collection,
        // as for a record already in it.
        const OvRecord* parent = cachedParent(collection, cache, txn);
        // Starting at depth 1 makes grants insist on the inherit bit. A write entry for exactly
        // this collection and vector has already passed above without it, while the collection's
        // own self entry must carry it. If the collection is not stored, only the direct entry can
        // help.
        if (parent && checkAclPermissions(*parent, token, *acl, cache, ACCESS_WRITE, 1, txn))
            return true;
    }
    return false;
}

bool OvLocalVolume::mayChangeAccess(const OvAuthToken& token, const OvRecord* stored, const OvRecord& incoming,
                                    OvTxn* txn)
{
    const OvDsId path = OvDatastoreObject::getRecordPath(incoming);
    return mayChangeAccessAt(token, stored, incoming, path, bucketOfPath(path), txn);
}

// Judges only what the save does to access, not whether the record may be written: a save that
// leaves flags and memberships alone passes. Pass null as stored for a new record; there are then
// no old flags to compare, and each membership it lists counts as a change.
bool OvLocalVolume::mayChangeAccessAt(const OvAuthToken& token, const OvRecord* stored, const OvRecord& incoming,
                                      const OvDsId& path, int32_t bucket, OvTxn* txn)
{
    const uint32_t user = token.getUserId();
    if (isSuperuser(token) || (bucket != -1 && bucket == static_cast<int32_t>(user)))
        return true;
    // Access lists decide who reads and writes the whole bucket: only the
    // owner writes them, and no other record may take their place.
    if (isAclRecord(incoming) || (stored && isAclRecord(*stored)) || OvAcl::isPrincipal(bucket, path)) {
        OV_LOG(s_plog, 8, L"Access denied, requester=" << user << L" reason=access list objpath=" << path);
        return false;
    }
    if (stored && OvDatastoreObject::getRecordFlags(*stored) != OvDatastoreObject::getRecordFlags(incoming)) {
        OV_LOG(s_plog, 8, L"Access denied, requester=" << user << L" reason=access flags change objpath=" << path);
        return false;
    }
    // Each collection the record joins or leaves passes on its readers and
    // writers: the writer must be allowed to write that collection as it is
    // stored. A record's own list of collections grants nothing by itself.
    struct Member {
        OvDsId collection;
        OvString vectorName;
        bool removed;
    };
    // Keys each membership by collection and vector name, so the two versions can be compared
    // whatever order they list them in. Removed memberships are kept, so that a removal shows as a
    // changed flag.
    auto collect = [](const OvRecord* record) {
        std::map<OvString, Member> out;
        if (!record)
            return out;
        auto it = memberships(*record, true);
        const OvRefVectorMembership* membership = nullptr;
        while (it->getNext(membership))
            out[OvAcl::makeKey(membership->getVectorPath(), membership->getVectorName())] = {
                membership->getVectorPath(), membership->getVectorName(), membership->isRemoved()};
        return out;
    };
    const std::map<OvString, Member> before = collect(stored);
    const std::map<OvString, Member> after = collect(&incoming);
    std::vector<Member> changed;
    // If A and B were live before, and now A is live, B is removed and C is new, then B and C are
    // collected. Had B vanished from the incoming record altogether, the loop after this one would
    // collect it.
    for (const auto& entry : after) {
        auto old = before.find(entry.first);
        if (old == before.end() || old->second.removed != entry.second.removed)
            changed.push_back(entry.second);
    }
    for (const auto& entry : before)
        if (!after.count(entry.first))
            changed.push_back(entry.second);
    if (changed.empty())
        return true;
    // With bucket -1 both lists stay null, mayWriteMembership finds nothing to grant, and any
    // membership change is refused.
    std::unique_ptr<OvAcl> requester;
    std::unique_ptr<OvAcl> publicAcl;
    loadAcls(token, bucket, requester, publicAcl, txn);
    ParentCache cache;
    // Every changed membership must pass, and one refusal rejects the whole save. The cache is
    // shared, so collections with common parents load them once.
    for (const Member& member : changed) {
        if (!mayWriteMembership(token, member.collection, member.vectorName, requester.get(), publicAcl.get(), cache,
                                txn)) {
            OV_LOG(s_plog, 8,
                   L"Access denied, requester=" << user << L" reason=membership of " << member.collection
                                                << L" objpath=" << path);
            return false;
        }
    }
    return true;
}

// The new record must already carry its change id, because that id is what gets stamped. In a save
// with id 57, an entry stored with id 40 keeps 40 if its mask is the same and gets 57 if it
// differs. With no stored list, previous is empty and every entry counts as new.
void OvLocalVolume::updateAclChangeIds(OvRecord& newAcl, const OvRecord* stored)
{
    OvAcl incoming;
    incoming.load(newAcl);
    OvAcl previous;
    if (stored)
        previous.load(*stored);
    bool found = false;
    const int64_t chid = OvDatastoreObject::getRecordChid(newAcl, found);
    bool changed = false;
    // Every entry that is new or whose mask changed gets this change id.
    for (auto& entry : incoming.getElems()) {
        OvAcl::AclElem& elem = entry.second;
        auto before = previous.getElems().find(entry.first);
        if (before != previous.getElems().end() && before->second.getMask() == elem.getMask()) {
            // The saver's copy may carry any id; the entry keeps its own.
            if (elem.getUpdateChid() != before->second.getUpdateChid()) {
                elem.setUpdateChid(before->second.getUpdateChid());
                changed = true;
            }
            continue;
        }
        OV_LOG(s_plog, 9, L"updating ACL at " << incoming.getPath() << L":" << entry.first << L" with chid " << chid);
        elem.setUpdateChid(chid);
        changed = true;
    }
    // The record is rewritten only when an id was actually altered; otherwise it stays exactly as
    // it came in.
    if (changed)
        incoming.save(newAcl);
}

// Goes by each entry's mask history, not its present mask, so true alone does not prove that read
// access is gone now. Only entries for the record's own memberships and its self entry are
// examined, without climbing to parents. When the result is false, chid is 0.
bool OvLocalVolume::getAccessRevokedChangeId(const OvAuthToken& token, const OvRecord& record, const OvAcl* requester,
                                             const OvAcl* publicAcl, int64_t& chid)
{
    bool revoked = false;
    chid = 0;
    bool found = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(record, found);
    for (const OvAcl* acl : {requester, publicAcl}) {
        if (!acl)
            continue;
        // Keeps the highest id over all entries of both lists: candidates 30 and 45 give 45, in
        // whichever order they come.
        auto consider = [&](int64_t candidate) {
            revoked = true;
            chid = std::max(chid, candidate);
        };
        auto it = memberships(record, true);
        const OvRefVectorMembership* membership = nullptr;
        while (it->getNext(membership)) {
            const OvAcl::AclElem* elem = findElem(*acl, membership->getVectorPath(), membership->getVectorName());
            if (!elem || !(elem->getMaskHistory() & OvAcl::kMaskRead))
                continue;
            // A membership removed before the entry last changed lost access
            // at its removal.
            if (membership->isRemoved() && membership->getRemovalChid() < elem->getUpdateChid())
                consider(membership->getRemovalChid());
            else
                consider(elem->getUpdateChid());
        }
        if (isCollection(record)) {
            const OvAcl::AclElem* self = findElem(*acl, path, kSelf);
            if (self && (self->getMaskHistory() & OvAcl::kMaskRead))
                consider(self->getUpdateChid());
        }
    }
    if (revoked)
        OV_LOG(s_plog, 8, L"Access revoked, requester=" << token.getUserId() << L" objpath=" << path);
    return revoked;
}

// Counterpart for access that still holds: live memberships and present masks only, again without
// climbing to parents. Read entries with ids 12 and 31 beside a write-only one with id 50 give 31.
// The result is 0 when no entry grants read.
int64_t OvLocalVolume::latestReadEntryChid(const OvRecord& record, const OvAcl& acl)
{
    int64_t latest = 0;
    auto it = memberships(record, false);
    const OvRefVectorMembership* membership = nullptr;
    while (it->getNext(membership)) {
        const OvAcl::AclElem* elem = findElem(acl, membership->getVectorPath(), membership->getVectorName());
        if (elem && (elem->getMask() & OvAcl::kMaskRead))
            latest = std::max(latest, elem->getUpdateChid());
    }
    if (isCollection(record)) {
        bool found = false;
        const OvAcl::AclElem* self = findElem(acl, OvDatastoreObject::getRecordPathIfAny(record, found), kSelf);
        if (self && (self->getMask() & OvAcl::kMaskRead))
            latest = std::max(latest, self->getUpdateChid());
    }
    return latest;
}
