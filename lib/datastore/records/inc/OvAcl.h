// The access list of one principal (a user, the public or anonymous callers)
// inside a bucket: for each (collection, reference vector) pair the granted
// permission mask, the bits granted at some earlier time and the change id of
// the last update. The local volume reads it to decide whether a requester
// may read or change an object reached through a collection. No lock.
#pragma once

#include <cstdint>
#include <map>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvAcl : public OvDatastoreObject {
public:
    // Mask bits as the access check reads them.
    static constexpr uint32_t kMaskRead = 0x1;
    static constexpr uint32_t kMaskWrite = 0x2;
    static constexpr uint32_t kMaskInherit = 0x8; // reaches objects below the collection
    // Access lists are not readable by everyone: "f" without the read bit.
    static constexpr uint32_t kAclFlags = 12;

    // One grant; every field is required on load.
    class AclElem : public OvObject {
    public:
        AclElem();
        AclElem(const OvPath& collPath, const OvString& refVecName, uint32_t mask, uint32_t maskHistory,
                int64_t updateChid);

        // "coll_path", "ref_vec_name", "mask", "mask_history", "update_chid".
        void exchange(OvExchangeContext& context) override;

        OvString getKey() const { return makeKey(m_collPath, m_refVecName); }

        const OvDsId& getCollPath() const { return m_collPath; }
        const OvString& getRefVecName() const { return m_refVecName; }
        uint32_t getMask() const { return m_mask; }
        void setMask(uint32_t mask) { m_mask = mask; }
        uint32_t getMaskHistory() const { return m_maskHistory; }
        void setMaskHistory(uint32_t history) { m_maskHistory = history; }
        int64_t getUpdateChid() const { return m_updateChid; }
        void setUpdateChid(int64_t chid) { m_updateChid = chid; }

    private:
        OvDsId m_collPath;
        OvString m_refVecName; // "self" stands for the collection itself
        uint32_t m_mask;
        uint32_t m_maskHistory; // bit 0x1: read access was granted once
        int64_t m_updateChid;
    };
    using ElemMap = std::map<OvString, AclElem>;

    OvAcl();

    // The datastore-object fields, then "elems" (written when present or not
    // empty; an absent or unreadable field loads as no elements).
    void exchange(OvExchangeContext& context) override;

    // The collection path's text, "$", then the vector name.
    static OvString makeKey(const OvPath& collPath, const OvString& refVecName);

    // Enters elem under its key, replacing an element of the same key.
    void setElem(const AclElem& elem) { m_elems[elem.getKey()] = elem; }
    const ElemMap& getElems() const { return m_elems; }
    ElemMap& getElems() { return m_elems; }

    // 0 when there is no element of that pair.
    uint32_t getMask(const OvPath& collPath, const OvString& refVecName) const;
    uint32_t getMaskHistory(const OvPath& collPath, const OvString& refVecName) const;
    // 0, logged, when there is no element of that pair.
    int64_t getUpdateChid(const OvPath& collPath, const OvString& refVecName) const;

    // The identifiers of a bucket's public and anonymous lists and of a
    // user's list.
    static OvDsId getPublicPrincipal(int32_t bucket);
    static OvDsId getAnonPrincipal(int32_t bucket);
    static OvDsId getUserPrincipal(int32_t bucket, uint32_t userId);
    // Whether the path is where one of the bucket's lists belongs.
    static bool isPrincipal(int32_t bucket, const OvPath& path);

private:
    const AclElem* findElem(const OvPath& collPath, const OvString& refVecName) const;

    ElemMap m_elems;
};
