// The stored record of a folder of the account: a collection whose
// "filefolder" vector lists its sub-folders and files, with its well-known
// kind, gallery settings and deletion time, and (OvFsCommonFile) its entry on
// the local file system. The base of the root folder. No lock: one owner
// thread (the folder sync engine's, a view's task group or an API caller).
#pragma once

#include <cstdint>
#include <memory>

#include "OvCollection.h"
#include "OvFsCommonFile.h"
#include "OvString.h"

class OvChildSpec;
class OvDatastoreObject;
class OvDsId;
class OvLogger;
class OvPath;
class OvRefVector;

class OvFolder : public OvCollection, public OvFsCommonFile {
public:
    // "folder_type": which well-known folder of its bucket this is.
    enum FolderType : uint32_t {
        kOrdinaryFolder = 0,
        kRecycleBinFolder = 1,
        kWebRootFolder = 2,
        kWebCarrystashFolder = 3,
        kWebMobilePhotosFolder = 4,
        kDocumentsFolder = 5,
        kPicturesFolder = 6,
        kMusicFolder = 7,
        kVideosFolder = 8,
    };
    // Status of the membership operations.
    static constexpr int kOk = 0;
    static constexpr int kNotInResultSet = 1;
    static constexpr int kNoPath = 3;

    static constexpr const wchar_t* kChildVector = L"filefolder";
    static constexpr const wchar_t* kGalleryVector = L"gallery";

    // With its two vectors and the default gallery permissions.
    OvFolder();
    // The copy has vectors of its own.
    OvFolder(const OvFolder& other);
    OvFolder& operator=(const OvFolder& other);

    // The collection's fields, the folder's own seven (each left out of a
    // record that lacks it while it holds its default), then the local
    // file-system part.
    void exchange(OvExchangeContext& context) override;

    OvRefVector* getChildren() const { return m_children; }
    OvRefVector* getGallery() const { return m_gallery; }

    uint32_t getFolderType() const { return m_folderType; }
    void setFolderType(uint32_t type) { m_folderType = type; }
    const OvString& getGalleryName() const { return m_galleryName; }
    void setGalleryName(const OvString& name) { m_galleryName = name; }
    const OvString& getShareDescription() const { return m_shareDescription; }
    void setShareDescription(const OvString& text) { m_shareDescription = text; }
    int64_t getDateDeleted() const { return m_dateDeleted; }
    void setDateDeleted(int64_t time) { m_dateDeleted = time; }
    bool isBundle() const { return m_bundle; }
    void setBundle(bool bundle) { m_bundle = bundle; }
    bool isGalleryVisible() const { return m_galleryVisible; }
    void setGalleryVisible(bool visible) { m_galleryVisible = visible; }
    bool isGalleryOrganized() const { return m_galleryOrganized; }
    void setGalleryOrganized(bool organized) { m_galleryOrganized = organized; }

    // True when this folder is the well-known folder of its type in its own
    // bucket; false for the ordinary type and any unknown one.
    bool verifySpecialFolder() const;

    // The direct members of the folder's "filefolder" vector.
    static std::unique_ptr<OvChildSpec> createChildSpec(const OvDsId& folder);
    // The record's one "filefolder" membership becomes the folder's.
    static void setParentFolder(OvDatastoreObject& record, const OvPath& folderPath);
    static void moveToFolder(OvDatastoreObject& record, const OvPath& newFolderPath, const OvPath& oldFolderPath);
    // kNoPath while the folder has none (not saved yet).
    static int addChild(const OvFolder& folder, OvDatastoreObject& record);
    static int removeChild(const OvFolder& folder, OvDatastoreObject& record);
    // kNotInResultSet, kNoPath, else marks the children loaded (which posts
    // the vector's load notifications).
    static int loadChildren(OvFolder& folder);

    static OvLogger* s_plog;

private:
    OvRefVector* m_children; // owned by the collection
    OvRefVector* m_gallery;  // owned by the collection
    uint32_t m_folderType = kOrdinaryFolder;
    OvString m_galleryName;
    OvString m_shareDescription;
    int64_t m_dateDeleted = 0;
    bool m_bundle = false;
    bool m_galleryVisible = true;
    bool m_galleryOrganized = false;
};

// The default permission set of a new gallery collection ("default_perms"):
// its gallery vector and the default share list readable, comments
// writable, the collection itself readable.
void setDefaultGalleryPerms(OvCollection& collection, const OvString& galleryVectorName);
