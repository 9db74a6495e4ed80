/*
 * Keeps access masks for pairs of collection path and reference vector name, and works out which
 * datastore ids stand for principals. Each pair is joined into one string key, and the mask, mask
 * history and change id getters all look it up through findElem. The principal functions use no
 * entries: they pass a bucket and a name to OvDsIdManager, and isPrincipal recognises the
 * resulting ids by their common prefix.
 */
#include "OvAcl.h"

#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

namespace {

OvObjectFactoryT<OvAcl> s_aclFactory(L"OvAcl", L"OvDatastoreObject");
OvObjectFactoryT<OvAcl::AclElem> s_aclElemFactory(L"OvAcl::AclElem", L"OvObject");

OvDsId principal(int32_t bucket, const OvString& name)
{
    OvDsId id;
    return OvDsIdManager::instance().getAclDsId(bucket, name, id);
}

} // namespace

OvAcl::AclElem::AclElem() : m_mask(0), m_maskHistory(0), m_updateChid(0) {}

OvAcl::AclElem::AclElem(const OvPath& collPath, const OvString& refVecName, uint32_t mask, uint32_t maskHistory,
                        int64_t updateChid)
    : m_collPath(collPath), m_refVecName(refVecName), m_mask(mask), m_maskHistory(maskHistory),
      m_updateChid(updateChid)
{
}

void OvAcl::AclElem::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvPath>::exchange(m_collPath, "coll_path", context);
    OvRecordExchangeT<OvString>::exchange(m_refVecName, "ref_vec_name", context);
    OvRecordExchangeT<uint32_t>::exchange(m_mask, "mask", context);
    OvRecordExchangeT<uint32_t>::exchange(m_maskHistory, "mask_history", context);
    OvRecordExchangeT<int64_t>::exchange(m_updateChid, "update_chid", context);
}

OvAcl::OvAcl() { setFlags(kAclFlags); }

void OvAcl::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    if (context.isLoad())
        ovReadObjectMap(*context.record, "elems", m_elems);
    else
        ovWriteObjectMap(*context.record, "elems", m_elems, false);
}

// The pair "/a" and "r" becomes "/a$r". An entry is found only if it was stored under exactly this
// form, so a change here loses the entries of records already saved.
OvString OvAcl::makeKey(const OvPath& collPath, const OvString& refVecName)
{
    return collPath.getPath() + L"$" + refVecName;
}

const OvAcl::AclElem* OvAcl::findElem(const OvPath& collPath, const OvString& refVecName) const
{
    const auto found = m_elems.find(makeKey(collPath, refVecName));
    return found == m_elems.end() ? nullptr : &found->second;
}

// A result of 0 can mean a stored mask of 0 or no entry at all; findElem tells the two apart.
uint32_t OvAcl::getMask(const OvPath& collPath, const OvString& refVecName) const
{
    const AclElem* elem = findElem(collPath, refVecName);
    return elem ? elem->getMask() : 0;
}

uint32_t OvAcl::getMaskHistory(const OvPath& collPath, const OvString& refVecName) const
{
    const AclElem* elem = findElem(collPath, refVecName);
    return elem ? elem->getMaskHistory() : 0;
}

int64_t OvAcl::getUpdateChid(const OvPath& collPath, const OvString& refVecName) const
{
    const AclElem* elem = findElem(collPath, refVecName);
    if (!elem) {
        OV_LOG(OvDatastoreObject::s_plog, 8,
               L"getUpdateChid: entry not found for key " << makeKey(collPath, refVecName));
        return 0;
    }
    return elem->getUpdateChid();
}

bool OvAcl::isPrincipal(int32_t bucket, const OvPath& path)
{
    // Every principal's name is appended to the same stem.
    const OvString stem = principal(bucket, OvString()).getPath();
    // compare clips to the length of the path, so a path shorter than the stem compares unequal
    // instead of reading past its end. The bare stem itself passes.
    return path.getPath().compare(0, stem.size(), stem) == 0;
}

OvDsId OvAcl::getPublicPrincipal(int32_t bucket) { return principal(bucket, L"public"); }

OvDsId OvAcl::getAnonPrincipal(int32_t bucket) { return principal(bucket, L"anon"); }

OvDsId OvAcl::getUserPrincipal(int32_t bucket, uint32_t userId)
{
    return principal(bucket, std::to_wstring(userId));
}
