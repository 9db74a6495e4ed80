/*
 * Moves a collection's permission sets, reshare flag and cover image between the object and its
 * record, after the base class has exchanged its own fields, and looks up permission sets by key.
 */
#include "OvCollection.h"

#include "OvException.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

OvLogger* OvCollection::s_plog = ovGetLogger(L"datastore.collection");

namespace {
OvObjectFactoryT<OvCollection> s_factory(L"OvCollection", L"OvDatastoreObject");
} // namespace

OvCollection::OvCollection() : m_reshare(false) { setSp(kCollectionSp); }

void OvCollection::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecord& record = *context.record;
    if (context.isLoad())
        ovLoadPermSetMap(record, m_permSets);
    else
        ovSavePermSetMap(record, m_permSets);
    OvRecordExchangeT<bool>::exchange(m_reshare, "reshare", context);
    if (context.isLoad()) {
        OvPath cover;
        record.getPathField("cover_img", cover);
        // Assigned even when the record has no cover, so an image held from before does not
        // survive a load.
        m_coverImage = OvDsId(cover);
    } else if (record.findField("cover_img").isValid() || !m_coverImage.isEmpty()) {
        // An empty image is still written over an existing field, otherwise a removed cover would
        // come back on the next load. A record that never had the field does not gain one.
        record.setPathField("cover_img", m_coverImage);
    }
}

OvString OvCollection::getShareListName(const OvString& key)
{
    if (key == kDefaultPermsKey)
        return L"share_list";
    return L"share_list_" + key;
}

const OvPermissionsSet& OvCollection::getPermSet(const OvString& key) const
{
    const auto found = m_permSets.find(key);
    if (found == m_permSets.end()) {
        OV_LOG(s_plog, 5, L"perm set not found with key " << key);
        OV_THROW(OvDatastoreException(L"perm set not found"));
    }
    return found->second;
}

OvPermissionsSet& OvCollection::getPermSet(const OvString& key)
{
    // Casting away const is sound because this object is itself not const. An unknown key throws
    // here too; no set is created for it.
    return const_cast<OvPermissionsSet&>(static_cast<const OvCollection*>(this)->getPermSet(key));
}
