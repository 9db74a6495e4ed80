/*
 * Keeps an album record: a collection whose files and sub-collections sit in two vectors that the
 * base class holds and this class looks up by name, plus a handful of fields of its own.
 * exchange() moves those fields in either direction, as the context says. Sharing and unsharing
 * are handed to OvPhotoCollection, with each album paired with its files vector.
 */
#include "OvAlbum.h"

#include "OvFolder.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvPhotoCollection.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvRefVector.h"

namespace {
OvObjectFactoryT<OvAlbum> s_albumFactory(L"OvAlbum", L"OvCollection");
} // namespace

OvLogger* OvAlbum::s_plog = ovGetLogger(L"libclient.ovalbum");

OvAlbum::OvAlbum() : m_files(getRefVector(kFilesVector)), m_collections(getRefVector(kCollectionsVector))
{
    setDefaultGalleryPerms(*this, kFilesVector);
}

// The two vector pointers are looked up again in the new album, not copied from other: a copied
// pointer would lead into the other album's vectors and dangle once that album is gone.
OvAlbum::OvAlbum(const OvAlbum& other)
    : OvCollection(other), m_files(getRefVector(kFilesVector)), m_collections(getRefVector(kCollectionsVector)),
      m_coverPhoto(other.m_coverPhoto), m_albumType(other.m_albumType), m_readOnly(other.m_readOnly),
      m_groupAlbum(other.m_groupAlbum), m_sortRank(other.m_sortRank), m_unannouncedPhotos(other.m_unannouncedPhotos)
{
}

OvAlbum& OvAlbum::operator=(const OvAlbum& other)
{
    if (this != &other) {
        OvCollection::operator=(other);
        // m_files and m_collections are left out on purpose, since they must go on pointing at
        // this album's own vectors.
        m_coverPhoto = other.m_coverPhoto;
        m_albumType = other.m_albumType;
        m_readOnly = other.m_readOnly;
        m_groupAlbum = other.m_groupAlbum;
        m_sortRank = other.m_sortRank;
        m_unannouncedPhotos = other.m_unannouncedPhotos;
    }
    return *this;
}

void OvAlbum::exchange(OvExchangeContext& context)
{
    OvCollection::exchange(context);
    OvRecordExchangeT<int32_t>::exchange(m_sortRank, "sort_rank", context);
    OvRecordExchangeT<int32_t>::exchange(m_albumType, "album_type", context);
    OvRecord& record = *context.record;
    if (context.isLoad()) {
        OvPath cover;
        record.getPathField("cover_photo_dsid", cover);
        m_coverPhoto = OvDsId(cover);
    } else if (record.findField("cover_photo_dsid").isValid() || !m_coverPhoto.isEmpty()) {
        // Written when the record has the field already or a cover is set: an album that lost its
        // cover overwrites the old identifier, while one that never had a cover adds no field.
        record.setPathField("cover_photo_dsid", m_coverPhoto);
    }
    OvRecordExchangeT<bool>::exchangeDefault(m_readOnly, "read_only", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_groupAlbum, "group_album", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_unannouncedPhotos, "unannounced_photos", false, context);
}

void OvAlbum::shareAlbums(const OvString& recipient, const OvString& message, OvDatastoreSession& session,
                          const std::vector<OvAlbum*>& albums)
{
    // The pairs hold the bare album pointers, so the albums must stay alive for the whole call.
    std::vector<OvCollectionPair> pairs;
    for (OvAlbum* album : albums)
        pairs.emplace_back(album, kFilesVector);
    OvPhotoCollection::shareCollections(session, pairs, recipient, message);
}

void OvAlbum::unshareAlbum(OvAlbum& album, const OvString& recipient, OvDatastoreSession& session)
{
    OvPhotoCollection::unshareCollections(session, {OvCollectionPair(&album, kFilesVector)}, recipient);
}
