// The datastore object that other objects are members of: folders, root
// folders, workspaces, photo albums and contact groups derive from it. It
// owns its named reference vectors (members, comments, pending sharing
// requests) and carries the permission sets under which it is shared, a
// re-share flag and a cover image. The vectors are not part of the record:
// their contents come from the members' memberships. No lock: one owner
// thread.
#pragma once

#include <map>
#include <memory>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvPermissionsSet.h"
#include "OvString.h"

class OvLogger;
class OvRefVector;
class OvShareListAddRequest;
class OvShareListRmvRequest;

class OvCollection : public OvDatastoreObject {
public:
    // Collections are fetched after their members' defaults ("sp").
    static constexpr uint32_t kCollectionSp = 3000;
    // The permission-set key of the default share list.
    static constexpr const wchar_t* kDefaultPermsKey = L"default_perms";

    OvCollection();
    // A copy gets vectors of its own (bound to the copy), not the original's.
    OvCollection(const OvCollection& other);
    OvCollection& operator=(const OvCollection& other);
    // Deletes the vectors first.
    ~OvCollection() override;

    // The datastore-object fields, then "permset_map" (written when present
    // or not empty; absent or unreadable loads as no sets), "reshare"
    // (required) and "cover_img" (written when present or not empty).
    void exchange(OvExchangeContext& context) override;

    // "share_list" for the default key, else "share_list_" + key.
    static OvString getShareListName(const OvString& key);

    // The vector of that name, created on first request and kept until the
    // collection goes.
    OvRefVector* getRefVector(const OvString& name);

    bool hasPermSet(const OvString& key) const { return m_permSets.count(key) != 0; }
    // Throws OvDatastoreException "perm set not found" when absent: test
    // hasPermSet first.
    const OvPermissionsSet& getPermSet(const OvString& key) const;
    OvPermissionsSet& getPermSet(const OvString& key);
    const OvPermSetMap& getPermSets() const { return m_permSets; }
    OvPermSetMap& getPermSets() { return m_permSets; }

    bool getReshare() const { return m_reshare; }
    void setReshare(bool reshare) { m_reshare = reshare; }
    const OvDsId& getCoverImage() const { return m_coverImage; }
    void setCoverImage(const OvPath& path) { m_coverImage = OvDsId(path); }

    static OvLogger* s_plog;

private:
    void createStandardVectors();

    std::map<OvString, std::unique_ptr<OvRefVector>> m_refVectors;
    OvPermSetMap m_permSets;
    bool m_reshare;
    OvDsId m_coverImage;
};

// The first pending request (in vector order) to add or remove the recipient
// under the default permission set; null when there is none or the vector is
// not loaded.
OvShareListAddRequest* findPendingShareAddRequest(OvCollection& collection, const OvString& recipName);
OvShareListRmvRequest* findPendingShareRmvRequest(OvCollection& collection, const OvString& recipName);
