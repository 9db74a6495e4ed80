// A photo album: a collection whose "files" vector lists its photos and
// whose "collections" vector its sub-albums, shared like a gallery. One
// owner thread.
#pragma once

#include <cstdint>
#include <vector>

#include "OvCollection.h"
#include "OvDsId.h"

class OvDatastoreSession;
class OvLogger;
class OvRefVector;

class OvAlbum : public OvCollection {
public:
    static constexpr const wchar_t* kFilesVector = L"files";
    static constexpr const wchar_t* kCollectionsVector = L"collections";
    static constexpr int32_t kDefaultAlbumType = 6;

    // With its two vectors and the default gallery permissions on "files".
    OvAlbum();
    OvAlbum(const OvAlbum& other);
    OvAlbum& operator=(const OvAlbum& other);

    // The collection's fields, then the album's; "sort_rank" and
    // "album_type" are required on load.
    void exchange(OvExchangeContext& context) override;

    // Shares the albums' photos with the recipient (OvPhotoCollection).
    static void shareAlbums(const OvString& recipient, const OvString& message, OvDatastoreSession& session,
                            const std::vector<OvAlbum*>& albums);
    static void unshareAlbum(OvAlbum& album, const OvString& recipient, OvDatastoreSession& session);

    OvRefVector* getFiles() const { return m_files; }
    OvRefVector* getCollections() const { return m_collections; }
    const OvDsId& getCoverPhoto() const { return m_coverPhoto; }
    void setCoverPhoto(const OvDsId& photo) { m_coverPhoto = photo; }
    int32_t getAlbumType() const { return m_albumType; }
    void setAlbumType(int32_t type) { m_albumType = type; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isGroupAlbum() const { return m_groupAlbum; }
    void setGroupAlbum(bool group) { m_groupAlbum = group; }
    int32_t getSortRank() const { return m_sortRank; }
    void setSortRank(int32_t rank) { m_sortRank = rank; }
    bool hasUnannouncedPhotos() const { return m_unannouncedPhotos; }
    void setUnannouncedPhotos(bool unannounced) { m_unannouncedPhotos = unannounced; }

    static OvLogger* s_plog;

private:
    OvRefVector* m_files;       // owned by the collection
    OvRefVector* m_collections; // owned by the collection
    OvDsId m_coverPhoto;
    int32_t m_albumType = kDefaultAlbumType;
    bool m_readOnly = false;
    bool m_groupAlbum = false;
    int32_t m_sortRank = -1;
    bool m_unannouncedPhotos = false;
};
