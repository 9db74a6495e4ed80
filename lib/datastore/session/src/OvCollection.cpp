/*
 * Keeps a collection's permission sets, reshare flag and cover image, and hands out its named
 * reference vectors. exchange moves those three values between the object and its record, while
 * getRefVector makes a vector when it is first asked for. The constructors set up the standard
 * vectors, and the pending-request finders search two of them, so a request is found only once its
 * vector has been loaded.
 */
#include "OvCollection.h"

#include "OvException.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"
#include "OvRefVector.h"
#include "OvShareRequest.h"

OvLogger* OvCollection::s_plog = ovGetLogger(L"datastore.collection");

namespace {
OvObjectFactoryT<OvCollection> s_collectionFactory(L"OvCollection", L"OvDatastoreObject");
} // namespace

OvCollection::OvCollection() : m_reshare(false)
{
    setSp(kCollectionSp);
    createStandardVectors();
}

// A vector is built with the address of its owner, so a copy makes fresh standard vectors of its
// own instead of taking over those of other.
OvCollection::OvCollection(const OvCollection& other)
    : OvDatastoreObject(other), m_permSets(other.m_permSets), m_reshare(other.m_reshare),
      m_coverImage(other.m_coverImage)
{
    createStandardVectors();
}

OvCollection& OvCollection::operator=(const OvCollection& other)
{
    if (this != &other) {
        OvDatastoreObject::operator=(other);
        m_permSets = other.m_permSets;
        m_reshare = other.m_reshare;
        m_coverImage = other.m_coverImage;
    }
    return *this;
}

// The vectors point back to this collection, so they are destroyed first, while its other members
// still exist.
OvCollection::~OvCollection() { m_refVectors.clear(); }

void OvCollection::createStandardVectors()
{
    getRefVector(getShareListName(kDefaultPermsKey));
    for (const wchar_t* name :
         {L"comments", L"share_recv_info", L"pending_shares", L"pending_unshares", L"pending_access_updates"})
        getRefVector(name);
}

// Creates the vector on the first request for a name and returns the same pointer afterwards; the
// collection keeps ownership.
OvRefVector* OvCollection::getRefVector(const OvString& name)
{
    std::unique_ptr<OvRefVector>& vector = m_refVectors[name];
    if (!vector)
        vector = std::make_unique<OvRefVector>(this, name);
    return vector.get();
}

namespace {

// The first member of the loaded vector that is a T for the recipient under
// the default permission set.
template <class T>
T* findPendingRequest(OvCollection& collection, const wchar_t* vectorName, const OvString& recipName)
{
    OvRefVector* vector = collection.getRefVector(vectorName);
    // Null thus means either not loaded or no match, and a caller that must tell them apart has to
    // check the vector itself.
    if (!vector->isLoaded())
        return nullptr;
    std::unique_ptr<OvRefVectorIterator> it = vector->begin();
    std::unique_ptr<OvRefVectorIterator> end = vector->end();
    while (it->compare(*end) != 0) {
        T* request = dynamic_cast<T*>(**it);
        if (request && request->getRecipName() == recipName &&
            request->getPermSetKey() == OvCollection::kDefaultPermsKey)
            return request;
        (*it)++;
    }
    return nullptr;
}

} // namespace

OvShareListAddRequest* findPendingShareAddRequest(OvCollection& collection, const OvString& recipName)
{
    return findPendingRequest<OvShareListAddRequest>(collection, L"pending_shares", recipName);
}

OvShareListRmvRequest* findPendingShareRmvRequest(OvCollection& collection, const OvString& recipName)
{
    return findPendingRequest<OvShareListRmvRequest>(collection, L"pending_unshares", recipName);
}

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
        m_coverImage = OvDsId(cover);
    } else if (record.findField("cover_img").isValid() || !m_coverImage.isEmpty()) {
        // A cover that was cleared on a record that has the field is written as empty, which
        // replaces the old value; a collection that never had a cover gets no field.
        record.setPathField("cover_img", m_coverImage);
    }
}

OvString OvCollection::getShareListName(const OvString& key)
{
    if (key == kDefaultPermsKey)
        return L"share_list";
    return L"share_list_" + key;
}

// An unknown key throws and adds no entry, unlike a lookup with the map's index operator.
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
    return const_cast<OvPermissionsSet&>(static_cast<const OvCollection*>(this)->getPermSet(key));
}
